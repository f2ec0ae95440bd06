// The Wi-Fi management module: starts the driver once, joins one of the five
// access points stored in the Wi-Fi section (the host may stop it with ESC),
// follows the driver's link events to tell the network layer when the
// station link is usable or lost, re-joins by itself when a key handshake
// fails or does not finish, starts and stops the soft AP, and runs the scans
// of the configuration web site.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/radio/radio_types.h"

constexpr size_t STORED_AP_COUNT = 5;
constexpr uint32_t WLAN_JOIN_PASSES = 3;
constexpr uint32_t WLAN_HANDSHAKE_TIMEOUT_MS = 3000;
constexpr uint8_t HOST_BYTE_ESC = 0x1b;

// 1 while the station link counts as usable for the network layer. Written
// by the driver's thread and the networking worker.
extern std::atomic<uint8_t> wlan_link_up;
// Security value of the stored access point joined last; all ones at start.
extern std::atomic<uint32_t> joined_security;
// The SSID text of the network joined; empty when none. Copied whole under
// its own lock, since the worker re-joins while "+WSTAT" may read it.
void wlan_joined_ssid(char out[RADIO_SSID_MAX + 1]);

// 0 or the first failing step's result; a second call returns 0 at once.
int wlan_init();
// The platform's start texts, run by the Wi-Fi driver start. After a
// watchdog reset it reports the reset and restarts once more. 0.
int platform_start_report();
// 0 joined, -1 not joined or stopped by ESC from the host.
int wlan_join_stored_aps();
void wlan_leave();
int wlan_start_ap(const char* ssid, uint32_t security, const char* key, uint8_t channel);
int wlan_stop_ap();

// The driver's event callback and the re-join machinery (networking worker).
void* wlan_link_event_handler(const radio_event_header* header, const uint8_t* data, void* user_data);
void wlan_handshake_timer_expired(void* unused);
int wlan_rejoin(void* unused);

// One web scan at a time. The callback runs on the networking worker once per
// access point and a last time with the scan-complete flag set; it owns and
// frees (with wlan_scan_result_free) every record it gets.
struct wlan_scan_result;
using wlan_scan_callback_t = void (*)(wlan_scan_result* record, void* user_data);
struct wlan_scan_result {
  radio_scan_result result;   // what the driver wrote
  uint8_t scan_complete = 0;  // 1 only on the last record, which holds no network
  wlan_scan_callback_t callback = nullptr;
  void* user_data = nullptr;  // the caller's, as given to wlan_scan_networks
};
// Distinct access points one web scan delivers at most; later ones are dropped.
constexpr size_t WLAN_SCAN_BSSID_SLOTS = 100;  // slot 0 stays empty
int wlan_scan_networks(wlan_scan_callback_t callback, void* user_data);
void wlan_scan_result_free(wlan_scan_result* record);
