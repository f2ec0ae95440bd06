// "+WP2P": Wi-Fi Direct started, stopped, its peers listed and invited.
#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/commands/at_commands.h"
#include "firmware/config/config_record.h"
#include "firmware/net/network_layer.h"
#include "firmware/wifi/p2p.h"
#include "firmware/wifi/wifi_link.h"
#include "platform/radio/radio_p2p.h"

namespace {

constexpr uint8_t P2P_MESSAGE_LEVEL = 2;

}  // namespace

int KVCmd_WP2P_START(char*) {
  // Both this and the Wi-Fi mode are checked before the interfaces are taken down, so a start
  // refused here leaves the network running.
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
  // Set before p2p_start so that the callback is in place from the moment the host runs.
  p2p_workspace.join_group_owner = p2p_join_group_owner;
  const int started = p2p_start(&p2p_workspace, &p2p_settings);
  if (started != 0) {
    PrintError("KVCmd_WP2P_START : p2p_start error %d", started);
    return RESULT_ERROR;
  }
  p2p_start_discovery(&p2p_workspace);
  // Reached only after a successful start, so a failed one does not mark Wi-Fi Direct as started.
  SetWifiDirectStarted(1);
  return RESULT_OK;
}

int KVCmd_WP2P_STOP(char*) {
  p2p_stop(&p2p_workspace);
  return RESULT_OK;
}

int KVCmd_WP2P_PEERLIST(char*) {
  p2p_peer_record* table = nullptr;
  uint32_t count = 0;
  // A failed lookup is shown as an empty list, and the command still answers RESULT_OK.
  if (p2p_get_peer_list(&p2p_workspace, &table, &count) != 0) count = 0;
  PrintReply("P2P Peers:\r\n");
  // Counts down without wrapping the unsigned index: a count of 3 lists 2, 1, 0, and a count of 0
  // lists nothing.
  for (uint32_t i = count; i-- > 0;) {
    const p2p_peer_record& peer = table[i];
    // The precision bounds the name to its field, so a name that fills it needs no terminator. The
    // printed index is the one KVCmd_WP2P_INVITE takes.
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
  // The list was fetched again for this command, so the index counts in the present list, which
  // may differ from the one last printed.
  p2p_send_action_frame(&p2p_workspace, &table[index]);
  return RESULT_OK;
}
