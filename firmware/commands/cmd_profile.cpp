// "+MPROF=": the record between RAM and the store, and the profile listing
// that writes a record as the command lines that would set it.
#include <cstring>

#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/commands/at_commands.h"
#include "firmware/commands/profile.h"
#include "firmware/config/config_record.h"
#include "firmware/config/uart_settings.h"
#include "firmware/config/wifi_config_section.h"
#include "firmware/wifi/wifi_link.h"
#include "platform/bootloader/bootloader_api.h"
#include "platform/net/address_text.h"
#include "platform/radio/radio_wifi.h"

namespace {

constexpr uint8_t WIFI_MODE_STATION = 0;
constexpr uint8_t WIFI_MODE_SOFT_AP = 1;

// 1 while the web server thread runs.
int WebServerRunning() { return web_server_running.load(); }

// Matches two exact spellings, so a mixed "Vd" is no action. A null argument matches nothing,
// which spares KVCmd_MPROF a check of its own.
bool IsAction(const char* args, const char* upper, const char* lower) {
  return args != nullptr && (std::strcmp(args, upper) == 0 || std::strcmp(args, lower) == 0);
}

// Lists only the interface the record's mode selects; with a mode that is neither station nor soft
// AP it prints nothing.
void PrintWifiLines(const app_config_record& r) {
  char security[SECURITY_NAME_SIZE];
  if (r.wifi_mode == WIFI_MODE_STATION) {
    PrintReply("+WSET=%d,%s,%s,%d\r\n", 0, r.sta_ssid, r.sta_bssid, r.sta_channel);
    // The line ends after the comma: the key's place is left empty in the listing.
    PrintReply("+WSEC=%d,%s,", 0, SecurityTypeToName(security, r.sta_security));
    PrintReply("\r\n");
  } else if (r.wifi_mode == WIFI_MODE_SOFT_AP) {
    PrintReply("+WSET=%d,%s,%s,%d\r\n", 1, r.ap_ssid, "", r.ap_channel);
    PrintReply("+WSEC=%d,%s,", 1, SecurityTypeToName(security, r.ap_security));
    // WEP counts as a wrong setting for the soft AP. The message brings its own line end, so the
    // plain one is printed only in the other case.
    if (r.ap_security == SECURITY_WEP) {
      PrintError("!! Wrong Security Config !!\r\n");
    } else {
      PrintReply("\r\n");
    }
  }
}

}  // namespace

// Works on the record it is given and takes no lock, so callers pass a private copy, as both
// actions of KVCmd_MPROF do. The MAC address, the web server's state and the pins are read live
// instead, so these parts are the same for the stored and the running listing.
void PrintProfile(const app_config_record& r) {
  PrintWifiLines(r);
  PrintReply("+WNET=%d,%s,%s,%s\r\n", r.dhcp, r.ip_address, r.subnet_mask, r.gateway);
  PrintReply("+WREG=%s\r\n", r.country);
  PrintReply("+SCON=%s,%s,%s,%d,%d,%d\r\n", r.scon_open_type, r.scon_socket_type, r.scon_remote_ip, r.scon_remote_port,
             r.scon_local_port, r.scon_data_mode);
  const char* f = r.sform_flags;
  // Read as unsigned so that each byte prints as two hex digits. Where char is signed, a byte of
  // 0xFF would be widened to -1 and printed as "ffffffff".
  const auto* c = reinterpret_cast<const uint8_t*>(r.sform_chars);
  PrintReply("+SFORM=%c%c%c%c%c%c%c%c%c,%02x,%02x,%02x,%02x,%02x\r\n", f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7],
             f[8], c[0], c[1], c[2], c[3], c[4]);
  PrintReply("+MMSG=%d\r\n", r.message_level);
  radio_mac mac{};
  // Asked of the radio rather than taken from r.mac_address, so the line shows the address in use
  // now.
  wifi_get_mac_address(&mac);
  char mac_text[MAC_TEXT_SIZE];
  PrintReply("+MMAC=%s\r\n", mac_to_text(mac_text, mac.octet));
  char uart_text[48];
  PrintReply("+USET=%s\r\n", UartSettingsToText(uart_text, sizeof uart_text, StoredUartSettings(r)));
  PrintReply("+MECHO=%d\r\n", r.echo);
  PrintReply("+FWEBS=%d,%s\r\n", WebServerRunning(), r.webs_start_type);
  // The pins are listed as they are now, whichever record is shown.
  const gpio_slot* s = g_app_config.gpio_slots;
  PrintReply("+FGPIO={%d,%d,%d,%d},{%d,%d,%d,%d},{%d,%d,%d,%d},{%d,%d,%d,%d},{%d,%d,%d,%d}\r\n",
             static_cast<int>(s[0].is_output), static_cast<int>(s[0].pin), static_cast<int>(s[0].mode),
             static_cast<int>(s[0].value), static_cast<int>(s[1].is_output), static_cast<int>(s[1].pin),
             static_cast<int>(s[1].mode), static_cast<int>(s[1].value), static_cast<int>(s[2].is_output),
             static_cast<int>(s[2].pin), static_cast<int>(s[2].mode), static_cast<int>(s[2].value),
             static_cast<int>(s[3].is_output), static_cast<int>(s[3].pin), static_cast<int>(s[3].mode),
             static_cast<int>(s[3].value), static_cast<int>(s[4].is_output), static_cast<int>(s[4].pin),
             static_cast<int>(s[4].mode), static_cast<int>(s[4].value));
}

int KVCmd_MPROF(char* args) {
  if (IsAction(args, "VD", "vd")) {
    // The stored copy may come from an uploaded image: list a repaired copy
    // of it, so no text runs past its field. The store itself is not touched.
    app_config_record stored;
    std::memcpy(&stored, dct_get_app_section(), sizeof stored);
    SanitizeConfigRecord(stored);
    PrintProfile(stored);
    return RESULT_OK;
  }
  if (IsAction(args, "VG", "vg")) {
    app_config_record live;
    {
      // The guard covers only the copy. The listing then shows one consistent state of the record,
      // and other threads need not wait for the printing.
      record_guard hold;
      live = g_app_config;
    }
    PrintProfile(live);
    return RESULT_OK;
  }
  if (IsAction(args, "L", "l")) return LoadAppConfig() == CONFIG_STORE_OK ? RESULT_OK : RESULT_ERROR;
  if (IsAction(args, "S", "s")) {
    // The application record goes first. If it fails, the Wi-Fi section is not tried; if only the
    // second save fails, the first has already been stored and the command still answers
    // RESULT_ERROR.
    if (SaveAppConfig() != CONFIG_STORE_OK || SaveWifiConfig() != CONFIG_STORE_OK) return RESULT_ERROR;
    return RESULT_OK;
  }
  // A missing argument ends here too, as does any unknown action.
  return RESULT_INVALID_INPUT;
}
