// "+SFORM=" and "+SDNAME=": what they accept, what they leave in the record,
// and that a refusal changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "firmware/base/result_codes.h"
#include "firmware/commands/at_commands.h"
#include "firmware/config/config_record.h"
#include "firmware/config/factory_defaults.h"
#include "tests/firmware/firmware_unit_test.h"

namespace {

// Calls the command handlers directly with argument text and checks both the result code and what
// g_app_config holds afterwards. SetUp zeroes the record before applying the factory defaults, so
// nothing from an earlier test remains. Run gives the handler a writable copy of the arguments,
// while Flags and Chars read the fields by length, because the flags fill their field without a
// terminator and a format character may itself be zero.
class FormatCommands : public FirmwareUnitTest {
 protected:
  void SetUp() override {
    FirmwareUnitTest::SetUp();
    std::memset(&g_app_config, 0, sizeof g_app_config);
    ApplyFactoryDefaults(g_app_config);
  }
  static int Run(int (*handler)(char*), const std::string& args) {
    std::string text = args;
    return handler(text.data());
  }
  static std::string Flags() { return std::string(g_app_config.sform_flags, sizeof g_app_config.sform_flags); }
  static std::string Chars() { return std::string(g_app_config.sform_chars, 5); }
};

TEST_F(FormatCommands, SformTakesNineFlagsAndUpToFiveHexCharacters) {
  struct sform_case {
    const char* args;
    int result;
    const char* flags;  // after the command
    std::string chars;
  };
  const std::string defaults = "{,}\r\n";
  // 1FF keeps only its low byte, FF. In the last case 41 to 44 are valid and only GG fails, yet
  // none of the four may remain in the record.
  const sform_case cases[] = {
      {"111111111,7B,2C,7D,0D,0A", RESULT_OK, "111111111", defaults},
      // One value: the rest return to their defaults, not to what was set.
      {"000000000,41", RESULT_OK, "000000000", "A,}\r\n"},
      {"110001110,7b,3b,7d,0,0a", RESULT_OK, "110001110", std::string("{;}\0\n", 5)},
      // The low byte of a longer value.
      {"101010101,1FF", RESULT_OK, "101010101", "\xFF,}\r\n"},
      {"11111111", RESULT_INVALID_INPUT, nullptr, ""},
      {"1111111111", RESULT_INVALID_INPUT, nullptr, ""},
      {"11111111x", RESULT_INVALID_INPUT, nullptr, ""},
      {"", RESULT_INVALID_INPUT, nullptr, ""},
      {"111111111,zz", RESULT_INVALID_INPUT, nullptr, ""},
      {"111111111,41,42,43,44,GG", RESULT_INVALID_INPUT, nullptr, ""},
  };
  for (const sform_case& c : cases) {
    SCOPED_TRACE(c.args);
    // Sets values that differ from the defaults, so a field reset to its default can be told from
    // one left alone: 30 to 34 read back as "01234".
    ASSERT_EQ(Run(KVCmd_SFORM, "010101010,30,31,32,33,34"), RESULT_OK);
    EXPECT_EQ(Run(KVCmd_SFORM, c.args), c.result);
    if (c.flags != nullptr) {
      EXPECT_EQ(Flags(), c.flags);
      EXPECT_EQ(Chars(), c.chars);
    } else {
      // A refusal leaves both fields as they were.
      EXPECT_EQ(Flags(), "010101010");
      EXPECT_EQ(Chars(), "01234");
    }
    // The sixth place stays zero and ends the five characters, whether the command was accepted or
    // refused.
    EXPECT_EQ(g_app_config.sform_chars[5], '\0');
  }
}

TEST_F(FormatCommands, SdnameKeepsNamesBelowFiftyCharacters) {
  const std::string name49(49, 'a');
  EXPECT_EQ(Run(KVCmd_SDNAME, name49), RESULT_OK);
  EXPECT_EQ(std::string(g_app_config.domain_name), name49);
  EXPECT_EQ(Run(KVCmd_SDNAME, std::string(50, 'b')), RESULT_INVALID_INPUT);
  EXPECT_EQ(Run(KVCmd_SDNAME, ""), RESULT_INVALID_INPUT);
  // Both refusals, one for length and one for an empty name, leave the 49 characters stored
  // before.
  EXPECT_EQ(std::string(g_app_config.domain_name), name49);
  EXPECT_EQ(Run(KVCmd_SDNAME, "peer.lan"), RESULT_OK);
  // The shorter name must end where it ends, with no rest of the longer one behind it.
  EXPECT_STREQ(g_app_config.domain_name, "peer.lan");
}

TEST_F(FormatCommands, Sopt2AcceptsAnything) {
  // An empty argument succeeds here, although the other two commands refuse it.
  EXPECT_EQ(Run(KVCmd_SOPT2, ""), RESULT_OK);
  EXPECT_EQ(Run(KVCmd_SOPT2, "1,2,3,xyz"), RESULT_OK);
}

}  // namespace
