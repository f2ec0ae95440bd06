// Received WPS credentials as the stored access point and the station
// settings, read by byte offset; credentials that declare more than the
// fields hold change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "firmware/wifi/wps.h"
#include "tests/firmware/config/record_bytes.h"

namespace {
using namespace record_test;

// Offsets inside one stored access point of the Wi-Fi section.
constexpr size_t kApSsidLength = wifi::sta_ssid_length - 1, kApSsid = wifi::sta_ssid - 1,
                 kApBssid = wifi::sta_bssid - 1, kApSecurity = wifi::sta_security - 1,
                 kApChannel = wifi::sta_channel - 1, kApKeyLength = wifi::sta_key_length - 1,
                 kApKey = wifi::sta_key - 1;

// The copies stop at the field sizes, 32 and 64 bytes, while the key length is stored exactly as
// declared. A test can therefore claim 65 or 1000 key bytes without writing past the passphrase
// field.
wps_credential Credential(const std::string& ssid, uint32_t security, const std::string& key,
                          uint16_t declared_key_length) {
  wps_credential c{};
  c.ssid.length = static_cast<uint8_t>(ssid.size());
  std::memcpy(c.ssid.value, ssid.data(), std::min<size_t>(ssid.size(), 32));
  c.security = security;
  std::memcpy(c.passphrase, key.data(), std::min<size_t>(key.size(), 64));
  c.passphrase_length = declared_key_length;
  return c;
}

// Holds the result and a byte image of each whole target, so a test can check any offset,
// including fields that should have been left alone.
struct Applied {
  int result;
  bytes ap, record;
};

// Both targets start full of stale bytes.
Applied Apply(const wps_credential& credential) {
  wifi_stored_ap ap;
  app_config_record record;
  // No test expects 0xEE to be written, so a byte that still holds it was left untouched, and a
  // zero found later must have been put there by the call.
  std::memset(&ap, 0xEE, sizeof ap);
  std::memset(&record, 0xEE, sizeof record);
  Applied out;
  out.result = ApplyWpsCredential(credential, &ap, &record);
  out.ap.assign(reinterpret_cast<uint8_t*>(&ap), reinterpret_cast<uint8_t*>(&ap) + sizeof ap);
  out.record.assign(reinterpret_cast<uint8_t*>(&record), reinterpret_cast<uint8_t*>(&record) + sizeof record);
  return out;
}

TEST(WpsCredential, BecomesTheStoredAccessPointAndTheStationSettings) {
  const Applied a = Apply(Credential("Office", 0x00400004, "office-passphrase", 17));
  ASSERT_EQ(a.result, 0);
  EXPECT_EQ(get_u8(a.ap, kApSsidLength), 6);
  EXPECT_EQ(get_chars(a.ap, kApSsid, 6), "Office");
  // This is the byte right after the six letters of "Office"; it held 0xEE before, so the zero
  // shows that the rest of the field is not left stale here.
  EXPECT_EQ(get_u8(a.ap, kApSsid + 6), 0);
  // The access point of the new network is unknown: BSSID and channel zero.
  EXPECT_EQ(get_chars(a.ap, kApBssid, 6), std::string(6, '\0'));
  EXPECT_EQ(get_u8(a.ap, kApChannel), 0);
  EXPECT_EQ(get_u32(a.ap, kApSecurity), 0x00400004u);
  EXPECT_EQ(get_u8(a.ap, kApKeyLength), 17);
  EXPECT_EQ(get_chars(a.ap, kApKey, 17), "office-passphrase");

  // Seven characters are compared to take in the terminator: the station settings hold the name as
  // ended text. The explicit length is needed because a string built from the bare literal would
  // stop at the zero.
  EXPECT_EQ(get_chars(a.record, app::sta_ssid, 7), std::string("Office\0", 7));
  EXPECT_EQ(get_chars(a.record, app::sta_key, 18), std::string("office-passphrase\0", 18));
  EXPECT_EQ(get_u8(a.record, app::sta_key_length), 17);
  EXPECT_EQ(get_u32(a.record, app::sta_security), 0x00400004u);
  // Zero has to be written here too, since the record started as 0xEE; the same goes for the BSSID
  // and channel below.
  EXPECT_EQ(get_u8(a.record, app::wifi_mode), 0);
  EXPECT_EQ(get_u8(a.record, app::sta_bssid), 0);
  EXPECT_EQ(get_u8(a.record, app::sta_channel), 0);
  // Fields WPS does not own keep their bytes.
  EXPECT_EQ(get_u8(a.record, app::dhcp), 0xEE);
}

TEST(WpsCredential, AFullLengthKeyFillsTheFieldWithoutATerminator) {
  // 64 is the longest key accepted; 65 is refused in the next test. With every byte of the field
  // in use, a reader has to go by the stored length and cannot look for a zero.
  const std::string psk(64, 'a');
  const Applied a = Apply(Credential("Net", 0x00400004, psk, 64));
  ASSERT_EQ(a.result, 0);
  EXPECT_EQ(get_chars(a.record, app::sta_key, 64), psk);
  EXPECT_EQ(get_u8(a.record, app::sta_key_length), 64);
  EXPECT_EQ(get_chars(a.ap, kApKey, 64), psk);
}

TEST(WpsCredential, TooLongOrEmptyCredentialsAreRefusedAndChangeNothing) {
  struct refused_case {
    const char* what;
    wps_credential credential;
  };
  wps_credential long_ssid = Credential(std::string(32, 's'), 0x00400004, "passphrase", 10);
  // The helper gets 32 bytes, which just fill the field, and then only the declared length is
  // raised to 33, one past the limit. The refusal must come from the length, not from the content.
  long_ssid.ssid.length = 33;
  const refused_case cases[] = {
      {"empty SSID", Credential("", 0x00400004, "passphrase", 10)},
      {"SSID of 33", long_ssid},
      {"key of 65", Credential("Net", 0x00400004, std::string(64, 'k'), 65)},
      {"key of 1000", Credential("Net", 0x00400004, std::string(64, 'k'), 1000)},
  };
  for (const refused_case& c : cases) {
    // Adds the case's name to a failure message, as all cases share the same checks.
    SCOPED_TRACE(c.what);
    const Applied a = Apply(c.credential);
    EXPECT_EQ(a.result, WPS_JOIN_CREDENTIAL_REFUSED);
    // Comparing whole images catches a target that was partly filled before the refusal. Vector
    // equality also compares lengths, so the next check fails as well if the record's size differs
    // from app::size.
    EXPECT_EQ(a.ap, bytes(sizeof(wifi_stored_ap), 0xEE));
    EXPECT_EQ(a.record, bytes(app::size, 0xEE));
  }
}

}  // namespace
