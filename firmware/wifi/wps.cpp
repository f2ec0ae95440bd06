/*
 * Turns the enrollee's outcome into stored station settings. WpsJoin runs the enrollee, reads the
 * application record from the store, has ApplyWpsCredential fill that record and a blank Wi-Fi
 * section from the same credential, then saves both and reloads the configuration in RAM. Both
 * copies are complete before the first write, so refused credentials leave the store as it was.
 */
#include "firmware/wifi/wps.h"

#include <cstddef>
#include <cstring>
#include <memory>

#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/base/system_monitor.h"
#include "platform/bootloader/bootloader_api.h"
#include "platform/radio/radio_wifi.h"

const wps_device_info wps_device_details = {
    0x00070001, "BCMUSI11", "Rorozodi", "BCMUSI11", "2.0", "1408248", 0x228c,
};

namespace {

// WpsJoin writes the configured mark and the whole first stored access point.
constexpr uint32_t WPS_WIFI_SECTION_BYTES = offsetof(wifi_config_section, stored_aps) + sizeof(wifi_stored_ap);
// Pins the stored layout: a member added or resized before the end of the first access point stops
// the build here.
static_assert(WPS_WIFI_SECTION_BYTES == 122);

}  // namespace

int ApplyWpsCredential(const wps_credential& credential, wifi_stored_ap* stored_ap, app_config_record* record) {
  // The access point declares the lengths; only what fits the fields is taken.
  const uint8_t ssid_length = credential.ssid.length;
  // Kept at 16 bits until the check is done: a length of 300 cast to uint8_t first would become 44
  // and pass.
  const uint16_t key_length = credential.passphrase_length;
  if (ssid_length == 0 || ssid_length > sizeof stored_ap->ssid || key_length > sizeof stored_ap->key) {
    return WPS_JOIN_CREDENTIAL_REFUSED;
  }
  std::memset(stored_ap, 0, sizeof *stored_ap);
  stored_ap->ssid_length = ssid_length;
  std::memcpy(stored_ap->ssid, credential.ssid.value, ssid_length);
  stored_ap->security = credential.security;
  stored_ap->key_length = static_cast<uint8_t>(key_length);
  std::memcpy(stored_ap->key, credential.passphrase, key_length);

  std::memset(record->sta_ssid, 0, sizeof record->sta_ssid);
  std::memcpy(record->sta_ssid, credential.ssid.value, ssid_length);
  std::memcpy(record->sta_key, credential.passphrase, key_length);
  // A key that fills the field gets no terminator, so readers have to go by sta_key_length.
  if (key_length < sizeof record->sta_key) record->sta_key[key_length] = '\0';
  record->sta_key_length = static_cast<uint8_t>(key_length);
  record->sta_security = credential.security;
  record->wifi_mode = 0;
  // The new network's access point is not the one stored before.
  std::memset(record->sta_bssid, 0, sizeof record->sta_bssid);
  record->sta_channel = 0;
  return 0;
}

int WpsJoin(uint8_t mode, const char* pin) {
  // make_unique value-initialises the credential.
  auto credential = std::make_unique<wps_credential>();
  const char* used_pin = pin != nullptr && pin[0] != '\0' ? pin : RAVIO_DEFAULT_WPS_PIN;
  const int result = wps_enrollee(mode, &wps_device_details, used_pin, credential.get(), 1);
  if (result != 0) return result;

  // Zeroed, so the bytes of the span that nobody sets are stored as zero.
  wifi_config_section section{};
  app_config_record stored;
  if (dct_read_app_section(&stored, sizeof stored) != 0) return WPS_JOIN_STORE_FAILED;
  const int applied = ApplyWpsCredential(*credential, &section.stored_aps[0], &stored);
  if (applied != 0) {
    PrintError("WpsJoin : credentials too long for the settings (SSID %u, key %u)", credential->ssid.length,
               credential->passphrase_length);
    return applied;
  }
  section.configured = 1;
  // The section goes first; if that fails, || skips the record.
  if (SaveWifiSectionSpan(0, &section, WPS_WIFI_SECTION_BYTES) != CONFIG_STORE_OK ||
      SaveAppRecord(stored) != CONFIG_STORE_OK) {
    PrintError("WpsJoin : store write failed");
    return WPS_JOIN_STORE_FAILED;
  }
  // Unsaved changes in RAM give way to what is stored now.
  LoadAppConfig();
  return 0;
}
