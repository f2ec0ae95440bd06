// The country codes of "+WREG=" and the 802.11 mode steps of "+WBGN=".
#include <cstring>

#include "firmware/base/messages.h"
#include "firmware/config/config_record.h"
#include "firmware/wifi/wifi_radio_settings.h"
#include "platform/radio/radio_wifi.h"

// The radio's regulatory codes, ending with an empty entry.
const char country_code_table[COUNTRY_CODE_COUNT + 1][3] = {
    "AF", "AL", "DZ", "AS", "AO", "AI", "AG", "AR", "AM", "AW", "AU", "AT", "AZ", "BS", "BH", "0B", "BD", "BB",
    "BY", "BE", "BZ", "BJ", "BM", "BT", "BO", "BA", "BW", "BR", "IO", "BN", "BG", "BF", "BI", "KH", "CM", "CA",
    "CV", "KY", "CF", "TD", "CL", "CN", "CX", "CO", "KM", "CG", "CD", "CR", "CI", "HR", "CU", "CY", "CZ", "DK",
    "DJ", "DM", "DO", "EC", "EG", "SV", "GQ", "ER", "EE", "ET", "FK", "FO", "FJ", "FI", "FR", "GF", "PF", "TF",
    "GA", "GM", "GE", "DE", "GH", "GI", "GR", "GD", "GP", "GU", "GT", "GG", "GN", "GW", "GY", "HT", "VA", "HN",
    "HK", "HU", "IS", "IN", "ID", "IR", "IQ", "IE", "IL", "IT", "JM", "JP", "JE", "JO", "KZ", "KE", "KI", "KR",
    "0A", "KW", "KG", "LA", "LV", "LB", "LS", "LR", "LY", "LI", "LT", "LU", "MO", "MK", "MG", "MW", "MY", "MV",
    "ML", "MT", "IM", "MQ", "MR", "MU", "YT", "MX", "FM", "MD", "MC", "MN", "ME", "MS", "MA", "MZ", "MM", "NA",
    "NR", "NP", "NL", "AN", "NC", "NZ", "NI", "NE", "NG", "NF", "MP", "NO", "OM", "PK", "PW", "PA", "PG", "PY",
    "PE", "PH", "PL", "PT", "PR", "QA", "RE", "RO", "RU", "RW", "KN", "LC", "PM", "VC", "WS", "MF", "ST", "SA",
    "SN", "RS", "SC", "SL", "SG", "SK", "SI", "SB", "SO", "ZA", "ES", "LK", "SR", "SZ", "SE", "CH", "SY", "TW",
    "TJ", "TZ", "TH", "TG", "TO", "TT", "TN", "TR", "TM", "TC", "TV", "UG", "UA", "AE", "GB", "US", "Q2", "UM",
    "UY", "UZ", "VU", "VE", "VN", "VG", "VI", "WF", "0C", "EH", "YE", "ZM", "ZW", "",
};

// Codes are matched by a linear search in table order, and strcmp makes the match exact, so "us"
// is refused although "US" is listed. A null or any length other than two is turned away before
// the table is read.
bool IsCountryCodeAccepted(const char* text) {
  if (text == nullptr || std::strlen(text) != 2) return false;
  for (const char* code : country_code_table) {
    // The loop also reaches the closing empty entry, which marks the end and is not a code to
    // compare.
    if (code[0] == '\0') break;
    if (std::strcmp(code, text) == 0) return true;
  }
  return false;
}

namespace {

// Steps of a mode switch: each a "set" of a 4-byte value on the station.
enum class bgn_step_kind : uint8_t { g_mode_command, n_mode_variable };
struct bgn_step {
  bgn_step_kind kind;
  uint32_t value;
  // Runs from 1 to 6 without repeats over the whole table, so the printed number alone tells both
  // the mode and the step that failed.
  int error_number;  // printed with the driver's result on failure
};
struct bgn_mode_row {
  bgn_step steps[2];
};
// Indexed by the mode value, so the rows must stay in the order of the WIFI_80211_ constants. The
// step order matters too: the first row sets the g mode before it turns "nmode" on, while the
// other two turn "nmode" off before they touch the g mode.
const bgn_mode_row bgn_mode_table[] = {
    {{{bgn_step_kind::g_mode_command, 1, 1}, {bgn_step_kind::n_mode_variable, 1, 2}}},
    {{{bgn_step_kind::n_mode_variable, 0, 3}, {bgn_step_kind::g_mode_command, 1, 4}}},
    {{{bgn_step_kind::n_mode_variable, 0, 5}, {bgn_step_kind::g_mode_command, 0, 6}}},
};

int RunBgnStep(const bgn_step& step) {
  uint32_t value = step.value;
  if (step.kind == bgn_step_kind::g_mode_command) {
    return wifi_send_ioctl(RADIO_INTERFACE_STATION, RADIO_IOCTL_SET_G_MODE, true, &value, sizeof value);
  }
  return wifi_send_iovar(RADIO_INTERFACE_STATION, "nmode", true, &value, sizeof value);
}

}  // namespace

// Stops at the first refused step and does not undo the one before it. With mode 1, if the second
// step returns -5, the text is "set_80211bgn_mode error 4(-5)", the result is 1 and "nmode" stays
// 0. A mode of 3 or more sends nothing and returns 0.
int set_80211bgn_mode(uint8_t mode) {
  if (mode >= sizeof bgn_mode_table / sizeof bgn_mode_table[0]) return 0;
  for (const bgn_step& step : bgn_mode_table[mode].steps) {
    const int result = RunBgnStep(step);
    if (result != 0) {
      PrintError("set_80211bgn_mode error %d(%d)", step.error_number, result);
      return 1;
    }
  }
  return 0;
}

// The setting is read once into a local, so the value printed is the one the radio was given.
int ApplyStoredAntenna() {
  const uint8_t antenna = g_app_config.antenna;
  if (wifi_select_antenna(antenna) == 0) return 0;
  PrintError("Antenna configure error(%d)", antenna);
  return 1;
}

int ApplyStoredRfMode() {
  const int rf_mode = static_cast<int>(g_app_config.rf_mode);
  if (wifi_set_interference_mode(rf_mode) == 0) return 0;
  PrintError("Set Interference mode error(%d)", rf_mode);
  return 1;
}
