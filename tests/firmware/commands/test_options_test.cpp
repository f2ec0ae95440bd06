// The debug options in the firmware: the dumps of a fixture in the module's
// RAM region, the option arguments and their limits, and the memory options
// refused to an air command. Output is read through the air command capture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware/app/air_capture.h"
#include "firmware/app/air_command_internal.h"
#include "firmware/commands/at_commands.h"
#include "firmware/commands/hex_dump.h"
#include "firmware/config/config_record.h"
#include "firmware/sockets/socket_table.h"
#include "platform/system/module_memory.h"
#include "tests/firmware/commands/wcmds_test_support.h"
#include "tests/firmware/firmware_unit_test.h"

namespace {

// Checks the hex dumps and the SOPT1 options by writing known bytes into the module's RAM, running
// the code and comparing the text it prints. The shared fixture captures output from its
// construction on, and each read of the capture empties it, so one test can check several dumps in
// turn. Option tests look at the result code and at the state the option changes. The last test
// switches the fixture's capture off and sends its lines through the air command path instead.
constexpr char kDots[] = "................................................................................\r\n";

// The capture is a member, so it starts before SetUp and ends after TearDown; output printed by
// either would also land in the buffer.
class Captured : public FirmwareUnitTest {
 protected:
  void SetUp() override {
    FirmwareUnitTest::SetUp();
    g_app_config.message_level = 2;
  }
  std::string Printed() { return output_.take(); }
  // A failed ASSERT returns from this helper only; the test that called it is marked failed but
  // carries on.
  static void Put(uint32_t address, const std::string& bytes) {
    ASSERT_TRUE(module_memory_write(address, bytes.data(), static_cast<uint32_t>(bytes.size())));
  }
  static int Option(const std::string& arguments) { return wcmds_test::RunCommand(KVCmd_SOPT1, arguments); }

  wcmds_test::CapturedOutput output_;
};

using HexDumpTest = Captured;

TEST_F(HexDumpTest, LinesAndAShortLastLineKeepTheirColumns) {
  Put(0x20000100, "ABCDEFGHIJKLMNOP");
  // The length is passed because the text starts with a zero byte, which would otherwise end it at
  // once. The literal is split because \x01 followed by "ab" would be read as one longer hex
  // escape.
  Put(0x20000110, std::string("\x00\x01"
                              "ab",
                              4));
  struct dump_case {
    int32_t length;
    std::string printed;
  };
  // Lengths 8 and 9 sit on either side of the wider gap in mid-line, and 20 gives one full line
  // and one of four bytes. Missing bytes are padded, so the text column stays in place.
  const dump_case cases[] = {
      {0, ""},
      {-1, ""},
      {8, "20000100   41 42 43 44 45 46 47 48                             ABCDEFGH\r\n"},
      {9, "20000100   41 42 43 44 45 46 47 48  49                         ABCDEFGHI\r\n"},
      {16, "20000100   41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50    ABCDEFGHIJKLMNOP\r\n"},
      {20,
       "20000100   41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50    ABCDEFGHIJKLMNOP\r\n"
       "20000110   00 01 61 62                                         ..ab\r\n"},
  };
  for (const dump_case& c : cases) {
    SCOPED_TRACE(c.length);
    HexDump(0x20000100, c.length);
    EXPECT_EQ(Printed(), c.printed);
  }
}

// Runs of lines alike in bytes or in class (all bytes equal or not) are left
// out between two lines of dots; the line before a change is shown again.
TEST_F(HexDumpTest, CompactDumpLeavesOutRepeatsAndKeepsTheChanges) {
  const uint32_t base = 0x20001000;
  // Three lines of zeros: the first is shown, the second left out, and the third shown again
  // because the line after it differs.
  Put(base, std::string(48, '\0'));
  Put(base + 0x30, "Ravio800 dump 01");
  Put(base + 0x40, "Ravio800 dump 02");
  // Two lines of ff and then one of aa count as alike, since in each line all bytes are equal.
  // Only the first is printed before the dots.
  Put(base + 0x50, std::string(32, '\xff'));
  Put(base + 0x70, std::string(16, '\xaa'));
  Put(base + 0x80, "tail!");
  // 0x85 is 133 bytes: eight full lines and a last one of five.
  HexDumpCompact(base, 0x85);
  EXPECT_EQ(Printed(),
            std::string("020001000   00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00    ................\r\n") +
                kDots + kDots +
                "020001020   00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00    ................\r\n"
                "020001030   52 61 76 69 6f 38 30 30  20 64 75 6d 70 20 30 31    Ravio800 dump 01\r\n" +
                kDots + kDots +
                "020001040   52 61 76 69 6f 38 30 30  20 64 75 6d 70 20 30 32    Ravio800 dump 02\r\n"
                "020001050   ff ff ff ff ff ff ff ff  ff ff ff ff ff ff ff ff    ................\r\n" +
                kDots + kDots + "020001080   74 61 69 6c 21                                      tail!\r\n");

  // A short line on its own has nothing to compare with, so it is printed without dots.
  HexDumpCompact(base + 0x80, 5);
  EXPECT_EQ(Printed(), "020001080   74 61 69 6c 21                                      tail!\r\n");
  HexDumpCompact(base, 0);
  EXPECT_EQ(Printed(), "");
}

using TestOptionHandler = Captured;

TEST_F(TestOptionHandler, ArgumentsAndLimits) {
  struct option_case {
    const char* arguments;
    int result;
  };
  // Option 10 takes 1 to 10000, while 11 and 99 accept 0. The row for 32 starts inside the RAM but
  // runs over its end at 20020000; the one for 33 asks for one byte more than the whole region.
  const option_case cases[] = {
      {"", 2},
      {"10", 2},
      {"x,1", 2},
      {"10,y", 2},
      {"10,0", 2},
      {"10,10001", 2},
      {"10,10000", 0},
      {"11,0", 0},
      {"99,0", 0},
      {"51,7,zz,zz", 0},
      {"31,0,1000,41", 2},  // outside the module's RAM
      {"32,0,2001fff0,20", 2},
      {"33,0,20000000,20001", 2},
  };
  for (const option_case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(Option(c.arguments), c.result);
  }
  // The accepted number is also kept in the live record, where the next line looks for it.
  EXPECT_EQ(Option("10,250"), 0);
  EXPECT_EQ(g_app_config.escape_time, 250);
}

TEST_F(TestOptionHandler, MemoryWriteReachesTheRegionOnly) {
  // 2001ffff is the last byte of the region. The refused write further down is one address higher.
  EXPECT_EQ(Option("31,0,2001ffff,1a5"), 0);  // the low byte of hex2
  uint8_t byte = 0;
  ASSERT_TRUE(module_memory_read(0x2001ffff, &byte, 1));
  EXPECT_EQ(byte, 0xa5);
  EXPECT_EQ(Option("31,0,20020000,1"), 2);
}

TEST_F(TestOptionHandler, SocketStackIsClampedToWhatAThreadCanHave) {
  // The stack size is a global that outlives the fixture, so it is put back at the end for the
  // tests that follow.
  const uint16_t saved = socket_stack_kb.load();
  struct stack_case {
    const char* arguments;
    uint16_t kb;
  };
  // Zero is raised to 1 and 100 lowered to 16. 65537 gives 1, which is what its low sixteen bits
  // hold, and not the upper limit.
  const stack_case cases[] = {{"35,8", 8}, {"35,0", 1}, {"35,65537", 1}, {"35,100", 16}};
  for (const stack_case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(Option(c.arguments), 0);
    EXPECT_EQ(socket_stack_kb.load(), c.kb);
  }
  socket_stack_kb.store(saved);
}

// A line that came over the air reaches neither memory option; the reply
// says why at level 3.
TEST_F(TestOptionHandler, MemoryOptionsRefusedToAirCommands) {
  // Ends the capturing state set by the fixture's member, so the air command starts from idle; the
  // last line of the test restores it.
  AirCaptureSetStatus(AIR_STATUS_IDLE);
  g_app_config.message_level = 3;
  air_blocks_ptr blocks = AirBlocksCreate();
  ASSERT_TRUE(blocks);
  // Two commands in one packet, each closed by a carriage return, so the refusal is expected twice
  // in the reply.
  std::strcpy(blocks->command_text, "AT+SOPT1=31,0,20000200,41\rAT+SOPT1=32,0,20000200,10\r");
  AirCommandPost(blocks);
  RunAirCommand(blocks->sequence);
  // A wait of 0 passes only if the command is already finished when RunAirCommand returns.
  ASSERT_TRUE(AirCommandWaitDone(*blocks, 0));
  const std::string refusal = "KVCmd_SOPT1 : memory options are not served to air commands\r\n[ERROR]\r\n";
  EXPECT_EQ(std::string(blocks->reply), refusal + refusal);
  // Starts as ff so that the 0 checked below must come from the read. Had the refused write gone
  // through, it would be 41.
  uint8_t byte = 0xff;
  ASSERT_TRUE(module_memory_read(0x20000200, &byte, 1));
  EXPECT_EQ(byte, 0);
  // The lines of one packet run once.
  std::strcpy(blocks->reply, "untouched");
  // The same sequence number again: a second run would overwrite the marker text in the reply.
  RunAirCommand(blocks->sequence);
  EXPECT_STREQ(blocks->reply, "untouched");
  AirCaptureSetStatus(AIR_STATUS_CAPTURING);
}

}  // namespace
