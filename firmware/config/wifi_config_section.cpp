/*
 * Carries the record's station, soft AP, country and MAC settings into the binary Wi-Fi section
 * and writes that section to the store. A save from the record reads the stored section,
 * overwrites the record's part and writes the whole back. The span and single-entry writers skip
 * this rebuild, so what they put into bytes the record owns lasts only until the next save from
 * the record.
 */
#include "firmware/config/wifi_config_section.h"

#include <algorithm>
#include <cstring>

#include "firmware/base/parsers.h"
#include "platform/bootloader/bootloader_api.h"

// The section is read and written as raw bytes, so the structs must have exactly the sizes the
// store uses.
static_assert(sizeof(wifi_config_section) == DCT_WIFI_SECTION_SIZE);
static_assert(sizeof(wifi_stored_ap) == DCT_STORED_AP_SIZE);

namespace {

// SSID length as the radio takes it: the characters before the NUL, never
// more than the 32 the section holds.
template <size_t N>
uint8_t ssid_length_of(const char (&ssid)[N]) {
  return static_cast<uint8_t>(std::min<size_t>(ConfigTextLength(ssid, N), 32));
}

// A key goes by its stored length, not by a NUL; the array is passed only so that its size can cap
// that length.
template <size_t N>
uint8_t key_length_of(uint8_t stored_length, const char (&)[N]) {
  return static_cast<uint8_t>(std::min<size_t>(stored_length, N));
}

}  // namespace

void FillWifiSectionFromRecord(const app_config_record& r, wifi_config_section& section) {
  wifi_stored_ap& station = section.stored_aps[0];
  station.ssid_length = ssid_length_of(r.sta_ssid);
  // Only the new characters are written, so ssid_length alone tells where the name ends: "Lab"
  // over "Workshop" leaves "Labkshop" with length 3.
  std::memcpy(station.ssid, r.sta_ssid, station.ssid_length);
  // The parser reads up to a NUL; hand it a copy that surely has one.
  char bssid_text[sizeof(r.sta_bssid) + 1] = {};
  std::memcpy(bssid_text, r.sta_bssid, ConfigTextLength(r.sta_bssid, sizeof(r.sta_bssid)));
  uint8_t bssid[6] = {};
  // An empty text skips the parser and leaves the six bytes zero.
  if (bssid_text[0] != '\0') MacTextToBytes(bssid, bssid_text);
  std::memcpy(station.bssid, bssid, sizeof(bssid));
  station.security = r.sta_security;
  station.channel = r.sta_channel;
  station.key_length = key_length_of(r.sta_key_length, r.sta_key);
  std::memcpy(station.key, r.sta_key, station.key_length);

  wifi_own_ap& soft_ap = section.soft_ap;
  soft_ap.ssid_length = ssid_length_of(r.ap_ssid);
  std::memcpy(soft_ap.ssid, r.ap_ssid, soft_ap.ssid_length);
  soft_ap.security = r.ap_security;
  soft_ap.channel = r.ap_channel;
  soft_ap.key_length = key_length_of(r.ap_key_length, r.ap_key);
  std::memcpy(soft_ap.key, r.ap_key, soft_ap.key_length);

  // Two country characters; a shorter text leaves the missing ones zero.
  const size_t country_length = ConfigTextLength(r.country, 2);
  // The first character goes into the low byte: "US" (0x55, 0x53) gives 0x5355.
  uint32_t country_code = 0;
  if (country_length > 0) country_code |= static_cast<uint8_t>(r.country[0]);
  if (country_length > 1) country_code |= static_cast<uint32_t>(static_cast<uint8_t>(r.country[1])) << 8;
  section.country_code = country_code;

  std::memcpy(section.mac_address, r.mac_address, sizeof(section.mac_address));
}

int SaveWifiConfig() {
  app_config_record snapshot;
  {
    // The lock covers only the copy, so other threads can use the record while the store is read
    // and written.
    record_guard guard;
    snapshot = g_app_config;
  }
  return SaveWifiRecord(snapshot);
}

int SaveWifiRecord(const app_config_record& record) {
  wifi_config_section section;
  // Without the stored bytes, a rebuild would wipe the other access points.
  if (dct_read_wifi_config_section(&section) != 0) return CONFIG_STORE_FAILED;
  FillWifiSectionFromRecord(record, section);
  return SaveWifiSection(section);
}

int SaveWifiSection(const wifi_config_section& section) {
  if (wiced_dct_write_wifi_config_section(&section, sizeof(section)) != 0) return CONFIG_STORE_FAILED;
  return CONFIG_STORE_OK;
}

int SaveWifiSectionSpan(uint32_t offset, const void* bytes, uint32_t length) {
  if (bootloader_write_wifi_section(offset, bytes, length) != 0) return CONFIG_STORE_FAILED;
  return CONFIG_STORE_OK;
}

int SaveStoredAp(uint32_t index, const wifi_stored_ap& entry) {
  if (bootloader_write_stored_ap(index, &entry) != 0) return CONFIG_STORE_FAILED;
  return CONFIG_STORE_OK;
}
