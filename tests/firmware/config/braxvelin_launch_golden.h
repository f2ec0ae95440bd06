// What an AP-mode launch stores for BRAXVELIN beyond the soft AP every variant
// gets: a stored server socket in command mode, a faster host link and its
// own framing, typed from the product's tables. Shared by the launch's unit
// test and its end-to-end test, so both hold the module to the same values.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "tests/firmware/config/record_bytes.h"
#include "tests/firmware/config/stored_uart_expect.h"

inline void ExpectBraxvelinLaunchSocketHostLinkAndFraming(const record_test::bytes& stored) {
  using namespace record_test;
  const auto text = [&stored](size_t offset, size_t field_size) {
    const std::string chars = get_chars(stored, offset, field_size);
    return chars.substr(0, chars.find('\0'));
  };
  EXPECT_EQ(text(app::scon_open_type, 3), "S");
  EXPECT_EQ(text(app::scon_socket_type, 4), "TSN");
  EXPECT_EQ(get_u8(stored, app::scon_data_mode), 0);
  EXPECT_EQ(get_u16(stored, app::scon_local_port), 5000);
  EXPECT_EQ(get_u8(stored, app::message_level), 2);
  EXPECT_EQ(get_chars(stored, app::sform_flags, 9), "110001110");
  EXPECT_EQ(get_chars(stored, app::sform_chars, 6), std::string("{;}\0\n\0", 6));
  ExpectStoredUart(stored,
                   {.baud = 460800, .word_length = 0, .stop_bits = 0, .parity = 0, .mode = 12, .flow_control = 0x300});
}
