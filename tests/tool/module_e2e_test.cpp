// The engine against the built virtual module on its published pty.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/harness/module_harness.h"
#include "tests/tool/tool_test_support.h"
#include "tool/core/app/console_print.h"
#include "tool/core/serial/serial_port_table.h"

namespace {

class ModuleScripts : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    if (ModuleHarness::default_binary().empty()) GTEST_SKIP() << "ravio800-fw was not built";
    // After settling on the UART the module answers on COM3.
    ASSERT_TRUE(module_.start_on_uart());
    ::setenv("RAVIO_PORTS", module_.ports_dir().c_str(), 1);
    SetSubstitutionText(kSubstCom, "3");
  }
  ModuleHarness module_;
};

TEST_F(ModuleScripts, VersionFromMinfoAndAFileOfCommandLines) {
  std::vector<std::string> slots = RunScript("module.qtx");
  ASSERT_EQ(slots[9], "") << slots[8];
  EXPECT_EQ(slots[0], "1.0.4.9");
  EXPECT_EQ(slots[1], "Ravio800");
  EXPECT_EQ(slots[2], "AT+MINFO\r\nFW version/HW version\r\n1.0.4.9/Ravio800 Rev 1.0\r\n[OK]\r\n");
  // Both lines of the file arrived whole: each was echoed and answered.
  EXPECT_EQ(slots[4], "AT\r\n[OK]\r\nAT+MINFO\r\nFW version/HW version\r\n1.0.4.9/Ravio800 Rev 1.0\r\n[OK]\r\n");
  EXPECT_NE(dialog_.ConsoleText().find("Send OK  12     (      12/      12)"), std::string::npos);

  // Every received character went to the console as well; the trigger set by
  // the script stands for the window to apply.
  EXPECT_NE(dialog_.RxChars().find("[OK]"), std::string::npos);
  ConsoleTrigger trigger = GetConsoleTrigger();
  EXPECT_EQ(trigger.character, '[');
  EXPECT_EQ(trigger.replacement, "<");
}

TEST_F(ModuleScripts, CaptureAndSearchOnTheLiveLink) {
  ASSERT_EQ(Call("SerialPortOpen(3, 115200, 0)"), 1);
  // Not monitored: replies reach the console only.
  ASSERT_EQ(Call("SerialSendString(3, \"AT\", 2)"), 1);
  ASSERT_TRUE(WaitUntil([&] { return dialog_.RxChars().find("[OK]") != std::string::npos; }));
  EXPECT_EQ(SerialPortAt(3)->CaptureText(), "");

  ASSERT_EQ(Call("SerialStartMonitor(3)"), 1);
  ASSERT_EQ(Call("SerialSendString(3, \"AT+MINFO\", 2)"), 1);
  EXPECT_EQ(Call("SerialFindString(3, \"[OK]\", \"Rev\", 20, 250)"), 1);
  EXPECT_EQ(Call("SerialFindLineAndCopy(3, #SParam0, \"Rev\", \"\")"), 1);
  EXPECT_STREQ(Slot(0), "1.0.4.9/Ravio800 Rev 1.0");
  EXPECT_EQ(Call("SerialGetField(3, \"Rev\", \"\", \"/\", \"Rev\", #SParam1)"), 1);
  EXPECT_STREQ(Slot(1), "Ravio800");
  EXPECT_EQ(Call("SerialGetDownCountField(3, \"FW version\", \"\", 2, #SParam2)"), 1);
  EXPECT_STREQ(Slot(2), "1.0");
  EXPECT_EQ(Call("SerialExFindString(3, \"AT+MINFO\", 10, 0)"), 1);

  // Sent byte by byte, a command is still one line to the module.
  ASSERT_EQ(Call("SerialClearBuffer(3)"), 1);
  ASSERT_EQ(Call("SerialSendByte(3, \"41540D\")"), 1);
  EXPECT_EQ(Call("SerialFindString(3, \"AT\\r\\n[OK]\", \"\", 20, 10)"), 0);  // no escapes in scripts
  EXPECT_EQ(Call("SerialFindString(3, \"[OK]\", \"AT\", 20, 250)"), 1);
  EXPECT_EQ(SerialPortAt(3)->CaptureText(), "AT\r\n[OK]\r\n");
  EXPECT_EQ(Call("SerialPortClose(3)"), 0);
}

}  // namespace
