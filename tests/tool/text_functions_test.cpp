/*
 * Checks the script text functions by running call statements as text, so argument parsing and
 * slot binding are exercised along with each function. Where a call writes a text, the test
 * compares slot 0 of the fixture's parameter block as well as the return value. One test runs a
 * whole script file instead and compares the slots that come back.
 */
#include <gtest/gtest.h>

#include <regex>

#include "tests/tool/tool_test_support.h"

namespace {

using TextFunctions = ToolTest;

TEST_F(TextFunctions, FixtureScriptBuildsItsResults) {
  std::vector<std::string> slots = RunScript("text.qtx");
  EXPECT_EQ(slots[1], "1-2-3-4");
  EXPECT_EQ(slots[2], "padded");
  EXPECT_EQ(slots[3], "self");
  EXPECT_EQ(slots[4], "1");  // 8 -> 9 -> reset to 1
  EXPECT_EQ(slots[5], "FF");
  EXPECT_EQ(slots[6], "7X");
  EXPECT_EQ(slots[7], "abcde");
  EXPECT_EQ(slots[8], "key");
  EXPECT_EQ(slots[9], "value");
}

// Each call writes slot 0 (preset to "old"); the result and slot 0 after it.
struct TextCase {
  const char* call;
  int result;
  const char* slot0;
};

TEST_F(TextFunctions, TableOfCalls) {
  // For GetMidString an empty start mark matches at the beginning, and an empty or omitted end
  // mark takes the rest of the text. Make2HexString pads to two digits but does not cut: 10 gives
  // 0A, 256 gives 100, and -1 gives its 32-bit pattern. MakeString returns 0 even when it has
  // joined its texts.
  const TextCase cases[] = {
      {"GetMidString(\"IP=1.2.3.4,MASK\", \"=\", \",\", #SParam0)", 1, "1.2.3.4"},
      {"GetMidString(\"IP=1.2.3.4,MASK\", \"=\", \"\", #SParam0)", 1, "1.2.3.4,MASK"},
      {"GetMidString(\"IP=1.2.3.4,MASK\", \"=\", , #SParam0)", 1, "1.2.3.4,MASK"},
      {"GetMidString(\"IP=1.2.3.4,MASK\", \"X\", \",\", #SParam0)", 0, "old"},
      {"GetMidString(\"a,b:c,d\", \":\", \",\", #SParam0)", 1, "c"},  // end sought after start
      {"GetMidString(\"a,b\", \"\", \",\", #SParam0)", 1, "a"},
      {"GetMidString(\"a,b\", \"b\", \",\", #SParam0)", 0, "old"},
      {"TrimString(#SParam0, \" \t a b \t\")", 1, "a b"},
      {"TrimString(#SParam0, \"   \")", 1, ""},
      {"SetString(#SParam0, \"100%s\")", 1, "100%s"},
      {"SetString(#SParam0)", 1, ""},
      {"MakeString(#SParam0, \"a\", \"b\")", 0, "ab"},
      {"MakeString(#SParam0, \"a\", , \"c\", \"d\", \"e\")", 0, "acde"},
      {"Make2HexString(#SParam0, 10)", 1, "0A"},
      {"Make2HexString(#SParam0, 256)", 1, "100"},
      {"Make2HexString(#SParam0, -1)", 1, "FFFFFFFF"},
      {"Make2DecString(#SParam0, -12)", 1, "-12X"},
      {"SeperateString(\"a=b=c\", \"=\", #SParam0, #SParam1)", 1, "a"},
      {"SeperateString(\"abc\", \"\", #SParam0, #SParam1)", 1, ""},
      {"SeperateString(\"abc\", \"=\", #SParam0, #SParam1)", 0, "old"},
  };
  for (const TextCase& c : cases) {
    // Preset again for each row, so a call that leaves the slot alone shows "old" and not the
    // result of the row before.
    WriteScriptText(block_.texts[0], "old");
    EXPECT_EQ(Call(c.call), c.result) << c.call;
    EXPECT_STREQ(Slot(0), c.slot0) << c.call;
  }
}

TEST_F(TextFunctions, InPlaceEditsOfASlot) {
  // Replaced text is not scanned again, or "aaaa" would shrink further than "aa". IncreaseString
  // takes the restart value and then the limit: 8 may reach the limit 9, while 9 would pass it and
  // restarts at 1. With both empty, 41 simply becomes 42.
  struct Case {
    const char* before;
    const char* call;
    const char* after;
  } cases[] = {
      {"aaaa", "ReplaceString(#SParam0, \"aa\", \"a\")", "aa"},  // left to right, no overlaps
      {"a.b.c", "ReplaceString(#SParam0, \".\", \"\")", "abc"},
      {"abc", "ReplaceString(#SParam0, \"\", \"x\")", "abc"},  // an empty old changes nothing
      {"  x  ", "TrimSelfString(#SParam0)", "x"},
      {"9", "IncreaseString(#SParam0, \"1\", \"9\")", "1"},
      {"8", "IncreaseString(#SParam0, \"1\", \"9\")", "9"},
      {"41", "IncreaseString(#SParam0, \"\", \"\")", "42"},
      {"x", "IncreaseString(#SParam0, \"5\", \"3\")", "1"},  // no number counts as 0
  };
  for (const auto& c : cases) {
    WriteScriptText(block_.texts[0], c.before);
    EXPECT_EQ(Call(c.call), 1) << c.call;
    EXPECT_STREQ(Slot(0), c.after) << c.call;
  }
  // A result that outgrows a slot is cut to 255 characters.
  WriteScriptText(block_.texts[0], std::string(200, 'a'));
  // Doubling 200 characters asks for 400; the call still returns 1 although the slot keeps only
  // 255.
  EXPECT_EQ(Call("ReplaceString(#SParam0, \"a\", \"bb\")"), 1);
  EXPECT_EQ(std::string(Slot(0)), std::string(255, 'b'));
}

TEST_F(TextFunctions, ComparisonsAndTests) {
  // Compare2Integer yields 1 when the first number is at least the second: 10 against 9 passes,
  // though as text it would sort lower, and "abc" counts as 0. PickCharAndCompare counts from 0
  // and looks at the first character of its last argument, so index 1 of "abc" matches "bx".
  const std::pair<const char*, int> cases[] = {
      {"FindString(\"hello world\", \"hello\", \"world\")", 1},
      {"FindString(\"hello world\", \"hello\", \"moon\")", 0},
      {"FindString(\"\", \"\", \"\")", 1},
      {"CompareString(\"abc\", \"ABC\")", 0},
      {"CompareInteger(3, 3)", 1},
      {"Compare2Integer(\"10\", \"9\")", 1},
      {"Compare2Integer(\"9\", \"9\")", 1},
      {"Compare2Integer(\"-1\", \"0\")", 0},
      {"Compare2Integer(\"abc\", \"0\")", 1},
      {"PickCharAndCompare(\"abc\", 1, \"bx\")", 1},
      {"PickCharAndCompare(\"abc\", 3, \"c\")", 0},  // outside the text
      {"PickCharAndCompare(\"abc\", -1, \"a\")", 0},
      {"CheckRetry(3, 2)", 1},
      {"CheckRetry(2, 2)", 0},
      {"CheckRetry(2147483647, 2147483647)", 0},  // no overflow of b + 1
  };
  for (const auto& [call, result] : cases) EXPECT_EQ(Call(call), result) << call;
}

TEST_F(TextFunctions, CurrentTimeHasTheFixedLayout) {
  EXPECT_EQ(Call("CurrentTimeString(#SParam0)"), 1);
  // regex_match must cover the whole text, so stray characters before or after the layout fail
  // too.
  EXPECT_TRUE(std::regex_match(Slot(0), std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)"))) << Slot(0);
}

}  // namespace
