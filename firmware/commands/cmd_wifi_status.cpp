// The link state ("+WSTAT") and the resolver's servers ("+WADNS=").
#include <cstdio>
#include <cstring>

#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/commands/at_commands.h"
#include "firmware/commands/mgmt_args.h"
#include "firmware/config/config_record.h"
#include "firmware/net/network_layer.h"
#include "firmware/wifi/wifi_management.h"
#include "platform/net/address_text.h"
#include "platform/radio/radio_wifi.h"

namespace {

// A record whose customer field equals this text gets the status line without the heading.
constexpr char STATUS_HEADER_HIDDEN_FOR[] = "VANTO";

void PrintIpv4(uint32_t address) {
  char text[IPV4_TEXT_SIZE];
  // Each address brings its own leading slash, so the pieces of the status line can be strung
  // together without separators between the calls.
  PrintReply("/%s", ipv4_to_text(text, address));
}

void PrintInterface(const char* name, const char* ssid, uint8_t interface) {
  PrintReply("%s/%s", name, ssid);
  // Ends without a line break on purpose: KVCmd_WSTAT goes on with the MAC address, power and
  // signal on the same line.
  PrintIpv4(net_interface_ipv4_address(interface));
  PrintIpv4(net_interface_gateway(interface));
}

// Adds a stored server to the resolver; a field that holds no address (never
// set, or damaged) adds none rather than 0.0.0.0.
void AddStoredServer(const char* text) {
  uint8_t octets[4];
  // The octets serve only as a test; the address itself is converted from the text again below.
  if (ParseIpv4(text, octets) != RESULT_OK) return;
  dns_add_server(NetAddressIpv4(Ipv4TextToU32(text)));
}

}  // namespace

int KVCmd_WSTAT(char*) {
  // The bound is the size of the record's field, so a customer text that fills it without a NUL is
  // not read past its end.
  if (std::strncmp(g_app_config.customer, STATUS_HEADER_HIDDEN_FOR, sizeof g_app_config.customer) != 0) {
    PrintReply("IF/SSID/IP-Addr/Gateway/MAC/TxPower(dBm)/RSSI(-dBm)\r\n");
  }
  // Zero means the link is up. The station is asked first, so it is the one shown when both are
  // up.
  if (wifi_link_ready(NET_INTERFACE_STATION) == 0) {
    char ssid[RADIO_SSID_MAX + 1];
    wlan_joined_ssid(ssid);
    PrintInterface("STA", ssid, NET_INTERFACE_STATION);
  } else if (wifi_link_ready(NET_INTERFACE_SOFTAP) == 0) {
    char ssid[RADIO_SSID_MAX + 1];
    net_softap_ssid(ssid);
    PrintInterface("AP", ssid, NET_INTERFACE_SOFTAP);
  } else {
    // Stands for the first four columns: "Down" as the interface, then empty SSID, address and
    // gateway. The MAC address, printed with its own slash, still lands in the fifth.
    PrintReply("Down///");
  }
  radio_mac mac{};
  wifi_get_mac_address(&mac);
  char mac_text[MAC_TEXT_SIZE];
  PrintReply("/%s", mac_to_text(mac_text, mac.octet));
  // Starts at 0, which is what the line shows if the call leaves it untouched; the signal strength
  // below works the same way.
  uint8_t tx_power = 0;
  wifi_get_tx_power(&tx_power);
  PrintReply("/%d", tx_power);
  int32_t rssi = 0;
  wifi_get_rssi(&rssi);
  // The heading announces -dBm, so the sign is dropped: -57 prints as 57.
  PrintReply("/%d\r\n", static_cast<int>(rssi < 0 ? -rssi : rssi));
  return RESULT_OK;
}

int KVCmd_WADNS(char* args) {
  if (IsQuery(args)) {
    PrintReply("%.16s,%.16s\r\n", g_app_config.dns1, g_app_config.dns2);
    return RESULT_OK;
  }
  char* cursor = args;
  // Each server is taken as soon as it passed, as the host may rely on.
  for (char* target : {g_app_config.dns1, g_app_config.dns2}) {
    const char* field = NextParam(&cursor);
    // A server that is not given keeps its stored address, and is added to the resolver again
    // below.
    if (field == nullptr) continue;
    uint8_t octets[4];
    if (ParseIpv4(field, octets) != RESULT_OK) return RESULT_INVALID_INPUT;
    record_guard hold;
    static_assert(sizeof g_app_config.dns1 == IPV4_TEXT_SIZE);
    ipv4_to_text(target, ipv4_from_octets(octets));
  }
  // Reached only when the given fields were valid. The list is emptied first, because adding alone
  // would leave the former servers in place; both are then added from the record, first server
  // first.
  dns_clear_servers();
  AddStoredServer(g_app_config.dns1);
  AddStoredServer(g_app_config.dns2);
  return RESULT_OK;
}
