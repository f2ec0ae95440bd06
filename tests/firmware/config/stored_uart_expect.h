// The host-link settings as the record stores them, and one check of all six
// fields, for the tests that follow a setting, a reset or a launch into the
// store.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/firmware/config/record_bytes.h"

struct stored_uart {
  uint32_t baud;
  uint16_t word_length;
  uint16_t stop_bits;
  uint16_t parity;
  uint16_t mode;
  uint16_t flow_control;
};

inline void ExpectStoredUart(const record_test::bytes& app_section, const stored_uart& expected) {
  using namespace record_test;
  EXPECT_EQ(get_u32(app_section, app::uart_baud), expected.baud);
  EXPECT_EQ(get_u16(app_section, app::uart_word_length), expected.word_length);
  EXPECT_EQ(get_u16(app_section, app::uart_stop_bits), expected.stop_bits);
  EXPECT_EQ(get_u16(app_section, app::uart_parity), expected.parity);
  EXPECT_EQ(get_u16(app_section, app::uart_mode), expected.mode);
  EXPECT_EQ(get_u16(app_section, app::uart_flow_control), expected.flow_control);
}
