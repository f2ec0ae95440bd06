// Faults an operator meets in the Quorvex window: how it starts, what its
// lists start, how the console follows, what the MAC field refuses, where
// the keyboard goes. Real clicks and keys through a private X server.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/quorvex/window_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr int kStart = 1016, kModel = 1022, kScript = 1015, kRefresh = 1023, kCom = 1042, kUserData5 = 1054,
              kXScript1 = 1057;

constexpr char kIni[] =
    "[General]\n"
    "StartTitle=Operator Test\n"
    "FieldStatus=1111111111111111111111\n"
    "[XData]\n"
    "Baud=4\n"
    "COM=3\n"
    "[XButton]\n"
    "XButtonText1=Hold\n"
    "XButtonScript1=Test/Hold.qtx\n"
    "XButtonScriptBarCode=Test/Label.qtx\n"
    "UserData5Text=MAC Label\n"
    "UserData6Text=MAC Step\n";

class OperatorWindow : public QuorvexWindowTest {
 protected:
  void SetUp() override {
    QuorvexWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WriteHome("Quorvex.ini", kIni);
  }
  static bool Idle(const WindowState& s) { return !s.Running() && s.Value("caption") == "Start Script"; }
};

TEST_F(OperatorWindow, TheStartUpRunsOnceWithOneCommandShell) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is needed (scripts/setup.sh installs it)";
  const std::string trace = work_ + "/exec.trace";
  launcher_ = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=execve", "-o", trace};
  StartWindow();
  // The state file is written once the window is shown modally, which is
  // when a second start-up would run.
  ASSERT_TRUE(WaitState([](const WindowState& s) { return Idle(s) && s.Value("banner") == "Operator Test"; }, "idle"));
  Key("Escape");
  ASSERT_TRUE(WaitWindowExit());
  std::ifstream in(trace);
  std::string line;
  int shells = 0;
  while (std::getline(in, line)) shells += line.find("execve(\"/bin/sh\"") != std::string::npos;
  EXPECT_EQ(shells, 1);
}

TEST_F(OperatorWindow, TheDisplaysTakeNoFocusAndRStandsInLineWithTheLists) {
  StartWindow();
  ASSERT_TRUE(WaitState([](const WindowState& s) { return Idle(s); }, "idle"));
  Screenshot("operator_window_start");
  auto onDisplay = [](const WindowState& s) { return s.Value("focus") == "1020" || s.Value("focus") == "1017"; };
  EXPECT_FALSE(onDisplay(State())) << State().Value("focus");
  // Tab through the whole window: the clock and the banner are passed by.
  for (int i = 0; i < 40; ++i) {
    Key("Tab");
    EXPECT_FALSE(onDisplay(State())) << "after " << i + 1 << " tabs";
  }
  WindowState s = State();
  EXPECT_EQ(s.controls.at(kRefresh).h, s.controls.at(kModel).h);
  EXPECT_EQ(s.controls.at(kRefresh).y, s.controls.at(kModel).y);
}

TEST_F(OperatorWindow, AScriptWithItsExtensionInCapitalsRunsAsListed) {
  WriteHome("Script/Ravio800/Basic/Caps.QTX", "UXConsoleText(4, \"caps ran\", 0, 1, 1)\n");
  StartWindow();
  ASSERT_TRUE(WaitState([](const WindowState& s) { return Idle(s) && s.Text(kScript) == "Caps"; }, "Caps listed"));
  Click(kStart);
  ASSERT_TRUE(WaitState([](const WindowState& s) { return Idle(s) && s.Value("last_run_ms") != "-1"; },
                        "the run ended"));
  ASSERT_TRUE(WaitState([](const WindowState& s) { return s.ColourOf("caps ran") == 4; }, "the script's line"));
}

TEST_F(OperatorWindow, ALabelThatIsNotHexadecimalIsRefusedInTheMacField) {
  WriteHome("Script/Ravio800/Test/Label.qtx", "UXMessageText(1, \"label script ran\")\n");
  StartWindow();
  ASSERT_TRUE(WaitState([](const WindowState& s) { return Idle(s); }, "idle"));
  FillField(kUserData5, "GHIJKLMNOPQR");
  Key("Return");
  ASSERT_TRUE(WaitState([](const WindowState& s) {
    return s.Value("banner") == "Read MAC Error(2)" && s.Value("banner_type") == "2" && s.Text(kUserData5).empty();
  }, "the error banner and an empty MAC field"));
  // A refused label starts no bar-code script.
  EXPECT_EQ(State().Value("last_run_ms"), "-1");
  Screenshot("operator_label_refused");
}

TEST_F(OperatorWindow, DisabledControlsLookDisabledWithTheSampleSkin) {
  WriteHome("Script/Ravio800/Test/Hold.qtx", "UXMessageText(1, \"holding\")\n:Wait\nSleep(600000)\ngoto Wait\n");
  StartWindow();
  ASSERT_TRUE(WaitState([](const WindowState& s) { return Idle(s) && s.Text(kXScript1) == "Hold"; }, "idle"));
  // Enabled: the skin's dark text.
  const int button = DarkestPixel(kXScript1);
  ASSERT_GE(button, 0) << "the screen could not be read";
  EXPECT_LT(button, 250);
  EXPECT_LT(DarkestPixel(kCom), 250);
  Click(kXScript1);
  ASSERT_TRUE(WaitState([](const WindowState& s) {
    return s.Running() && s.Value("banner") == "holding" && !s.Enabled(kXScript1) && !s.Enabled(kCom);
  }, "running, the fields locked"));
  Screenshot("operator_running_locked");
  // Locked during the run: dimmed text; Stop stays dark.
  EXPECT_GT(DarkestPixel(kXScript1), 290);
  EXPECT_GT(DarkestPixel(kCom), 290);
  EXPECT_LT(DarkestPixel(kStart), 250);
  Click(kStart);
  ASSERT_TRUE(WaitState([](const WindowState& s) { return Idle(s) && s.Enabled(kXScript1); }, "idle again"));
  EXPECT_LT(DarkestPixel(kXScript1), 250);
}

}  // namespace
