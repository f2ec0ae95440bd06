// "+WJOIN", "+WLEAVE" and what the application does when a link comes up or
// goes away.
#include "firmware/wifi/wifi_link.h"

#include <cstdio>
#include <cstring>

#include "firmware/commands/at_commands.h"
#include "firmware/base/board.h"
#include "firmware/base/command_events.h"
#include "firmware/config/config_record.h"
#include "firmware/base/messages.h"
#include "firmware/serial/status_notify.h"
#include "firmware/net/network_layer.h"
#include "firmware/base/parsers.h"
#include "firmware/sockets/socket_table.h"
#include "firmware/config/wifi_config_section.h"
#include "firmware/wifi/wifi_management.h"
#include "firmware/wifi/wifi_scan.h"
#include "platform/system/board_pins.h"
#include "platform/bootloader/bootloader_api.h"
#include "platform/rtos/kit_rtos.h"
#include "platform/radio/radio_wifi.h"

std::atomic<uint8_t> link_up_flag{0};
std::atomic<uint8_t> wifi_direct_started{0};
std::atomic<uint8_t> web_server_running{0};

// The power-save state of "+MWIFIPS=", which a leave switches off.
extern std::atomic<uint8_t> wifi_ps_mode;
extern std::atomic<uint8_t> wifi_ps_delay;

namespace {

constexpr uint32_t ADDRESS_WAITS = 150;
constexpr uint32_t ADDRESS_WAIT_STEP_MS = 100;
constexpr uint32_t WEB_SERVER_STOP_SETTLE_MS = 1000;

// The link LEDs are lit while driven low.
void SetLed(uint8_t pin, bool lit) { platform_pin_set(pin, !lit); }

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

void StopWebServer() {
  char stop[] = "0";
  KVCmd_FWEBS(stop);
}

// Steps shared by the link-down callback and the clean-up: no socket, no
// data mode, both LEDs dark.
void DropLinkState() {
  CloseAllSockets();
  ResetDataModeState();
  SetLed(GPIO_LED_2, false);
  SetLed(GPIO_LED_1, false);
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
  if (wiced_dct_write_wifi_config_section(&section, sizeof section) != 0) {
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

// The station counts as up while joined or while its IP is up (a link lost
// for the moment still has to be left).
bool StationUp() {
  return wifi_link_ready(NET_INTERFACE_STATION) == 0 || wiced_network_is_up(NET_INTERFACE_STATION);
}

bool AccessPointUp(uint8_t interface) {
  return wifi_link_ready(interface) == 0 || wiced_network_is_up(interface);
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
  wifi_direct_started.store(0);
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

int KVCmd_WLEAVE(char*) {
  if (web_server_running.load() == 1) {
    char stop[] = "0";
    if (KVCmd_FWEBS(stop) != RESULT_OK) return RESULT_ERROR;
    rtos_delay_ms(WEB_SERVER_STOP_SETTLE_MS);
  }
  uint8_t interface;
  if (StationUp()) {
    PrintError("Disassociation : Station Mode");
    interface = NET_INTERFACE_STATION;
  } else if (AccessPointUp(NET_INTERFACE_SOFTAP)) {
    PrintError("Stop AP : AP Mode");
    interface = NET_INTERFACE_SOFTAP;
  } else if (AccessPointUp(NET_INTERFACE_CONFIG_AP)) {
    PrintError("Stop AP : Config AP Mode");
    interface = NET_INTERFACE_CONFIG_AP;
  } else {
    PrintError("Nothing is run");
    wifi_ps_mode.store(0);
    wifi_ps_delay.store(0);
    return RESULT_OK;
  }
  KVLink_Disassociate(1, 1, interface);
  wifi_ps_mode.store(0);
  wifi_ps_delay.store(0);
  return RESULT_OK;
}

void wifi_link_up_callback() {
  for (uint32_t wait = 0; wait < ADDRESS_WAITS; ++wait) {
    uint32_t address;
    if (wifi_link_ready(NET_INTERFACE_STATION) == 0) {
      address = net_interface_ipv4_address(NET_INTERFACE_STATION);
    } else if (wifi_link_ready(NET_INTERFACE_SOFTAP) == 0) {
      address = net_interface_ipv4_address(NET_INTERFACE_SOFTAP);
    } else {
      PrintError("wifi_link_up_callback : wait ip address error");
      break;
    }
    if (address != 0) break;
    rtos_delay_ms(ADDRESS_WAIT_STEP_MS);
    PrintDebug(".");
  }
  KVS2w_StatusNotify(EVENT_LINK_UP);
  SetLed(GPIO_LED_1, true);
  PostCommandEvent(CMD_EVENT_LINK_UP, 0);
  link_up_flag.store(1);
}

void wifi_link_down_callback() {
  if (web_server_running.load() == 1) StopWebServer();
  DropLinkState();
  KVS2w_StatusNotify(EVENT_LINK_DOWN);
  link_up_flag.store(0);
}

int KVLink_Disassociate(uint8_t take_down, uint8_t notify, uint8_t interface) {
  DropLinkState();
  if (take_down != 0 && net_down(interface) != 0) PrintReply("KVLink_Disassociate : error");
  if (notify != 0) KVS2w_StatusNotify(EVENT_LINK_DOWN);
  return 0;
}

void OnLinkUpEvent(uint16_t) {
  AutoOpenStoredSocket(0);
  bool start_web_server;
  {
    record_guard hold;
    start_web_server = std::strcmp(g_app_config.webs_start_type, "A") == 0;
  }
  if (start_web_server) {
    char start[] = "1";
    KVCmd_FWEBS(start);
  }
}

uint8_t IsWifiLinkUp() {
  return wifi_link_ready(NET_INTERFACE_STATION) == 0 || wifi_link_ready(NET_INTERFACE_SOFTAP) == 0 ? 1 : 0;
}
