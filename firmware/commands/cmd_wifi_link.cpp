// "+WJOIN" and "+WLEAVE": the stored network joined, or the soft AP
// started, by the record's Wi-Fi mode; and whichever runs left.
#include <algorithm>
#include <cstring>

#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/commands/at_commands.h"
#include "firmware/config/config_record.h"
#include "firmware/config/wifi_config_section.h"
#include "firmware/net/network_layer.h"
#include "firmware/web/web_server_thread.h"
#include "firmware/wifi/wifi_link.h"
#include "firmware/wifi/wifi_management.h"
#include "firmware/wifi/wifi_scan.h"
#include "platform/bootloader/bootloader_api.h"
#include "platform/radio/radio_wifi.h"

namespace {

uint32_t RecordIpv4(const char* text) {
  uint8_t octets[4];
  if (ParseIpv4(text, octets) != 0) return 0;
  return Ipv4TextToU32(text);
}

// Address, gateway and netmask from the record, for a static station or the soft AP.
net_ip_settings RecordIpSettings() {
  record_guard hold;
  return {NetAddressIpv4(RecordIpv4(g_app_config.ip_address)), NetAddressIpv4(RecordIpv4(g_app_config.gateway)),
          NetAddressIpv4(RecordIpv4(g_app_config.subnet_mask))};
}

int JoinStation() {
  bool use_dhcp;
  char dns1[sizeof g_app_config.dns1];
  char dns2[sizeof g_app_config.dns2];
  {
    record_guard hold;
    use_dhcp = g_app_config.dhcp == 1;
    std::memcpy(dns1, g_app_config.dns1, sizeof dns1);
    std::memcpy(dns2, g_app_config.dns2, sizeof dns2);
  }
  dns1[sizeof dns1 - 1] = dns2[sizeof dns2 - 1] = '\0';
  if (use_dhcp) return wiced_network_up(NET_INTERFACE_STATION, NET_CONFIG_DHCP_CLIENT, nullptr);
  const net_ip_settings settings = RecordIpSettings();
  const int result = wiced_network_up(NET_INTERFACE_STATION, NET_CONFIG_STATIC, &settings);
  dns_clear_servers();
  dns_add_server(NetAddressIpv4(RecordIpv4(dns1)));
  dns_add_server(NetAddressIpv4(RecordIpv4(dns2)));
  return result;
}

// The first stored access point's security word, as the WEP retry switches it.
bool WriteFirstApSecurity(uint32_t security) {
  wifi_config_section section;
  if (dct_read_wifi_config_section(&section) != 0) return false;
  section.stored_aps[0].security = security;
  if (SaveWifiSection(section) != CONFIG_STORE_OK) {
    PrintError("wiced_dct_write_wifi_config_section error ");
    return false;
  }
  return true;
}

// An unknown security type is found by a scan and stored through "+WSEC=".
int ResolveScannedSecurity() {
  PrintError("scan_wifi_and_get_sectype start");
  radio_ssid ssid{};
  uint8_t key[sizeof g_app_config.sta_key];
  uint8_t key_length;
  {
    record_guard hold;
    ssid.length = static_cast<uint8_t>(ConfigTextLength(g_app_config.sta_ssid, RADIO_SSID_MAX));
    std::memcpy(ssid.value, g_app_config.sta_ssid, ssid.length);
    key_length = std::min<uint8_t>(g_app_config.sta_key_length, sizeof key);
    std::memcpy(key, g_app_config.sta_key, sizeof key);
  }
  const uint32_t security = scan_wifi_and_get_sectype(&ssid);
  char args[SCANNED_SECURITY_ARGS_SIZE];
  // A type without a name could not be stored back; it counts as not found.
  if (security == RADIO_SECURITY_UNKNOWN || !MakeScannedSecurityArgs(security, key, key_length, args, sizeof args)) {
    PrintError("scan_wifi_and_get_sectype error");
    return RESULT_ERROR;
  }
  if (KVCmd_WSEC(args) != RESULT_OK) {
    PrintError("KVCmd_WSEC error");
    return RESULT_ERROR;
  }
  return RESULT_OK;
}

}  // namespace

int KVCmd_WJOIN(char*) {
  if (wifi_link_ready(NET_INTERFACE_STATION) == 0) {
    PrintReply("Already Associated : Station Mode\r\n");
    return RESULT_OK;
  }
  if (wifi_link_ready(NET_INTERFACE_SOFTAP) == 0) {
    PrintReply("Already Started : AP Mode\r\n");
    return RESULT_OK;
  }
  SetWifiDirectStarted(0);
  uint8_t wifi_mode;
  uint32_t sta_security;
  {
    record_guard hold;
    wifi_mode = g_app_config.wifi_mode;
    sta_security = g_app_config.sta_security;
  }
  if (wifi_mode == 1) {
    const net_ip_settings settings = RecordIpSettings();
    const int result = wiced_network_up(NET_INTERFACE_SOFTAP, NET_CONFIG_DHCP_SERVER, &settings);
    PrintError("wiced_network_up result = %d", result);
    // A soft AP that did not start is a failure for the host too.
    return result == 0 ? RESULT_OK : RESULT_ERROR;
  }
  if (wifi_mode != 0) return RESULT_OK;

  if (sta_security == RADIO_SECURITY_UNKNOWN) {
    const int resolved = ResolveScannedSecurity();
    if (resolved != RESULT_OK) return resolved;
    record_guard hold;
    sta_security = g_app_config.sta_security;
  }
  if (JoinStation() == 0) return RESULT_OK;
  if (sta_security != RADIO_SECURITY_WEP_OPEN) return RESULT_ERROR;

  // Open authentication was refused: the same key with shared authentication.
  if (!WriteFirstApSecurity(RADIO_SECURITY_WEP_SHARED)) return RESULT_ERROR;
  PrintError("WEP with open authentication failed, trying WEP with shared authentication...");
  if (JoinStation() == 0) return RESULT_OK;
  WriteFirstApSecurity(RADIO_SECURITY_WEP_OPEN);
  return RESULT_ERROR;
}

int KVCmd_WLEAVE(char*) { return LeaveNetworkStoppingWebServer(); }
