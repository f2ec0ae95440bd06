// The factory defaults of every customer variant, checked byte by byte against
// the stored layout: every byte the defaults do not own must keep its value.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "firmware/config/config_record.h"
#include "firmware/config/factory_defaults.h"
#include "firmware/web/web_resources.h"
#include "tests/firmware/config/record_bytes.h"
#include "tests/firmware/config/variant_golden.h"

namespace {
using namespace record_test;

constexpr uint8_t kOldByte = 0xA5;  // what the record held before the reset
// The secrets are build settings: a product build may hold its own.
constexpr char kPassphrase[] = RAVIO_DEFAULT_PASSPHRASE;
constexpr char kWebLogin[] = RAVIO_DEFAULT_WEB_LOGIN;

// The factory values the documents give, where the module uses them: the
// factory defaults and the WPS page the web site serves. A product build
// with its own secrets is told so by the build and is not held to them.
TEST(BuildSettings, HoldTheDocumentedDefaults) {
  if (!RAVIO_FACTORY_BUILD_SETTINGS) GTEST_SKIP() << "built with settings of its own";
  // A zeroed record has an empty customer name, so these are the defaults of the default variant.
  app_config_record record{};
  ApplyFactoryDefaults(record);
  // Keys are read by their stored length, the logins below up to their NUL. strnlen stops at the
  // end of the field should the NUL be missing.
  EXPECT_EQ(std::string(record.sta_key, record.sta_key_length), "40872916");
  EXPECT_EQ(std::string(record.ap_key, record.ap_key_length), "40872916");
  EXPECT_EQ(std::string(record.web_user, strnlen(record.web_user, sizeof record.web_user)), "pqzet");
  EXPECT_EQ(std::string(record.web_password, strnlen(record.web_password, sizeof record.web_password)), "pqzet");
  const WebResource* const page = FindWebResource("/s2web/wps_pin.html");
  ASSERT_NE(page, nullptr);
  const std::string text(reinterpret_cast<const char*>(page->data), page->size);
  // The page must carry the PIN in its script and hold no placeholder any more. The second check
  // catches a placeholder left elsewhere on the page, which the first would not notice.
  EXPECT_NE(text.find("var DEFAULT_PIN = \"29186051\";"), std::string::npos);
  EXPECT_EQ(text.find("@RAVIO_WEB_WPS_PIN@"), std::string::npos);
  EXPECT_STREQ(kPassphrase, "40872916");
  EXPECT_STREQ(RAVIO_LAUNCH_PASSPHRASE, "406813572");
  EXPECT_STREQ(kWebLogin, "pqzet");
  EXPECT_STREQ(RAVIO_DEFAULT_WPS_PIN, "47193857");
  EXPECT_STREQ(RAVIO_P2P_WPS_PIN, "47193857");
  EXPECT_STREQ(RAVIO_WEB_WPS_PIN, "29186051");
}

// Runs the defaults on a raw image by copying it into the struct and back, so bytes that the
// defaults do not touch come out as they went in. The copies rely on the struct being exactly
// app::size bytes long.
bytes apply_defaults(const bytes& before) {
  app_config_record record;
  std::memcpy(&record, before.data(), sizeof(record));
  ApplyFactoryDefaults(record);
  bytes after(app::size);
  std::memcpy(after.data(), &record, sizeof(record));
  return after;
}

// Names are compared exactly: these are all the default variant.
const variant_golden kUnnamedVariants[] = {
    {"vanto", 115200, 0, "1111111", {}, 0, 0, 0, 0, {}, "", false},
    {"KELDRIM ", 115200, 0, "1111111", {}, 0, 0, 0, 0, {}, "", false},
    {"XXX-KELDRIM", 115200, 0, "1111111", {}, 0, 0, 0, 0, {}, "", false},
    {"", 115200, 0, "1111111", {}, 0, 0, 0, 0, {}, "", false},
    {nullptr, 115200, 0, "1111111", {}, 0, 0, 0, 0, {}, "", false},
};

// Each row of the variant tables becomes a test of its own. A row holds the customer name put into
// the record and the values in which variants can differ; what they share is written out in the
// test.
class FactoryDefaultsByVariant : public ::testing::TestWithParam<variant_golden> {};

TEST_P(FactoryDefaultsByVariant, WritesTheTabledBytesAndKeepsEveryOther) {
  const variant_golden& v = GetParam();
  bytes before(app::size, kOldByte);
  // A null name leaves the customer field full of 0xA5, with no NUL in it. That is a different
  // input from the empty name, but it must lead to the same defaults.
  if (v.customer != nullptr) put_text(before, app::customer, v.customer);

  // Starting from a copy of the old bytes makes each line below a claim that the defaults own
  // those bytes. Anything not listed, the customer name included, must come out unchanged. A new
  // default therefore needs a line here, or the comparison fails at its offset.
  bytes expected = before;
  put_text(expected, app::version, "1.0.4.9");
  put_u32(expected, app::uart_baud, v.baud);
  put_u16(expected, app::uart_word_length, 0);
  put_u16(expected, app::uart_stop_bits, 0);
  put_u16(expected, app::uart_parity, 0);
  put_u16(expected, app::uart_mode, 12);
  put_u16(expected, app::uart_flow_control, v.flow_control);
  put_u8(expected, app::message_level, 2);
  put_u8(expected, app::echo, 1);
  put_u8(expected, app::host_interface_mode, 0);
  put_u8(expected, app::spi_mode, 9);
  put_text(expected, app::sta_ssid, "RavioAP");
  // Just the first byte is expected to change: an empty text is a single 0, and the rest of the
  // field keeps its old 0xA5. The same holds for the remote IP further down.
  put_u8(expected, app::sta_bssid, 0);
  put_u8(expected, app::sta_channel, 6);
  put_u8(expected, app::wifi_mode, 0);
  put_u32(expected, app::sta_security, 0x400006);
  put_text(expected, app::sta_key, kPassphrase);
  // Computed and not written as a number, because a product build may have a passphrase of another
  // length.
  put_u8(expected, app::sta_key_length, static_cast<uint8_t>(std::strlen(kPassphrase)));
  put_u8(expected, app::dhcp, 1);
  put_text(expected, app::ip_address, "192.168.12.101");
  put_text(expected, app::subnet_mask, "255.255.255.0");
  put_text(expected, app::gateway, "192.168.12.1");
  put_text(expected, app::country, "AU");
  put_text(expected, app::scon_open_type, "O");
  put_text(expected, app::scon_socket_type, "TSN");
  put_u8(expected, app::scon_remote_ip, 0);
  put_u16(expected, app::scon_remote_port, 0);
  put_u16(expected, app::scon_local_port, 5000);
  put_u8(expected, app::scon_data_mode, 1);
  put_text(expected, app::sform_flags, "111111111", false);
  put_text(expected, app::sform_chars, "{,}\r\n");
  put_u16(expected, app::escape_time, 1000);
  put_text(expected, app::ap_ssid, "RavioSoftAP");
  put_u8(expected, app::ap_channel, 1);
  put_u32(expected, app::ap_security, 0x400006);
  put_text(expected, app::ap_key, kPassphrase);
  put_u8(expected, app::ap_key_length, static_cast<uint8_t>(std::strlen(kPassphrase)));
  put_text(expected, app::webs_start_type, "M");
  const uint32_t pins[5] = {1, 5, 6, 7, 8};
  // Five slots of four words each, 80 bytes in all. For i = 1 the pin 5 goes to byte 20 of the
  // table. The fourth word must be cleared too, so it is listed although it is 0.
  for (size_t i = 0; i < 5; ++i) {
    put_u32(expected, app::gpio_slots + 16 * i, 1);
    put_u32(expected, app::gpio_slots + 16 * i + 4, pins[i]);
    put_u32(expected, app::gpio_slots + 16 * i + 8, 3);
    put_u32(expected, app::gpio_slots + 16 * i + 12, 0);
  }
  put_text(expected, app::web_user, kWebLogin);
  put_text(expected, app::web_password, kWebLogin);
  put_u8(expected, app::ap_mode_followup, 0);
  // Eight words in a row. The sixth and the eighth come from the variant, the other six are the
  // same for all.
  const uint32_t options[8] = {5000, 5000, 5, 100, 0, v.option6, 0, v.option8};
  for (size_t i = 0; i < 8; ++i) put_u32(expected, app::fsock_options + 4 * i, options[i]);
  // No value in the row means that the variant leaves the antenna byte alone, and the old 0xA5
  // must survive. That is not the same as a value of 0, which would have to be written.
  if (v.antenna) put_u8(expected, app::antenna, *v.antenna);
  put_u8(expected, app::webs_options, 1);
  put_u8(expected, app::webs_options + 1, 0);
  put_u8(expected, app::webs_options + 2, 0);
  put_u32(expected, app::wcheck_interval, 0);
  put_u8(expected, app::wcheck_count, 0);
  put_u8(expected, app::wcheck_threshold, 0);
  put_u8(expected, app::wcheck_action, 0);
  put_text(expected, app::web_menu_mask, v.menu_mask, false);
  put_u32(expected, app::rf_mode, 0);
  put_text(expected, app::event_format, "1111111111", false);
  put_u8(expected, app::event_delay, v.event_delay);
  put_u32(expected, app::resend_period, v.resend_period);
  put_text(expected, app::check_data, v.check_data);
  // Unlike the short texts above, this field is cleared over all 50 bytes, so old bytes behind the
  // text would be an error.
  put_fill(expected, app::domain_name, 50, 0);
  // As with the antenna, a row without this pair expects the four bytes to stay as they were.
  if (v.mext1) {
    put_u16(expected, app::mext1_values, v.mext1->first);
    put_u16(expected, app::mext1_values + 2, v.mext1->second);
  }

  bytes after = apply_defaults(before);
  if (v.service_domain) {
    // The host name is ours to choose: 18 characters, its NUL, zeros behind.
    const std::string domain = get_chars(after, app::domain_name, 50);
    EXPECT_EQ(std::strlen(domain.c_str()), 18u);
    EXPECT_NE(domain.find('.'), std::string::npos);
    put_text(expected, app::domain_name, domain.c_str());
  }
  // Compared byte by byte with EXPECT and not as whole images, so a failure lists each wrong
  // offset, ready to be looked up in the layout.
  for (size_t offset = 0; offset < app::size; ++offset) {
    EXPECT_EQ(after[offset], expected[offset]) << "offset 0x" << std::hex << offset;
  }
}

INSTANTIATE_TEST_SUITE_P(NamedVariants, FactoryDefaultsByVariant, ::testing::ValuesIn(kNamedVariants));
INSTANTIATE_TEST_SUITE_P(DefaultVariant, FactoryDefaultsByVariant, ::testing::ValuesIn(kUnnamedVariants));

// The second run gets the output of the first. It would differ if a default were worked out from a
// field that the reset itself changes, or if the customer name were lost on the way.
TEST(FactoryDefaults, SecondResetChangesNothing) {
  bytes before(app::size, kOldByte);
  put_text(before, app::customer, "DRENOA");
  const bytes once = apply_defaults(before);
  EXPECT_EQ(apply_defaults(once), once);
}

TEST(CustomerVariant, NamesMatchExactlyAndEverythingElseIsTheDefault) {
  // The flag is needed beside the variant because ostrel has two meanings: "OSTREL" is a known
  // name, while an unknown one also ends at ostrel as the default.
  struct name_case {
    const char* text;
    customer_variant variant;
    bool known;
  };
  // The near misses cover wrong case, one letter too few, one too many, no text at all, and a
  // valid name behind a prefix.
  const name_case cases[] = {
      {"OSTREL", customer_variant::ostrel, true},   {"BRAXVELIN", customer_variant::braxvelin, true},
      {"VANTO", customer_variant::vanto, true},     {"KELDRIM", customer_variant::keldrim, true},
      {"DRENOA", customer_variant::drenoa, true},   {"RUROVI", customer_variant::rurovi, true},
      {"TALMORE", customer_variant::talmore, true}, {"Vanto", customer_variant::ostrel, false},
      {"VANT", customer_variant::ostrel, false},    {"VANTOX", customer_variant::ostrel, false},
      {"", customer_variant::ostrel, false},        {"XXX-KELDRIM", customer_variant::ostrel, false},
  };
  for (const name_case& c : cases) {
    customer_variant parsed = customer_variant::ostrel;
    EXPECT_EQ(CustomerVariantFromName(c.text, &parsed), c.known) << c.text;
    // The array has the 20 bytes of the record's field. It starts as zeros and at most 19
    // characters are copied, so these names always end in a NUL.
    char field[20] = {};
    std::strncpy(field, c.text, sizeof(field) - 1);
    EXPECT_EQ(CustomerVariantOf(field), c.variant) << c.text;
  }
  // A field filled to its end with no NUL is read no further than the field.
  char full[20];
  // With all 20 bytes set, a search for the NUL without a limit would run past the array.
  std::memset(full, 'K', sizeof(full));
  EXPECT_EQ(CustomerVariantOf(full), customer_variant::ostrel);
}

}  // namespace
