// The Wi-Fi Direct host of the simulated radio. Peers come from the air
// file; an accepting peer becomes the owner of a group whose network the
// radio then hears like an access point (WPA2, its own address map), so the
// application joins it with the ordinary join calls.
//
// Lock order: the host's mutex and the radio's are never held together.
#include "platform/radio/radio_p2p.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/radio/radio_internal.h"

namespace {

// The network behind every group owner, as the device sees it.
constexpr uint32_t P2P_GROUP_NETWORK = 0xC0A83100u;   // 192.168.49.0/24
constexpr uint32_t P2P_GROUP_LOOPBACK = 0x7FA83100u;  // 127.168.49.0/24
constexpr uint32_t P2P_GROUP_OWNER_HOST = 1;
constexpr uint32_t P2P_GROUP_CLIENT_HOST = 100;
constexpr int16_t P2P_GROUP_RSSI = -40;

struct p2p_host_state {
  std::mutex mutex;
  radio_driver_thread thread;  // the host's "p2p" thread, kept once started
  bool running = false;
  bool discovering = false;
  uint64_t discovery_start_ms = 0;
  uint64_t discovery_end_ms = 0;  // when discovery stopped; 0 while it runs
  bool discovered = false;        // discovery has run at least once
  std::vector<air_p2p_peer> air_peers;
  uint32_t exchange_ms = 0;
  p2p_host_workspace* workspace = nullptr;
  uint64_t generation = 0;  // changes at every start and stop: stale steps do nothing
  std::string invited = "-";
  std::string answer = "-";
  std::string group = "-";
  radio_mac group_bssid{};
  std::string group_pin;
  std::string join = "-";
  p2p_wps_workspace wps{};
};

// The texts the control socket shows before any invitation. Copied from one
// string: a literal assigned here makes GCC 12 at -O3 warn falsely (-Wrestrict).
void forget_invitation(p2p_host_state& h) {
  const std::string none = "-";
  h.invited = h.answer = h.group = h.join = none;
}

// Never destroyed: its thread may still be parked when the process ends.
p2p_host_state& host() {
  static p2p_host_state* state = new p2p_host_state;
  return *state;
}

// Indices into air_peers of the peers found, in the order found.
std::vector<size_t> found_peers(const p2p_host_state& h) {
  std::vector<size_t> found;
  if (!h.discovered) return found;
  const uint64_t until = h.discovering ? radio_now_ms() : h.discovery_end_ms;
  const uint64_t searched_ms = until - h.discovery_start_ms;
  for (size_t i = 0; i < h.air_peers.size(); ++i) {
    if (h.air_peers[i].visible_after_ms <= searched_ms) found.push_back(i);
  }
  std::stable_sort(found.begin(), found.end(), [&](size_t a, size_t b) {
    return h.air_peers[a].visible_after_ms < h.air_peers[b].visible_after_ms;
  });
  if (found.size() > P2P_PEER_MAX) found.resize(P2P_PEER_MAX);
  return found;
}

std::string group_ssid_of(const air_p2p_peer& peer) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "DIRECT-%02X-", peer.mac[5]);
  std::string ssid = prefix + peer.name;
  if (ssid.size() > RADIO_SSID_MAX) ssid.resize(RADIO_SSID_MAX);
  return ssid;
}

air_ap group_network_of(const air_p2p_peer& peer, const std::string& ssid) {
  air_ap ap;
  ap.ssid = ssid;
  std::memcpy(ap.bssid, peer.mac, 6);
  ap.channel = peer.channel;
  ap.band = 1;
  ap.rssi = P2P_GROUP_RSSI;
  ap.security = RADIO_SECURITY_WPA2_AES;
  char passphrase[32];
  std::snprintf(passphrase, sizeof passphrase, "p2p-%02x%02x%02x%02x%02x%02x", peer.mac[0], peer.mac[1], peer.mac[2],
                peer.mac[3], peer.mac[4], peer.mac[5]);
  ap.passphrase = passphrase;
  air_derive_psk(ap.passphrase.data(), ap.passphrase.size(), ap.ssid, ap.psk);
  ap.map.network = P2P_GROUP_NETWORK;
  ap.map.prefix = 24;
  ap.map.loopback = P2P_GROUP_LOOPBACK;
  ap.lease.address = P2P_GROUP_NETWORK | P2P_GROUP_CLIENT_HOST;
  ap.lease.netmask = 0xFFFFFF00u;
  ap.lease.gateway = P2P_GROUP_NETWORK | P2P_GROUP_OWNER_HOST;
  ap.lease.dns = {ap.lease.gateway};
  return ap;
}

// The owner's network joins the air (again, when the same peer accepts once
// more). Radio lock not held on entry.
void add_group_network(const air_ap& group) {
  radio_state& r = radio();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (air_ap& ap : r.air.aps) {
    if (std::memcmp(ap.bssid, group.bssid, 6) == 0) {
      ap = group;
      return;
    }
  }
  r.air.aps.push_back(group);
  r.wps_window_end_ms.resize(r.air.aps.size(), 0);
}

// The invited peer's answer, on the host's thread.
void answer_invitation(uint64_t generation, size_t peer_index) {
  p2p_host_state& h = host();
  air_p2p_peer peer;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.generation != generation || !h.running) return;
    peer = h.air_peers[peer_index];
    if (peer.invitation == "decline") {
      h.answer = "declined";
      return;
    }
    if (peer.invitation != "accept") {
      h.answer = "none";
      return;
    }
    h.answer = "accepted";
  }
  const std::string ssid = group_ssid_of(peer);
  add_group_network(group_network_of(peer, ssid));
  p2p_host_workspace* workspace = nullptr;
  p2p_group_join_t join = nullptr;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.generation != generation || !h.running) return;
    h.group = ssid;
    std::memcpy(h.group_bssid.octet, peer.mac, 6);
    h.group_pin = peer.pin;
    h.join = "running";
    workspace = h.workspace;
    if (workspace != nullptr) {
      p2p_group_owner_info& owner = workspace->group_owner;
      owner = p2p_group_owner_info{};
      std::memcpy(owner.bssid.octet, peer.mac, 6);
      owner.ssid.length = static_cast<uint8_t>(ssid.size());
      std::memcpy(owner.ssid.value, ssid.data(), ssid.size());
      owner.channel = peer.channel;
      join = workspace->join_group_owner;
    }
  }
  const int result = join != nullptr ? join(workspace, &h.wps) : -1;
  std::lock_guard<std::mutex> lock(h.mutex);
  h.join = std::to_string(result);
}

}  // namespace

int p2p_start(p2p_host_workspace* workspace, const p2p_host_settings* settings) {
  if (workspace == nullptr || settings == nullptr) return RADIO_BAD_ARGUMENT;
  std::vector<air_p2p_peer> peers;
  uint32_t exchange_ms;
  {
    radio_state& r = radio();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.started) return RADIO_ERROR;
    peers = r.air.p2p_peers;
    exchange_ms = r.air.radio.join_ms;
  }
  // Wi-Fi Direct takes the radio over from the station and the soft AP.
  wifi_leave();
  wifi_stop_ap();
  p2p_host_state& h = host();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (h.running) return RADIO_SUCCESS;
  try {
    h.thread.start();
  } catch (const std::system_error&) {
    return RADIO_ERROR;
  }
  h.running = true;
  h.discovering = false;
  h.discovered = false;
  h.air_peers = std::move(peers);
  h.exchange_ms = exchange_ms;
  h.workspace = workspace;
  ++h.generation;
  forget_invitation(h);
  return RADIO_SUCCESS;
}

int p2p_start_discovery(p2p_host_workspace* workspace) {
  if (workspace == nullptr) return RADIO_BAD_ARGUMENT;
  p2p_host_state& h = host();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (!h.running) return RADIO_NOT_RUNNING;
  h.discovering = true;
  h.discovered = true;
  h.discovery_start_ms = radio_now_ms();
  h.discovery_end_ms = 0;
  return RADIO_SUCCESS;
}

int p2p_stop(p2p_host_workspace* workspace) {
  if (workspace == nullptr) return RADIO_BAD_ARGUMENT;
  p2p_host_state& h = host();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (!h.running) return RADIO_SUCCESS;
  if (h.discovering) h.discovery_end_ms = radio_now_ms();
  h.discovering = false;
  h.running = false;
  ++h.generation;
  return RADIO_SUCCESS;
}

int p2p_get_peer_list(p2p_host_workspace* workspace, p2p_peer_record** table, uint32_t* count) {
  if (workspace == nullptr || table == nullptr || count == nullptr) return RADIO_BAD_ARGUMENT;
  p2p_host_state& h = host();
  std::lock_guard<std::mutex> lock(h.mutex);
  const std::vector<size_t> found = found_peers(h);
  std::memset(workspace->peers, 0, sizeof workspace->peers);
  for (size_t row = 0; row < found.size(); ++row) {
    const air_p2p_peer& peer = h.air_peers[found[row]];
    p2p_peer_record& record = workspace->peers[row];
    std::memcpy(record.mac, peer.mac, 6);
    record.channel = peer.channel;
    // A name longer than the field is cut; the record always holds a text.
    const size_t length = std::min(peer.name.size(), sizeof record.device_name - 1);
    std::memcpy(record.device_name, peer.name.data(), length);
  }
  workspace->peer_count = static_cast<uint32_t>(found.size());
  *table = workspace->peers;
  *count = workspace->peer_count;
  return RADIO_SUCCESS;
}

int p2p_send_action_frame(p2p_host_workspace* workspace, const p2p_peer_record* peer) {
  if (workspace == nullptr || peer == nullptr) return RADIO_BAD_ARGUMENT;
  p2p_host_state& h = host();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (!h.running) return RADIO_NOT_RUNNING;
  for (size_t index : found_peers(h)) {
    if (std::memcmp(h.air_peers[index].mac, peer->mac, 6) != 0) continue;
    h.invited = air_mac_text(peer->mac);
    h.answer = "pending";
    const uint64_t generation = h.generation;
    h.thread.post(h.exchange_ms, [generation, index] { answer_invitation(generation, index); });
    return RADIO_SUCCESS;
  }
  return RADIO_NETWORK_NOT_FOUND;
}

int p2p_wps_enroll(p2p_host_workspace* workspace, p2p_wps_workspace* wps, const char* pin) {
  if (workspace == nullptr || wps == nullptr || pin == nullptr) return WPS_RESULT_BAD_ARGUMENT;
  radio_mac owner{};
  std::string expected_pin;
  {
    p2p_host_state& h = host();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.group == "-") return WPS_RESULT_NO_GROUP_OWNER;
    owner = h.group_bssid;
    expected_pin = h.group_pin;
  }
  radio_state& r = radio();
  uint32_t exchange_ms;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.started) return WPS_RESULT_ABORTED;
    exchange_ms = r.air.radio.join_ms;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(exchange_ms));
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.started) return WPS_RESULT_ABORTED;
  for (const air_ap& ap : r.air.aps) {
    if (std::memcmp(ap.bssid, owner.octet, 6) != 0) continue;
    if (!ap.present) break;
    if (!expected_pin.empty() && expected_pin != pin) return WPS_RESULT_PIN_REJECTED;
    radio_wps_fill_credential(ap, &wps->credential);
    return WPS_RESULT_SUCCESS;
  }
  return WPS_RESULT_NO_GROUP_OWNER;
}

std::string radio_p2p_state_text() {
  p2p_host_state& h = host();
  std::lock_guard<std::mutex> lock(h.mutex);
  return std::string("host=") + (h.running ? "running" : "stopped") + " discovering=" + (h.discovering ? "1" : "0") +
         " found=" + std::to_string(found_peers(h).size()) + " invited=" + h.invited + " answer=" + h.answer +
         " group=" + h.group + " join=" + h.join;
}

void radio_p2p_shutdown() {
  p2p_host_state& h = host();
  h.thread.stop();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.running = false;
  h.discovering = false;
  h.discovered = false;
  h.air_peers.clear();
  h.workspace = nullptr;
  ++h.generation;
  forget_invitation(h);
  h.group_pin.clear();
}
