// "+WSCAN": the networks around, optionally filtered by SSID, BSSID and
// channel.
#include <cstring>

#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/commands/at_commands.h"
#include "firmware/wifi/wifi_scan.h"
#include "platform/radio/radio_wifi.h"

int KVCmd_WSCAN(char* args) {
  char* cursor = args;
  radio_ssid ssid{};
  const radio_ssid* ssid_filter = nullptr;
  const char* field = NextParam(&cursor);
  // The field still carries its leading '='. A lone "=" or a '?' as second character leaves the
  // filter unset, while "=abc" goes on to give a filter of length 3.
  if (field != nullptr && field[0] != '\0' && field[1] != '\0' && field[1] != '?') {
    if (field[0] != '=') return RESULT_INVALID_INPUT;
    const size_t length = std::strlen(field + 1);
    // Checked before the copy, which would otherwise run past the SSID field.
    if (length > RADIO_SSID_MAX) return RESULT_INVALID_INPUT;
    ssid.length = static_cast<uint8_t>(length);
    std::memcpy(ssid.value, field + 1, length);
    ssid_filter = &ssid;
  }
  radio_mac bssid{};
  // A null filter pointer stands for a field that was not given; otherwise it points at the local
  // above, which lives until the scan returns.
  const radio_mac* bssid_filter = nullptr;
  field = NextParam(&cursor);
  if (field != nullptr) {
    if (ParseMac(field, bssid.octet) != RESULT_OK) return RESULT_INVALID_INPUT;
    bssid_filter = &bssid;
  }
  uint16_t channel = 0;
  field = NextParam(&cursor);
  if (field != nullptr) {
    uint32_t value = 0;
    // A typed channel must be at least 1, so the value 0 can only mean that the field was absent.
    if (ParseDecimalMax(field, SCAN_CHANNEL_MAX, &value) != RESULT_OK || value < 1) return RESULT_INVALID_INPUT;
    channel = static_cast<uint16_t>(value);
  }
  uint32_t dwell_ms = SCAN_DWELL_DEFAULT_MS;
  field = NextParam(&cursor);
  if (field != nullptr) {
    // Parsing limits the dwell time from above; the second test sets the lower bound. Without the
    // field the default stays.
    if (ParseDecimalMax(field, SCAN_DWELL_MAX_MS, &dwell_ms) != RESULT_OK || dwell_ms < SCAN_DWELL_MIN_MS) {
      return RESULT_INVALID_INPUT;
    }
  }
  return ScanAndPrint(ssid_filter, bssid_filter, &channel, dwell_ms) == RESULT_OK ? RESULT_OK : RESULT_ERROR;
}
