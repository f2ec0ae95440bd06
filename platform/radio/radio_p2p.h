// The radio's Wi-Fi Direct host: discovery of the peers the air file lists
// (each becomes visible a set time after discovery starts), invitations that
// a peer accepts, declines or ignores, and the group an accepting peer forms
// as its owner. The host runs its own thread ("p2p"); once a group is formed
// it calls the application's join step there, which takes the group's
// credentials by WPS (p2p_wps_enroll) and joins the owner's network like an
// access point (wifi_join_specific, then IP on the station interface).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/radio/radio_types.h"
#include "platform/radio/radio_wps.h"

constexpr size_t P2P_PEER_MAX = 10;
constexpr size_t P2P_DEVICE_NAME_SIZE = 32;

#pragma pack(push, 1)

// One row of the host's peer table. The device name is a NUL-terminated
// text; a longer name heard on air is cut to fit.
struct p2p_peer_record {
  uint8_t mac[6];
  uint16_t channel;
  uint8_t reserved_8[5];
  char device_name[P2P_DEVICE_NAME_SIZE];
};
static_assert(sizeof(p2p_peer_record) == 45);
static_assert(offsetof(p2p_peer_record, channel) == 6);
static_assert(offsetof(p2p_peer_record, device_name) == 13);

#pragma pack(pop)

// What the host announces of the device.
struct p2p_host_settings {
  wps_device_info device;
  uint16_t wps_config_methods;
  uint8_t flags[2];
  char operating_text[32];
  char group_name[32];
};

struct p2p_host_workspace;
struct p2p_wps_workspace {
  wps_credential credential;
};
// The application's join step, called on the host's thread once a group is
// formed in which the device is the client: 0 joined, non-zero failed.
using p2p_group_join_t = int (*)(p2p_host_workspace* host, p2p_wps_workspace* wps);

// The group owner the host found: its interface address (the group's
// BSSID), the group's SSID and channel.
struct p2p_group_owner_info {
  radio_mac bssid;
  radio_ssid ssid;
  uint8_t channel;
};

// The host's workspace, owned by the application. peers and peer_count are
// filled by p2p_get_peer_list; group_owner by the host before it calls
// join_group_owner; state is the host's state byte, which the join step sets.
struct p2p_host_workspace {
  p2p_group_join_t join_group_owner = nullptr;
  p2p_peer_record peers[P2P_PEER_MAX] = {};
  uint32_t peer_count = 0;
  p2p_group_owner_info group_owner = {};
  uint8_t state = 0;
};

constexpr uint8_t P2P_STATE_JOIN_FAILED = 10;

// Starts the host and its thread; station and soft AP should be down (the
// radio leaves and stops them if not). 0, or RADIO_ERROR when the radio is
// not started or the thread could not be created. Starting a running host
// changes nothing and gives 0.
int p2p_start(p2p_host_workspace* workspace, const p2p_host_settings* settings);
// Discovery from now on; peers appear in the table as they become visible.
int p2p_start_discovery(p2p_host_workspace* workspace);
// Ends discovery and the host; the peers found so far stay listed, a group
// link already joined stays up.
int p2p_stop(p2p_host_workspace* workspace);
// Copies the peers found into workspace->peers (at most P2P_PEER_MAX, in the
// order found) and points *table at them.
int p2p_get_peer_list(p2p_host_workspace* workspace, p2p_peer_record** table, uint32_t* count);
// Queues an invitation to the peer (by its MAC) on its channel. 0 queued;
// RADIO_NOT_RUNNING without a running host, RADIO_NETWORK_NOT_FOUND for a
// peer not found.
int p2p_send_action_frame(p2p_host_workspace* workspace, const p2p_peer_record* peer);
// The WPS run against the group owner with this PIN: the group's
// credentials in wps->credential, or a wps_result.
int p2p_wps_enroll(p2p_host_workspace* host, p2p_wps_workspace* wps, const char* pin);

// For the control socket: "host=running discovering=1 found=2 invited=..
// answer=accepted group=DIRECT-.. join=0".
std::string radio_p2p_state_text();
// The radio stops: the host ends and forgets everything.
void radio_p2p_shutdown();
