/*
 * Turns a peer's group into a working client link: the owner's identity comes from the host
 * workspace, its security and key from the WPS enrolment, and then follow the radio join and DHCP.
 * The steps depend on each other in that order, and host->state records the outcome for both
 * exits.
 */
#include "firmware/wifi/p2p.h"

#include <cstring>

#include "firmware/base/command_events.h"
#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/config/config_record.h"
#include "firmware/net/network_layer.h"
#include "firmware/wifi/wifi_link.h"
#include "platform/radio/radio_wifi.h"
#include "platform/rtos/kit_rtos.h"

p2p_host_workspace p2p_workspace;

const p2p_host_settings p2p_settings = {
    {0x00070001, "Ravio800-P2P", "Rorozodi", "BCM943362", "Wiced", "00000001", 0x2288},
    0x2288,
    {0, 1},
    "Ravio800",
    "Ravio800-P2P",
};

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
    // The security type is known only from the enrolment, so it has to be filled in before the
    // join.
    owner.info.security = credential.security;
    // Only the join is repeated, with the same credential; the first success ends the loop.
    for (int attempt = 0; attempt < P2P_JOIN_ATTEMPTS && !joined; ++attempt) {
      joined =
          wifi_join_specific(&owner, credential.passphrase, static_cast<uint8_t>(credential.passphrase_length)) == 0;
    }
  }
  // A group joined without IP is no working link either.
  if (joined && net_ip_up(P2P_CLIENT_INTERFACE, NET_CONFIG_DHCP_CLIENT, nullptr) == 0) {
    host->state = 0;
    return 0;
  }
  // A failed enrolment, an oversized key, three failed joins and a failed IP start all end here.
  host->state = P2P_STATE_JOIN_FAILED;
  PostCommandEvent(CMD_EVENT_OPEN_STORED_SOCKET, 1);
  return P2P_JOIN_FAILED;
}
