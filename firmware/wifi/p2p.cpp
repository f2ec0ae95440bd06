#include "firmware/wifi/p2p.h"

#include <cstring>

#include "firmware/commands/at_commands.h"
#include "firmware/base/command_events.h"
#include "firmware/config/config_record.h"
#include "firmware/base/messages.h"
#include "firmware/net/network_layer.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/wifi/wifi_link.h"
#include "platform/rtos/kit_rtos.h"
#include "platform/radio/radio_wifi.h"

p2p_host_workspace p2p_workspace;

const p2p_host_settings p2p_settings = {
    {0x00070001, "Ravio800-P2P", "Rorozodi", "BCM943362", "Wiced", "00000001", 0x2288},
    0x2288,
    {0, 1},
    "Ravio800",
    "Ravio800-P2P",
};

namespace {

constexpr uint8_t P2P_MESSAGE_LEVEL = 2;

}  // namespace

int p2p_join_group_owner(p2p_host_workspace* host, p2p_wps_workspace* wps) {
  radio_ap_details owner{};
  owner.info.ssid = host->group_owner.ssid;
  owner.info.bssid = host->group_owner.bssid;
  owner.info.channel = host->group_owner.channel;
  rtos_delay_ms(P2P_JOIN_SETTLE_MS);

  bool joined = false;
  const int enrolled = p2p_wps_enroll(host, wps, RAVIO_P2P_WPS_PIN);
  const wps_credential& credential = wps->credential;
  // The owner declares the key's length; one that does not fit is refused.
  if (enrolled == 0 && credential.passphrase_length <= sizeof credential.passphrase) {
    owner.info.security = credential.security;
    for (int attempt = 0; attempt < P2P_JOIN_ATTEMPTS && !joined; ++attempt) {
      joined = wifi_join_specific(&owner, credential.passphrase, static_cast<uint8_t>(credential.passphrase_length)) == 0;
    }
  }
  // A group joined without IP is no working link either.
  if (joined && net_ip_up(P2P_CLIENT_INTERFACE, NET_CONFIG_DHCP_CLIENT, nullptr) == 0) {
    host->state = 0;
    return 0;
  }
  host->state = P2P_STATE_JOIN_FAILED;
  PostCommandEvent(CMD_EVENT_OPEN_STORED_SOCKET, 1);
  return P2P_JOIN_FAILED;
}

int KVCmd_WP2P_START(char*) {
  if (g_app_config.message_level != P2P_MESSAGE_LEVEL) {
    PrintError("can't start p2p(msg level error)");
    return RESULT_ERROR;
  }
  if (g_app_config.wifi_mode != 0) {
    PrintError("can't start p2p(wifi mode error)");
    return RESULT_ERROR;
  }
  // Wi-Fi Direct takes the radio: both interfaces go down without the
  // application's clean-up.
  net_down(NET_INTERFACE_STATION);
  net_down(NET_INTERFACE_SOFTAP);
  p2p_workspace.join_group_owner = p2p_join_group_owner;
  const int started = p2p_start(&p2p_workspace, &p2p_settings);
  if (started != 0) {
    PrintError("KVCmd_WP2P_START : p2p_start error %d", started);
    return RESULT_ERROR;
  }
  p2p_start_discovery(&p2p_workspace);
  wifi_direct_started.store(1);
  return RESULT_OK;
}

int KVCmd_WP2P_STOP(char*) {
  p2p_stop(&p2p_workspace);
  return RESULT_OK;
}

int KVCmd_WP2P_PEERLIST(char*) {
  p2p_peer_record* table = nullptr;
  uint32_t count = 0;
  if (p2p_get_peer_list(&p2p_workspace, &table, &count) != 0) count = 0;
  PrintReply("P2P Peers:\r\n");
  for (uint32_t i = count; i-- > 0;) {
    const p2p_peer_record& peer = table[i];
    PrintReply(" %u: '%.*s' on channel %u\r\n", i, static_cast<int>(sizeof peer.device_name), peer.device_name,
               static_cast<unsigned>(peer.channel));
  }
  return RESULT_OK;
}

int KVCmd_WP2P_INVITE(char* args) {
  char* cursor = args;
  uint32_t index = 0;
  const char* index_field = NextParam(&cursor);
  if (index_field == nullptr || ParseDecimal(index_field, &index) != RESULT_OK) return RESULT_INVALID_INPUT;
  p2p_peer_record* table = nullptr;
  uint32_t count = 0;
  // Only a peer the host has found can be invited.
  if (p2p_get_peer_list(&p2p_workspace, &table, &count) != 0 || index >= count) return RESULT_INVALID_INPUT;
  p2p_send_action_frame(&p2p_workspace, &table[index]);
  return RESULT_OK;
}
