// Scans. Each channel of the list costs one dwell time; at the end of it the
// access points heard there are written, one by one, into the entry the
// caller's slot points at. A scan is known by its id: once it ended or was
// aborted, its pending step finds another id (or none) and ends the chain,
// so nothing reaches storage the caller has freed.
#include <algorithm>
#include <cstring>

#include "platform/radio/radio_internal.h"

namespace {

constexpr uint32_t DEFAULT_ACTIVE_DWELL_MS = 70;
constexpr uint32_t DEFAULT_PASSIVE_DWELL_MS = 150;
constexpr uint32_t MAX_DWELL_MS = 2000;
constexpr size_t MAX_CHANNELS = 64;

std::vector<uint8_t> channels_to_visit(const radio_state& r, const uint16_t* channel_list) {
  std::vector<uint8_t> channels;
  if (channel_list != nullptr && channel_list[0] != 0) {
    for (size_t i = 0; channel_list[i] != 0 && i < MAX_CHANNELS; ++i) {
      if (channel_list[i] <= 196) channels.push_back(static_cast<uint8_t>(channel_list[i]));
    }
    return channels;
  }
  for (uint8_t c = 1; c <= 14; ++c) channels.push_back(c);
  // All channels also covers the 5 GHz channels of the access points in the air.
  for (const air_ap& ap : r.air.aps) {
    if (ap.channel > 14 && std::find(channels.begin(), channels.end(), ap.channel) == channels.end()) {
      channels.push_back(ap.channel);
    }
  }
  std::sort(channels.begin() + 14, channels.end());
  return channels;
}

bool heard_by_scan(const air_ap& ap, const radio_scan_state& scan, uint8_t channel) {
  if (!ap.present || ap.channel != channel) return false;
  if (scan.bss_type != RADIO_BSS_ANY && scan.bss_type != ap.bss_type) return false;
  if (scan.directed && ap.ssid != scan.ssid) return false;
  if (scan.has_bssid && std::memcmp(ap.bssid, scan.bssid.octet, 6) != 0) return false;
  return true;
}

radio_scan_result result_of(const air_ap& ap, bool directed) {
  radio_scan_result result{};
  // A hidden network answers only a scan that names it.
  if (!ap.hidden || directed) {
    result.info.ssid.length = static_cast<uint8_t>(ap.ssid.size());
    std::memcpy(result.info.ssid.value, ap.ssid.data(), ap.ssid.size());
  }
  std::memcpy(result.info.bssid.octet, ap.bssid, 6);
  result.info.signal_strength = ap.rssi;
  result.info.max_data_rate = ap.rate_kbps;
  result.info.bss_type = ap.bss_type;
  result.info.security = ap.security;
  result.info.channel = ap.channel;
  result.info.band = ap.band;
  result.flags = ap.scan_flags;
  return result;
}

// One channel's dwell has passed: deliver what was heard there, then move on
// to the next channel (posted from here, so channels are at least one dwell
// apart however long the caller's callbacks take).
void visit_channel(uint64_t scan_id, std::vector<uint8_t> channels, size_t index, uint32_t dwell_ms) {
  radio_state& r = radio();
  std::unique_lock<std::mutex> lock(r.mutex);
  if (r.scan.id != scan_id) return;
  uint8_t channel = channels[index];
  std::vector<radio_scan_result> results;
  for (const air_ap& ap : r.air.aps) {
    if (!heard_by_scan(ap, r.scan, channel)) continue;
    for (uint32_t n = 0; n < ap.heard; ++n) results.push_back(result_of(ap, r.scan.directed));
  }
  for (const radio_scan_result& result : results) {
    // Checked again before every result: the scan may have been aborted
    // while the previous callback ran.
    if (r.scan.id != scan_id) return;
    radio_scan_result** slot = r.scan.slot;
    if (*slot == nullptr) continue;  // the caller has no entry to fill: dropped
    std::memcpy(*slot, &result, sizeof result);
    radio_scan_callback_t callback = r.scan.callback;
    void* user_data = r.scan.user_data;
    radio_deliver(lock, [&] { callback(slot, user_data); });
  }
  if (r.scan.id != scan_id) return;
  if (index + 1 < channels.size()) {
    r.driver.post(dwell_ms, [scan_id, channels = std::move(channels), index, dwell_ms]() mutable {
      visit_channel(scan_id, std::move(channels), index + 1, dwell_ms);
    });
    return;
  }
  radio_scan_callback_t callback = r.scan.callback;
  void* user_data = r.scan.user_data;
  r.scan = radio_scan_state{};
  radio_deliver(lock, [&] { callback(nullptr, user_data); });
}

}  // namespace

int wifi_scan(uint8_t scan_type, uint8_t bss_type, const radio_ssid* ssid, const radio_mac* bssid,
              const uint16_t* channel_list, const radio_scan_extended_params* params, radio_scan_callback_t callback,
              radio_scan_result** result_slot, void* user_data) {
  if (callback == nullptr || result_slot == nullptr || bss_type > RADIO_BSS_ANY) return RADIO_BAD_ARGUMENT;
  if (ssid != nullptr && ssid->length > RADIO_SSID_MAX) return RADIO_BAD_ARGUMENT;
  radio_state& r = radio();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.started) return RADIO_ERROR;
  if (r.scan.id != 0) return RADIO_BUSY;

  uint32_t dwell = scan_type == RADIO_SCAN_PASSIVE ? DEFAULT_PASSIVE_DWELL_MS : DEFAULT_ACTIVE_DWELL_MS;
  if (params != nullptr) {
    int32_t asked = scan_type == RADIO_SCAN_PASSIVE ? params->passive_dwell_ms : params->active_dwell_ms;
    if (asked > 0) dwell = std::min<uint32_t>(static_cast<uint32_t>(asked), MAX_DWELL_MS);
  }
  std::vector<uint8_t> channels = channels_to_visit(r, channel_list);
  if (channels.empty()) return RADIO_BAD_ARGUMENT;

  radio_scan_state scan;
  scan.id = r.next_scan_id++;
  scan.callback = callback;
  scan.slot = result_slot;
  scan.user_data = user_data;
  scan.bss_type = bss_type;
  if (ssid != nullptr && ssid->length > 0) {
    scan.directed = true;
    scan.ssid = radio_ssid_text(*ssid);
  }
  if (bssid != nullptr) {
    static const radio_mac any{};
    if (std::memcmp(bssid->octet, any.octet, 6) != 0) {
      scan.has_bssid = true;
      scan.bssid = *bssid;
    }
  }
  r.scan = scan;
  ++r.scans_started;
  uint64_t id = scan.id;
  r.driver.post(dwell, [id, channels = std::move(channels), dwell]() mutable {
    visit_channel(id, std::move(channels), 0, dwell);
  });
  return RADIO_SUCCESS;
}

int wifi_scan_abort() {
  radio_state& r = radio();
  std::unique_lock<std::mutex> lock(r.mutex);
  if (r.scan.id == 0) return RADIO_NOT_RUNNING;
  r.scan = radio_scan_state{};
  // A callback of the scan may be running right now; the caller may free
  // the entries as soon as we return, so wait for it.
  if (!r.driver.is_current()) r.delivery_done.wait(lock, [&] { return !r.delivering; });
  return RADIO_SUCCESS;
}
