// The stored record an AP-mode launch writes, per customer variant, read by
// byte offset.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "firmware/app/ap_mode_launch.h"
#include "tests/firmware/config/braxvelin_launch_golden.h"
#include "tests/firmware/config/record_bytes.h"

namespace {
using namespace record_test;

constexpr uint8_t kMac[6] = {0x02, 0x11, 0x22, 0xAA, 0xBB, 0xCC};

// Every byte is preset to 0xEE so that a field the launch leaves alone can be told from one it
// sets to zero. The record is returned as raw bytes, which lets the tests read it by offset.
bytes Launch(const char* customer_name) {
  app_config_record record;
  std::memset(&record, 0xEE, sizeof record);
  char customer[20] = {};
  // At most 19 characters are copied into the zeroed array, so the last byte stays a terminator.
  std::strncpy(customer, customer_name, sizeof customer - 1);
  BuildApModeLaunchRecord(record, customer, kMac);
  return bytes(reinterpret_cast<uint8_t*>(&record), reinterpret_cast<uint8_t*>(&record) + sizeof record);
}

// Reads up to the first zero byte, so it suits only fields that the launch terminates; otherwise
// it would run on into the fields behind.
std::string Text(const bytes& b, size_t offset) { return std::string(reinterpret_cast<const char*>(&b[offset])); }

TEST(ApModeLaunch, SoftApNameIsTheCustomersPrefixAndTheMac) {
  // The MAC follows the prefix as upper-case hex without separators: 02 11 22 AA BB CC becomes
  // 021122AABBCC. A name with no prefix of its own, such as "unknown", gets the Ravio800 one.
  const struct {
    const char* customer;
    const char* ssid;
  } cases[] = {
      {"OSTREL", "Ravio800_AP_021122AABBCC"},  {"KELDRIM", "Ravio800_AP_021122AABBCC"},
      {"unknown", "Ravio800_AP_021122AABBCC"}, {"VANTO", "R_AP_021122AABBCC"},
      {"TALMORE", "Pylox_021122AABBCC"},       {"BRAXVELIN", "KORDA_PRT_021122AABBCC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(Launch(c.customer), app::ap_ssid), c.ssid) << c.customer;
  }
}

TEST(ApModeLaunch, DefaultVariantsGetTheSoftApAndAnOpenServerSocket) {
  const bytes b = Launch("OSTREL");
  EXPECT_EQ(get_u8(b, app::wifi_mode), 1);
  EXPECT_EQ(get_u8(b, app::dhcp), 0);
  EXPECT_EQ(get_u32(b, app::ap_security), 0x00400006u);
  EXPECT_EQ(get_u8(b, app::ap_key_length), sizeof(RAVIO_LAUNCH_PASSPHRASE) - 1);
  // Compares the whole 64-byte field, so 0xEE left behind the passphrase would fail; sizeof counts
  // the terminator, hence the - 1.
  EXPECT_EQ(get_chars(b, app::ap_key, 64),
            std::string(RAVIO_LAUNCH_PASSPHRASE) + std::string(64 - (sizeof(RAVIO_LAUNCH_PASSPHRASE) - 1), '\0'));
  EXPECT_EQ(Text(b, app::ip_address), "192.168.12.1");
  EXPECT_EQ(Text(b, app::gateway), "192.168.12.1");
  EXPECT_EQ(Text(b, app::subnet_mask), "255.255.255.0");
  EXPECT_EQ(Text(b, app::scon_open_type), "O");
  EXPECT_EQ(Text(b, app::scon_socket_type), "TSN");
  EXPECT_EQ(Text(b, app::scon_remote_ip), "");
  EXPECT_EQ(get_u8(b, app::scon_data_mode), 1);
  EXPECT_EQ(get_u16(b, app::scon_local_port), 5000);
  EXPECT_EQ(get_u16(b, app::scon_remote_port), 0);
  EXPECT_EQ(get_u8(b, app::ap_mode_followup), 1);
  // What only BRAXVELIN changes stays.
  EXPECT_EQ(get_u8(b, app::message_level), 0xEE);
  // Four untouched 0xEE bytes read as one 32-bit value.
  EXPECT_EQ(get_u32(b, app::uart_baud), 0xEEEEEEEEu);
  EXPECT_EQ(get_u8(b, app::sform_flags), 0xEE);
  EXPECT_EQ(get_u8(b, app::ap_channel), 0xEE);
}

TEST(ApModeLaunch, BraxvelinAlsoGetsItsStoredSocketHostLinkAndFraming) {
  const bytes b = Launch("BRAXVELIN");
  EXPECT_EQ(get_u8(b, app::wifi_mode), 1);
  EXPECT_EQ(get_u8(b, app::ap_mode_followup), 1);
  ExpectBraxvelinLaunchSocketHostLinkAndFraming(b);
}

}  // namespace
