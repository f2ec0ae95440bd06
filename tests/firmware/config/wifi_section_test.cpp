// The Wi-Fi section rebuilt from the record: the bytes the record owns land at
// their offsets, every other byte keeps its stored value, and no length taken
// from the record reaches past its field.
#include <gtest/gtest.h>

#include <cstring>

#include "firmware/config/config_record.h"
#include "firmware/config/wifi_config_section.h"
#include "tests/firmware/config/record_bytes.h"

namespace {
using namespace record_test;

// Rebuilds a Wi-Fi section from a record and checks it byte by byte. record_with lays out a record
// image from plain values, and rebuild prefills a section with this byte before
// FillWifiSectionFromRecord runs over it. A byte that still holds 0x5A was therefore left alone,
// and a zero was really written. The tests cover ordinary values, empty ones, the longest ones and
// lengths that exceed their fields.
constexpr uint8_t kStoredByte = 0x5A;

// Key lengths are kept apart from the key texts so that a test can make them disagree, such as 64
// characters with a length of 200.
struct station_and_ap {
  std::string sta_ssid, sta_bssid;
  uint32_t sta_security;
  uint8_t sta_channel;
  std::string sta_key;
  uint8_t sta_key_length;
  std::string ap_ssid;
  uint32_t ap_security;
  uint8_t ap_channel;
  std::string ap_key;
  uint8_t ap_key_length;
  std::string country;
};

bytes record_with(const station_and_ap& s) {
  // Unset bytes get 0xEE, unlike the section's 0x5A, so a copy that reads past a text's end can be
  // told from a byte left alone.
  bytes image(app::size, 0xEE);
  // A 33-character SSID fills the field and is left without a NUL, as in a damaged record.
  put_text(image, app::sta_ssid, s.sta_ssid, s.sta_ssid.size() < 33);
  put_text(image, app::sta_bssid, s.sta_bssid);
  put_u32(image, app::sta_security, s.sta_security);
  put_u8(image, app::sta_channel, s.sta_channel);
  // A key of 64 characters likewise fills its field, and the length byte alone marks its end.
  put_text(image, app::sta_key, s.sta_key, s.sta_key.size() < 64);
  put_u8(image, app::sta_key_length, s.sta_key_length);
  put_text(image, app::ap_ssid, s.ap_ssid, s.ap_ssid.size() < 33);
  put_u32(image, app::ap_security, s.ap_security);
  put_u8(image, app::ap_channel, s.ap_channel);
  put_text(image, app::ap_key, s.ap_key, s.ap_key.size() < 64);
  put_u8(image, app::ap_key_length, s.ap_key_length);
  put_text(image, app::country, s.country);
  const uint8_t mac[6] = {0x02, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
  for (size_t i = 0; i < 6; ++i) put_u8(image, app::mac_address + i, mac[i]);
  return image;
}

bytes rebuild(const bytes& record_image) {
  app_config_record record;
  std::memcpy(&record, record_image.data(), sizeof(record));
  wifi_config_section section;
  // Must come before the fill, which writes into the existing section and keeps the rest.
  std::memset(&section, kStoredByte, sizeof(section));
  FillWifiSectionFromRecord(record, section);
  bytes out(wifi::size);
  std::memcpy(out.data(), &section, sizeof(section));
  return out;
}

void expect_same(const bytes& actual, const bytes& expected) {
  // Ends this helper on a size mismatch, so the loop cannot index past the shorter vector.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t offset = 0; offset < expected.size(); ++offset) {
    EXPECT_EQ(actual[offset], expected[offset]) << "section offset " << offset;
  }
}

TEST(WifiSectionRebuild, WritesOnlyTheRecordsBytes) {
  const station_and_ap s{"HomeNet", "02:1a:2B:3c:4d:5e", 0x400004, 11,  "secretkey1", 10, "SoftAPName", 0x400006,
                         3,         "apkey9999",         9,        "KR"};
  bytes expected(wifi::size, kStoredByte);
  put_u8(expected, wifi::sta_ssid_length, 7);
  // No NUL is expected: the byte behind the seven characters, at offset 9, must still be 0x5A.
  put_text(expected, wifi::sta_ssid, "HomeNet", false);
  // The record holds the BSSID as text and the section as six raw bytes; "1a" and "2B" show that
  // either letter case is read.
  const uint8_t bssid[6] = {0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  for (size_t i = 0; i < 6; ++i) put_u8(expected, wifi::sta_bssid + i, bssid[i]);
  put_u32(expected, wifi::sta_security, 0x400004);
  put_u8(expected, wifi::sta_channel, 11);
  put_u8(expected, wifi::sta_key_length, 10);
  put_text(expected, wifi::sta_key, "secretkey1", false);
  put_u8(expected, wifi::ap_ssid_length, 10);
  put_text(expected, wifi::ap_ssid, "SoftAPName", false);
  put_u32(expected, wifi::ap_security, 0x400006);
  put_u8(expected, wifi::ap_channel, 3);
  put_u8(expected, wifi::ap_key_length, 9);
  put_text(expected, wifi::ap_key, "apkey9999", false);
  // K and R, then two zero bytes.
  put_u8(expected, wifi::country, 'K');
  put_u8(expected, wifi::country + 1, 'R');
  put_u8(expected, wifi::country + 2, 0);
  put_u8(expected, wifi::country + 3, 0);
  const uint8_t mac[6] = {0x02, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
  for (size_t i = 0; i < 6; ++i) put_u8(expected, wifi::mac_address + i, mac[i]);

  expect_same(rebuild(record_with(s)), expected);
}

TEST(WifiSectionRebuild, EmptyBssidAndShortCountryGiveZeros) {
  const station_and_ap s{"x", "", 0, 1, "", 0, "y", 0, 1, "", 0, "K"};
  const bytes section = rebuild(record_with(s));
  // An empty BSSID is written as zeros, so an old stored address does not survive.
  EXPECT_EQ(get_chars(section, wifi::sta_bssid, 6), std::string(6, '\0'));
  // The record's country bytes are 'K', NUL and 0xEE. Reading all four section bytes as one
  // integer proves that nothing behind the NUL was copied and the rest was zeroed.
  EXPECT_EQ(get_u32(section, wifi::country), static_cast<uint32_t>('K'));
  // Keys of length 0 copy nothing.
  EXPECT_EQ(get_u8(section, wifi::sta_key), kStoredByte);
  EXPECT_EQ(get_u8(section, wifi::ap_key), kStoredByte);
}

TEST(WifiSectionRebuild, LongestFieldsAreCopiedWhole) {
  const std::string ssid32(32, 'S'), key64(64, 'k');
  // These are the limits that fit: 32 characters plus a NUL in the record's 33 bytes, and 64 key
  // characters with no NUL.
  const station_and_ap s{ssid32, "", 0x400006, 6, key64, 64, ssid32, 0x400006, 1, key64, 64, "AU"};
  const bytes section = rebuild(record_with(s));
  EXPECT_EQ(get_u8(section, wifi::sta_ssid_length), 32);
  EXPECT_EQ(get_chars(section, wifi::sta_ssid, 32), ssid32);
  EXPECT_EQ(get_u8(section, wifi::sta_key_length), 64);
  // The key ends at 58 + 64 = 122, right where stored_ap_2 begins.
  EXPECT_EQ(get_chars(section, wifi::sta_key, 64), key64);
  EXPECT_EQ(get_u8(section, wifi::ap_ssid_length), 32);
  EXPECT_EQ(get_chars(section, wifi::ap_key, 64), key64);
}

TEST(WifiSectionRebuild, DamagedLengthsNeverRunPastTheirFields) {
  // SSIDs with no NUL in all 33 bytes and key lengths far beyond 64.
  const std::string ssid33(33, 'L'), key64(64, 'k');
  // Both lengths fit in the record's byte but exceed the key field, so they must be cut to 64 for
  // the copy and for the stored length.
  const station_and_ap s{ssid33, "", 0x400006, 6, key64, 200, ssid33, 0x400006, 1, key64, 255, "AU"};
  const bytes section = rebuild(record_with(s));
  EXPECT_EQ(get_u8(section, wifi::sta_ssid_length), 32);
  EXPECT_EQ(get_chars(section, wifi::sta_ssid, 32), std::string(32, 'L'));
  // A 33rd 'L' would land at offset 34, the first BSSID byte, which must hold the zero of the
  // empty BSSID.
  EXPECT_EQ(get_u8(section, wifi::sta_bssid), 0);
  EXPECT_EQ(get_u8(section, wifi::sta_key_length), 64);
  EXPECT_EQ(get_u8(section, wifi::ap_ssid_length), 32);
  EXPECT_EQ(get_u8(section, wifi::ap_key_length), 64);
  // The stored access points behind the first and the bytes behind the
  // soft-AP key keep their stored values.
  EXPECT_EQ(get_chars(section, wifi::stored_ap_2, 484), std::string(484, static_cast<char>(kStoredByte)));
  // The key ends at 645 + 64 = 709, and 111 bytes more reach country at 820. An uncut length of
  // 255 would run to 900, beyond the section's 830 bytes.
  EXPECT_EQ(get_chars(section, wifi::ap_key + 64, 111), std::string(111, static_cast<char>(kStoredByte)));
}

}  // namespace
