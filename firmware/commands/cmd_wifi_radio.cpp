// Regional and radio settings: country ("+WREG="), antenna ("+WANT="),
// 802.11 mode ("+WBGN=") and RF interference mode ("+WRFMODE=").
#include <cstring>

#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/commands/at_commands.h"
#include "firmware/commands/mgmt_args.h"
#include "firmware/config/config_record.h"
#include "firmware/config/record_change.h"
#include "firmware/serial/status_notify.h"
#include "firmware/wifi/wifi_radio_settings.h"
#include "platform/radio/radio_wifi.h"
#include "platform/system/system.h"

namespace {

// The three antenna constants are the values the host may send and the record may hold. The number
// 2 lies inside the range but is not among them, so a check against the largest value alone would
// let it through.
constexpr uint8_t ANTENNA_FIRST = 0;
constexpr uint8_t ANTENNA_SECOND = 1;
constexpr uint8_t ANTENNA_AUTOMATIC = 3;
// Lies outside the known values, so a failed read of the transmit setting takes the same path as
// an unknown one, and a failed receive read cannot equal a valid transmit value.
constexpr uint8_t ANTENNA_READ_FAILED = 255;
constexpr int ANTENNA_INVALID = 9;
constexpr uint32_t RF_MODE_MAX = 4;
constexpr int RF_MODE_UNREAD = 999;

bool IsAntennaValue(uint32_t value) {
  return value == ANTENNA_FIRST || value == ANTENNA_SECOND || value == ANTENNA_AUTOMATIC;
}

uint8_t ReadAntenna(uint32_t command) {
  uint8_t value = 0;
  if (wifi_send_ioctl(RADIO_INTERFACE_STATION, command, false, &value, sizeof value) != 0) return ANTENNA_READ_FAILED;
  return value;
}

// The antenna the radio uses, 9 when its two settings disagree or are not
// one of the known values.
int RadioAntenna() {
  // Transmit is checked against the known values first. Receive then needs only the comparison
  // with it: equal to a known value means known as well.
  const uint8_t transmit = ReadAntenna(RADIO_IOCTL_GET_TX_ANTENNA);
  if (!IsAntennaValue(transmit)) {
    PrintError("Invalid Antenna Type 1 (%d)", transmit);
    return ANTENNA_INVALID;
  }
  const uint8_t receive = ReadAntenna(RADIO_IOCTL_GET_RX_ANTENNA);
  if (receive != transmit) {
    PrintError("Invalid Antenna Type 2 (%d, %d)", transmit, receive);
    return ANTENNA_INVALID;
  }
  return transmit;
}

}  // namespace

int KVCmd_WREG(char* args) {
  if (IsQuery(args)) {
    PrintReply("%c%c\r\n", g_app_config.country[0], g_app_config.country[1]);
    return RESULT_OK;
  }
  char* cursor = args;
  // The code points into the argument text, and the lambda below keeps that pointer rather than a
  // copy, so args must stay unchanged until the save has returned.
  const char* code = NextParam(&cursor);
  if (!IsCountryCodeAccepted(code)) return RESULT_INVALID_INPUT;
  // The radio takes the country only when it starts, hence the restart; a
  // country that did not reach the store would be lost by it.
  const auto apply = [code](app_config_record& r) { ConfigTextSet(r.country, code); };
  if (SaveRecordChange(apply, record_sections::app_and_wifi) != CONFIG_STORE_OK) return RESULT_ERROR;
  // The result goes out here because the reset follows at once and no return value is left to
  // report it.
  KVS2w_StatusNotify(RESULT_OK);
  platform_reset(RESET_CAUSE_SOFTWARE);
}

int KVCmd_WANT(char* args) {
  if (IsQuery(args)) {
    const int radio_antenna = RadioAntenna();
    // The configured value comes first and the radio's own in brackets: "3(9)" means automatic is
    // configured but the radio's settings could not be matched.
    PrintReply("%d(%d)\r\n", g_app_config.antenna, radio_antenna);
    return RESULT_OK;
  }
  uint32_t antenna = 0;
  // The parser's limit of 3 still admits 2, which IsAntennaValue then refuses.
  if (ParseSingleDecimal(args, ANTENNA_AUTOMATIC, &antenna) != RESULT_OK || !IsAntennaValue(antenna)) {
    return RESULT_INVALID_INPUT;
  }
  {
    record_guard hold;
    // The record takes the value before the radio is asked, so it keeps the new antenna even when
    // the radio call fails and the command answers with an error.
    g_app_config.antenna = static_cast<uint8_t>(antenna);
  }
  return wifi_select_antenna(static_cast<uint8_t>(antenna)) == 0 ? RESULT_OK : RESULT_ERROR;
}

int KVCmd_WBGN(char* args) {
  uint32_t mode = 0;
  if (ParseSingleDecimal(args, WIFI_80211_B, &mode) != RESULT_OK) return RESULT_INVALID_INPUT;
  return set_80211bgn_mode(static_cast<uint8_t>(mode)) == 0 ? RESULT_OK : RESULT_ERROR;
}

int KVCmd_WRFMODE(char* args) {
  if (IsQuery(args)) {
    int radio_mode = RF_MODE_UNREAD;
    if (wwd_wifi_get_interference_mode(&radio_mode) != 0) {
      PrintError("wwd_wifi_get_interference_mode error ");
      // Set again after a failure, in case the call had already written something; the reply then
      // shows 999 in the brackets.
      radio_mode = RF_MODE_UNREAD;
    }
    PrintReply("%d(%d)\r\n", static_cast<int>(g_app_config.rf_mode), radio_mode);
    return RESULT_OK;
  }
  uint32_t mode = 0;
  if (ParseSingleDecimal(args, RF_MODE_MAX, &mode) != RESULT_OK) return RESULT_INVALID_INPUT;
  {
    record_guard hold;
    g_app_config.rf_mode = mode;
  }
  return wifi_set_interference_mode(static_cast<int>(mode)) == 0 ? RESULT_OK : RESULT_ERROR;
}
