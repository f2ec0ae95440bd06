/*
 * Checks the handling of scanned MAC labels, from recognising twelve hex digits to deciding
 * whether a label is the next in sequence. The last accepted address is advanced by the parsed
 * step and compared with the scanned one. A match becomes the new last address; on an error the
 * old one stays, and the result carries an error number, a banner and a trace text. Only the last
 * three octets are counted up, which bounds both the step and the carry.
 */
#include "tool/core/dialog/mac_check.h"

#include <gtest/gtest.h>

namespace {

TEST(BarCodeLabel, TwelveHexDigitsOnlyAndTheColonForm) {
  struct Case {
    const char* text;
    bool label;
  } cases[] = {{"0011aaBBccdd", true},  {"0011aaBBccd", false},  {"0011aaBBccdde", false},
               {"Start Script", false}, {"0011aaBBccdg", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(IsBarCodeLabel(c.text), c.label) << c.text;
  // The colon form keeps the letter case of the label.
  EXPECT_EQ(MacToColonForm("0011aaBBccdd"), "00:11:aa:BB:cc:dd");
}

TEST(IncrementMacText, CarryTrimAndLimits) {
  struct Case {
    const char* before;
    int result;
    const char* after;
  } cases[] = {
      {"00:11:22:33:44:55", 1, "00:11:22:33:44:56"},
      {"00:11:22:33:44:FF", 1, "00:11:22:33:45:00"},  // carry into octet 5, lower case
      {"00:11:22:33:ff:ff", 1, "00:11:22:34:00:00"},  // and into octet 4
      {"00:11:22:ff:ff:ff", 0, "00:11:22:ff:ff:ff"},  // no octet left: unchanged
      {" \t00:11:22:33:44:0a \t", 1, "00:11:22:33:44:0b"},
      {"00:11:22:33:44:5", 0, "00:11:22:33:44:5"},  // 16 characters
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    // A writable copy, since IncrementMacText edits the text in place.
    char buffer[32] = {};
    std::snprintf(buffer, sizeof buffer, "%s", c.before);
    // Returns 1 when the address was advanced and 0 when it was left as it stood. Tabs and spaces
    // around it are trimmed first, and then it must have 17 characters.
    EXPECT_EQ(IncrementMacText(buffer), c.result) << c.before;
    EXPECT_STREQ(buffer, c.after) << c.before;
  }
}

TEST(AdvanceMacText, LargeStepsCarryInOneGo) {
  std::string mac = "02:00:ab:00:00:fe";
  // 0xfe + 3 is 0x101, so the last octet becomes 01 and one is carried into the octet before it.
  ASSERT_TRUE(AdvanceMacText(&mac, 3));
  EXPECT_EQ(mac, "02:00:ab:00:01:01");
  mac = "02:00:ab:00:00:00";
  ASSERT_TRUE(AdvanceMacText(&mac, 0x10203));
  EXPECT_EQ(mac, "02:00:ab:01:02:03");
  mac = "02:00:ab:00:00:01";
  // 1 + 0xffffff does not fit in three octets, so the call fails and leaves the text unchanged.
  // From 0 the same step just fits, as below.
  EXPECT_FALSE(AdvanceMacText(&mac, kMaxMacStep));
  EXPECT_EQ(mac, "02:00:ab:00:00:01");
  mac = "02:00:ab:00:00:00";
  ASSERT_TRUE(AdvanceMacText(&mac, kMaxMacStep));
  EXPECT_EQ(mac, "02:00:ab:ff:ff:ff");
}

TEST(MacStep, ParsedWithARangeCheck) {
  struct Case {
    const char* text;
    long step;
  } cases[] = {{"1", 1},
               {"2", 2},
               {"0", 0},
               {"-3", 0},
               {"x", 0},
               {"", 0},
               {"16777215", kMaxMacStep},
               {"16777216", kMaxMacStep + 1},
               {"99999999999999999999999", kMaxMacStep + 1},
               {"7 labels", 7}};
  // Negative or unreadable text gives 0, which turns the comparison off. Anything above the
  // maximum gives the maximum plus one, even when the number is too large for a long, so a caller
  // can tell it is out of range. Leading digits count, hence 7 for "7 labels".
  for (const Case& c : cases) EXPECT_EQ(ParseMacStep(c.text), c.step) << c.text;
}

TEST(MacSequence, AcceptsTheNextLabelAndRejectsRepeatsAndSkips) {
  struct Case {
    const char* last;
    const char* scanned;
    const char* step;
    int error;
    const char* lastAfter;
    const char* trace;
  } cases[] = {
      // Step off: the scan is only recorded.
      {"", "00:11:22:33:44:55", "0", 0, "00:11:22:33:44:55", ""},
      {"", "00:11:22:33:44:55", "", 0, "00:11:22:33:44:55", ""},
      // The first scan with a step: nothing to advance.
      {"", "00:11:22:33:44:55", "1", 1, "", "Check MAC 2-1 : MACBufferIncrease error"},
      {"00:11:22:33:44:55", "00:11:22:33:44:56", "1", 0, "00:11:22:33:44:56", ""},
      // Letter case does not count; the label is kept as typed.
      {"00:11:22:33:44:ff", "00:11:22:33:45:00", "1", 0, "00:11:22:33:45:00", ""},
      {"00:11:22:33:44:09", "00:11:22:33:44:0A", "1", 0, "00:11:22:33:44:0A", ""},
      // A repeat and a skipped label.
      {"00:11:22:33:44:55", "00:11:22:33:44:55", "1", 2, "00:11:22:33:44:55",
       "Check MAC 4 : 00:11:22:33:44:56, 00:11:22:33:44:55"},
      {"00:11:22:33:44:55", "00:11:22:33:44:57", "2", 0, "00:11:22:33:44:57", ""},
      {"00:11:22:33:44:55", "00:11:22:33:44:55", "2", 2, "00:11:22:33:44:55",
       "Check MAC 4 : 00:11:22:33:44:57, 00:11:22:33:44:55"},
      {"00:11:22:ff:ff:ff", "00:11:23:00:00:00", "1", 1, "00:11:22:ff:ff:ff",
       "Check MAC 2-1 : MACBufferIncrease error"},
      {"00:11:22:33:44:55", "00:11:22:33:44:56", "99999999999", 1, "00:11:22:33:44:55",
       "Check MAC 2-1 : MACBufferIncrease error"},
  };
  // Error 1 means the last address could not be advanced: it was empty, the carry ran out of
  // octets or the step was too large. Error 2 means the scan differs from the expected address,
  // and the trace then names the expected one first and the scanned one second.
  for (const Case& c : cases) {
    MacCheckResult result = CheckMacSequence(c.last, c.scanned, c.step);
    EXPECT_EQ(result.error, c.error) << c.last << " " << c.scanned << " " << c.step;
    EXPECT_EQ(result.lastMac, c.lastAfter) << c.scanned;
    EXPECT_EQ(result.trace, c.trace) << c.scanned;
    // The banner is empty on success and otherwise carries the error number.
    EXPECT_EQ(result.banner, c.error == 0 ? "" : "Read MAC Error(" + std::to_string(c.error) + ")");
  }
}

}  // namespace

namespace {

TEST(ScannedLabel, ANonHexadecimalLabelIsRefusedWithTheBannerAndNoStepMatters) {
  struct Case {
    const char* last;
    const char* label;
    const char* step;
    int error;
    const char* banner;
    const char* lastAfter;
  } cases[] = {
      {"", "GHIJKLMNOPQR", "0", 2, "Read MAC Error(2)", ""},  // refused even with the comparison off
      {"00:11:22:33:44:55", "0011223344zz", "1", 2, "Read MAC Error(2)", "00:11:22:33:44:55"},
      {"00:11:22:33:44:55", "001122334456", "1", 0, "", "00:11:22:33:44:56"},
      {"00:11:22:33:44:55", "0011223344AA", "0", 0, "", "00:11:22:33:44:AA"},
      {"00:11:22:33:44:55", "001122334499", "1", 2, "Read MAC Error(2)", "00:11:22:33:44:55"},
  };
  for (const Case& c : cases) {
    // Takes the twelve digits as scanned, while the last address is in colon form. With step 1
    // after ...:55, "001122334456" is accepted and stored as ...:56, but "001122334499" gives
    // error 2.
    MacCheckResult result = CheckScannedLabel(c.last, c.label, c.step);
    EXPECT_EQ(result.error, c.error) << c.label;
    EXPECT_EQ(result.banner, c.banner) << c.label;
    // A refused label leaves the last address as it was, so the expected label can be scanned
    // next.
    EXPECT_EQ(result.lastMac, c.lastAfter) << c.label;
    if (c.error != 0) {
      EXPECT_NE(result.trace.find("Check MAC"), std::string::npos) << c.label;
    }
  }
}

}  // namespace
