// The tokenizer and value parsers every command handler relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"

namespace {

// Every field NextParam yields for an argument text, null as nullopt, until
// the cursor stops moving at the end.
std::vector<std::optional<std::string>> Fields(const std::string& text, size_t calls) {
  // NextParam cuts fields inside the text it is given, so each call of this helper works on its
  // own writable copy, closed with a NUL because a vector built from a string's characters has
  // none.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  char* cursor = buffer.data();
  std::vector<std::optional<std::string>> out;
  // The number of calls is fixed by the caller because null cannot end the loop: "a,,b" yields
  // "a", null, "b", null, and stopping at the first null would lose "b".
  for (size_t i = 0; i < calls; ++i) {
    const char* field = NextParam(&cursor);
    // The field is copied out as a string since it points into the buffer, which is gone once this
    // function returns.
    out.push_back(field ? std::optional<std::string>(field) : std::nullopt);
  }
  return out;
}

using F = std::vector<std::optional<std::string>>;
// In the tables this stands both for an empty unquoted field and for the end of the text, as
// NextParam returns null for either.
const std::nullopt_t N = std::nullopt;

struct FieldCase {
  const char* text;
  // Its length also sets how many times NextParam is called, so the closing N in a row is what
  // checks that the text has run out.
  F expected;
};

// Quotes are dropped from a field but protect commas: "a,b" in quotes comes back whole, and the
// next call starts after the comma that follows the closing quote.
TEST(NextParam, CutsFieldsAsHandlersExpect) {
  const FieldCase cases[] = {
      {"a,,b", {"a", N, "b", N}},
      {",x", {N, "x", N}},
      {"\"a,b\",c", {"a,b", "c", N}},
      {"\"ab\"junk,c", {"ab", "c", N}},           // skipped up to the comma
      {"\"\",x", {"", "x", N}},                   // a quoted empty field is a text
      {"  5", {"  5", N}},                        // leading blanks stay with the field
      {"   ", {"   ", N}},                        // a field of blanks is blanks
      {" \"q\",r", {"q", "r", N}},                // blanks before the opening quote
      {"\"no close,here", {"no close,here", N}},  // runs to the end, commas included
      {"\"", {N, N}},                             // a lone opening quote
      {"a\"b,c", {"a\"b", "c", N}},               // a quote inside an unquoted field
      {"\"x\\\"y\",z", {"x\\\"y", "z", N}},       // an escaped quote, backslash kept
      {"", {N, N}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fields(c.text, c.expected.size()), c.expected) << "text: " << c.text;
  }
}

// Here the quote after a closes the field, but another quote turns up before the comma, unlike the
// plain junk accepted above. Null then comes with an unmoved cursor, as it does at the end of the
// text; a caller can tell the two apart because a refused field leaves the cursor on a character
// other than the NUL.
TEST(NextParam, StrayQuoteRefusesFieldAndLeavesCursor) {
  char text[] = "\"a\"b\",c";
  char* cursor = text;
  EXPECT_EQ(NextParam(&cursor), nullptr);
  EXPECT_EQ(cursor, text);
  EXPECT_STREQ(text, "\"a\"b\",c");  // nothing was cut
}

// The cursor stops at index 1, on the terminator. One step further would leave the two-byte array,
// so repeated calls at the end must not advance it.
TEST(NextParam, EndOfTextKeepsCursorOnTheNul) {
  char text[] = "a";
  char* cursor = text;
  EXPECT_STREQ(NextParam(&cursor), "a");
  EXPECT_EQ(cursor, text + 1);
  EXPECT_EQ(NextParam(&cursor), nullptr);
  EXPECT_EQ(cursor, text + 1);
}

struct NumberCase {
  const char* text;
  bool hex;
  int result;
  // Refused rows expect 0 here, because ParseNumber clears the output when it fails.
  uint32_t value;
};

// Empty and blank texts succeed with 0, so a caller that must tell a missing number from a typed 0
// has to check for that before parsing.
TEST(ParseNumber, AcceptsDigitsBetweenBlanksOnly) {
  const NumberCase cases[] = {
      {"", false, RESULT_OK, 0},
      {"   ", false, RESULT_OK, 0},
      {"12 ", false, RESULT_OK, 12},
      {" 5", false, RESULT_OK, 5},
      {"007", false, RESULT_OK, 7},
      {"4294967295", false, RESULT_OK, 4294967295u},
      {"4294967296", false, RESULT_INVALID_INPUT, 0},  // overflow is refused, not wrapped
      {"99999999999", false, RESULT_INVALID_INPUT, 0},
      {"1 2", false, RESULT_INVALID_INPUT, 0},
      {"-1", false, RESULT_INVALID_INPUT, 0},
      {"+1", false, RESULT_INVALID_INPUT, 0},
      {"0x10", false, RESULT_INVALID_INPUT, 0},
      {"12a", false, RESULT_INVALID_INPUT, 0},
      {"ff", true, RESULT_OK, 255},
      {"FF", true, RESULT_OK, 255},
      {"FFFFFFFF", true, RESULT_OK, 0xFFFFFFFFu},
      {"100000000", true, RESULT_INVALID_INPUT, 0},
      {"0x10", true, RESULT_INVALID_INPUT, 0},
      {"1:", true, RESULT_INVALID_INPUT, 0},  // ':' is no hexadecimal digit
      {":", true, RESULT_INVALID_INPUT, 0},
      {"g", true, RESULT_INVALID_INPUT, 0},
      {"", true, RESULT_OK, 0},
  };
  for (const auto& c : cases) {
    // The seed matches no row's expected value, so a call that left the output unwritten would
    // fail the comparison below.
    uint32_t value = 12345;
    EXPECT_EQ(ParseNumber(c.text, &value, c.hex), c.result) << c.text << (c.hex ? " (hex)" : "");
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// The limit itself is accepted: 255 passes and 256 does not. Unlike ParseNumber, a refusal here
// keeps the caller's old value.
TEST(ParseNumber, MaxRefusesWhatTheFieldCannotHold) {
  uint32_t value = 77;
  EXPECT_EQ(ParseDecimalMax("255", 255, &value), RESULT_OK);
  EXPECT_EQ(value, 255u);
  // Seeded again because the accepted 255 has overwritten it; the 77 found afterwards shows that
  // the refused call wrote nothing.
  value = 77;
  EXPECT_EQ(ParseDecimalMax("256", 255, &value), RESULT_INVALID_INPUT);
  EXPECT_EQ(value, 77u);
  EXPECT_EQ(ParseDecimalMax("x", 255, &value), RESULT_INVALID_INPUT);
}

// Stricter than ParseNumber: a trailing blank or an empty text is refused. The 9 in the refused
// rows is the seed set in the loop, so those rows also check that the output stays untouched.
TEST(ParseBool, OneDigitAfterOptionalBlanks) {
  const struct {
    const char* text;
    int result;
    uint8_t value;
  } cases[] = {
      {"0", RESULT_OK, 0},
      {"1", RESULT_OK, 1},
      {" 1", RESULT_OK, 1},
      {"1 ", RESULT_INVALID_INPUT, 9},
      {"2", RESULT_INVALID_INPUT, 9},
      {"", RESULT_INVALID_INPUT, 9},
      {"10", RESULT_INVALID_INPUT, 9},
  };
  for (const auto& c : cases) {
    uint8_t value = 9;
    EXPECT_EQ(ParseBool(c.text, &value), c.result) << "'" << c.text << "'";
    EXPECT_EQ(value, c.value) << "'" << c.text << "'";
  }
}

// Leading zeros do not mean octal, so 012 is read as 12. Blanks may surround the whole address but
// not follow a dot inside it.
TEST(ParseIpv4, FourNumbersUpTo255) {
  const struct {
    const char* text;
    int result;
    uint8_t bytes[4];
  } cases[] = {
      {"192.168.12.1", RESULT_OK, {192, 168, 12, 1}},
      {"012.0.0.255", RESULT_OK, {12, 0, 0, 255}},
      {" 10.0.0.1  ", RESULT_OK, {10, 0, 0, 1}},
      {"256.0.0.1", RESULT_INVALID_INPUT, {}},
      {"1.2.3", RESULT_INVALID_INPUT, {}},
      {"1.2.3.", RESULT_INVALID_INPUT, {}},
      {"1.2.3.4.", RESULT_INVALID_INPUT, {}},
      {"1. 2.3.4", RESULT_INVALID_INPUT, {}},
      {"1.2.3.4x", RESULT_INVALID_INPUT, {}},
      {"", RESULT_INVALID_INPUT, {}},
  };
  for (const auto& c : cases) {
    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(ParseIpv4(c.text, out), c.result) << c.text;
    // The bytes are compared for accepted texts alone; what a refused text leaves in the output is
    // not pinned down, so callers should not rely on it.
    if (c.result == RESULT_OK) {
      EXPECT_EQ(std::memcmp(out, c.bytes, 4), 0) << c.text;
    }
  }
}

// Colons and blanks both separate groups, and one trailing colon is tolerated. Well-formed
// addresses of all zeros or all FF are still refused.
TEST(ParseMac, SixGroupsOfOneOrTwoDigits) {
  const struct {
    const char* text;
    int result;
    uint8_t bytes[6];
  } cases[] = {
      {"02:11:22:AA:bb:CC", RESULT_OK, {0x02, 0x11, 0x22, 0xAA, 0xBB, 0xCC}},
      {"2:1:2:a:b:c", RESULT_OK, {2, 1, 2, 0xA, 0xB, 0xC}},
      {"02 11 22 aa bb cc", RESULT_OK, {0x02, 0x11, 0x22, 0xAA, 0xBB, 0xCC}},
      {"02:11:22:aa:bb:cc:", RESULT_OK, {0x02, 0x11, 0x22, 0xAA, 0xBB, 0xCC}},
      {"02:11:22:aa:bb", RESULT_INVALID_INPUT, {}},
      {"02:11:22:aa:bb:cc:dd", RESULT_INVALID_INPUT, {}},
      {"002:11:22:aa:bb:cc", RESULT_INVALID_INPUT, {}},
      {"02::11:22:aa:bb:cc", RESULT_INVALID_INPUT, {}},
      {"02-11-22-aa-bb-cc", RESULT_INVALID_INPUT, {}},
      {"00:00:00:00:00:00", RESULT_INVALID_INPUT, {}},
      {"FF:FF:FF:FF:FF:FF", RESULT_INVALID_INPUT, {}},
      {"", RESULT_INVALID_INPUT, {}},
  };
  for (const auto& c : cases) {
    uint8_t out[6];
    EXPECT_EQ(ParseMac(c.text, out), c.result) << c.text;
    if (c.result == RESULT_OK) {
      EXPECT_EQ(std::memcmp(out, c.bytes, 6), 0) << c.text;
    }
  }
}

// The third argument limits how many characters are compared. With 0 nothing is compared, so even
// different texts count as equal.
TEST(CompareNoCase, IgnoresCaseOfLettersOnly) {
  EXPECT_EQ(CompareNoCase("at+mhelp", "+MHELP", 0), 0);
  EXPECT_EQ(CompareNoCase("+mHelp", "+MHELP", 6), 0);
  EXPECT_EQ(CompareNoCase("+WSET", "+WSET=", 6) == 0, false);  // the shorter text differs
  EXPECT_EQ(CompareNoCase("ab", "ab", 10), 0);                 // both end together
  EXPECT_LT(CompareNoCase("a", "b", 1), 0);
  EXPECT_GT(CompareNoCase("c", "B", 1), 0);
  // These two characters are 0x20 apart, just like a letter's two cases, so folding by flipping
  // that bit without a range check would make them equal.
  EXPECT_NE(CompareNoCase("[", "{", 1), 0);  // only a-z fold
  char text[] = "wpa2-Aes 1";
  StrToUpper(text);
  EXPECT_STREQ(text, "WPA2-AES 1");
}

// WPA2 is 0x400006, the bits of WPA2AES (0x400004) and WPA2TKIP (0x400002) together, so a value
// has to be matched whole rather than by a single bit.
TEST(SecurityNames, BothWaysCaseSensitive) {
  const struct {
    const char* name;
    uint32_t value;
  } rows[] = {{"OPEN", 0},        {"WEP", 1},        {"WPA2AES", 0x400004}, {"WPA2TKIP", 0x400002},
              {"WPA2", 0x400006}, {"WPA", 0x200002}, {"WPAAES", 0x200004}};
  for (const auto& row : rows) {
    EXPECT_EQ(SecurityTypeFromName(row.name), static_cast<int32_t>(row.value)) << row.name;
    char name[SECURITY_NAME_SIZE];
    EXPECT_STREQ(SecurityTypeToName(name, row.value), row.name);
  }
  // The result is signed so that -1 can report an unknown name; a trailing blank is enough to make
  // a name unknown.
  EXPECT_EQ(SecurityTypeFromName("wpa2"), -1);
  EXPECT_EQ(SecurityTypeFromName("WPA2 "), -1);
  // The junk shows that an unknown value overwrites the buffer with an empty text instead of
  // leaving the old name in it.
  char name[SECURITY_NAME_SIZE] = "junk";
  EXPECT_STREQ(SecurityTypeToName(name, 0x12345), "");
}

TEST(ValueTexts, MacAndAddressConversions) {
  EXPECT_EQ(HexTextToU32("1aF"), 0x1AFu);
  EXPECT_EQ(HexTextToU32("123456789"), 0x12345678u);  // eight digits at most
  EXPECT_EQ(HexTextToU32("1:2"), 1u);                 // stops at the colon

  uint8_t mac[6];
  const uint8_t expected[6] = {0x02, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
  EXPECT_EQ(std::memcmp(MacTextToBytes(mac, "02:11:22:aa:BB:cc"), expected, 6), 0);
  const uint8_t partial[6] = {0x0A, 0x0B, 0, 0, 0, 0};
  // The buffer still holds the six bytes of the previous conversion, so the zeros prove that
  // missing groups are written and not merely skipped.
  EXPECT_EQ(std::memcmp(MacTextToBytes(mac, "a:b"), partial, 6), 0);
  const uint8_t zero[6] = {};
  EXPECT_EQ(std::memcmp(MacTextToBytes(mac, ""), zero, 6), 0);

  char text[MAC_TEXT_SIZE];
  EXPECT_STREQ(MacBytesToText(text, expected), "02:11:22:AA:BB:CC");

  // The first number lands in the highest byte: 192, 168, 12 and 1 are C0, A8, 0C and 01.
  EXPECT_EQ(Ipv4TextToU32("192.168.12.1"), 0xC0A80C01u);
  EXPECT_EQ(Ipv4TextToU32("0.0.0.0"), 0u);
}

// The text puts parity second although its code is stored fourth, after the stop bits. The data
// bits depend on two codes: word length 0 prints 8 without parity but 7 with parity code 0x400.
// Unknown codes keep their commas, so later fields hold their positions.
TEST(UartSettingsToText, StoredCodesBecomeTheQueryText) {
  const struct {
    uart_stored_settings settings;
    const char* text;
  } cases[] = {
      {{115200, 0, 0, 0, 12, 0}, "115200,N,8,1,N"},
      {{1843200, 0, 0, 0, 12, 0x300}, "1843200,N,8,1,HW"},
      {{9600, 0, 0x2000, 0x400, 12, 0}, "9600,E,7,2,N"},
      {{38400, 0x1000, 0x3000, 0x600, 12, 0}, "38400,O,8,1.5,N"},
      {{57600, 0x1000, 0x1000, 0, 12, 0}, "57600,N,8,0.5,N"},
      {{4800, 0x2000, 0x0100, 0x200, 12, 0x100}, "4800,,,,"},  // unknown codes: empty fields
  };
  for (const auto& c : cases) {
    char text[64];
    EXPECT_STREQ(UartSettingsToText(text, sizeof text, c.settings), c.text);
  }
}

}  // namespace
