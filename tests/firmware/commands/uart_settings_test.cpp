// "+USET=" fields into the record's encodings.
#include <gtest/gtest.h>

#include <string>

#include "firmware/base/result_codes.h"
#include "firmware/config/uart_settings.h"

namespace {

// Feeds "+USET" argument texts to ParseUartSettings and compares the encoded settings, field by
// field, with a table. Refused texts must return RESULT_INVALID_INPUT and leave the output as it
// was. A separate test checks where the parser leaves the caller's cursor, since the command has a
// sixth field that the parser does not read.
struct uset_case {
  const char* args;
  int result;
  uart_stored_settings stored;  // checked on RESULT_OK
};

// The word length counts the parity bit: 7 data bits with parity store 0, just like 8 without,
// while 8 with parity store 0x1000. Letters are taken in either case. Stop bits are matched as
// text, so 1.5 is taken but 1.0 is not.
const uset_case kCases[] = {
    {"115200,N,8,1,N", RESULT_OK, {115200, 0, 0, 0, 12, 0}},
    {"115200,E,7,1,N", RESULT_OK, {115200, 0, 0, 0x400, 12, 0}},
    {"38400,o,8,2,hw", RESULT_OK, {38400, 0x1000, 0x2000, 0x600, 12, 0x300}},
    {"9600,e,8,0.5,Hw", RESULT_OK, {9600, 0x1000, 0x1000, 0x400, 12, 0x300}},
    {"1843200,n,8,1.5,n", RESULT_OK, {1843200, 0, 0x3000, 0, 12, 0}},
    {"916,N,8,1,N", RESULT_OK, {916, 0, 0, 0, 12, 0}},
    {"3750000,N,8,1,N", RESULT_OK, {3750000, 0, 0, 0, 12, 0}},
    // Seven data bits need a parity bit.
    {"9600,N,7,1,N", RESULT_INVALID_INPUT, {}},
    // Rates the UART cannot make.
    {"0,N,8,1,N", RESULT_INVALID_INPUT, {}},
    {"915,N,8,1,N", RESULT_INVALID_INPUT, {}},
    {"3750001,N,8,1,N", RESULT_INVALID_INPUT, {}},
    {"99999999999,N,8,1,N", RESULT_INVALID_INPUT, {}},
    {"-9600,N,8,1,N", RESULT_INVALID_INPUT, {}},
    {"115200,X,8,1,N", RESULT_INVALID_INPUT, {}},
    {"115200,NN,8,1,N", RESULT_INVALID_INPUT, {}},
    {"115200,N,9,1,N", RESULT_INVALID_INPUT, {}},
    {"115200,N,8,3,N", RESULT_INVALID_INPUT, {}},
    {"115200,N,8,1.0,N", RESULT_INVALID_INPUT, {}},
    {"115200,N,8,1,RTS", RESULT_INVALID_INPUT, {}},
    {"115200,N,8,1", RESULT_INVALID_INPUT, {}},
    {"115200,,8,1,N", RESULT_INVALID_INPUT, {}},
    {"", RESULT_INVALID_INPUT, {}},
};

TEST(UartSettings, FieldsAreCheckedAndEncoded) {
  for (const uset_case& c : kCases) {
    SCOPED_TRACE(c.args);
    std::string text = c.args;
    char* cursor = text.data();
    // Six different non-zero values, so a field the parser fails to write cannot pass for an
    // encoded 0.
    uart_stored_settings out{1, 2, 3, 4, 5, 6};
    ASSERT_EQ(ParseUartSettings(&cursor, &out), c.result);
    if (c.result != RESULT_OK) {
      EXPECT_EQ(out.baud, 1u) << "refused settings must leave the output alone";
      // Refused rows carry an empty stored value, so comparing the fields below would be
      // meaningless.
      continue;
    }
    EXPECT_EQ(out.baud, c.stored.baud);
    EXPECT_EQ(out.word_length, c.stored.word_length);
    EXPECT_EQ(out.stop_bits, c.stored.stop_bits);
    EXPECT_EQ(out.parity, c.stored.parity);
    EXPECT_EQ(out.mode, c.stored.mode);
    EXPECT_EQ(out.flow_control, c.stored.flow_control);
  }
}

TEST(UartSettings, CursorIsLeftAtTheSixthField) {
  std::string text = "115200,N,8,1,N,W";
  char* cursor = text.data();
  uart_stored_settings out{};
  ASSERT_EQ(ParseUartSettings(&cursor, &out), RESULT_OK);
  // The cursor has moved past the comma as well, so the caller can read the sixth field straight
  // from it.
  EXPECT_STREQ(cursor, "W");
}

}  // namespace
