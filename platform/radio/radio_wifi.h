// The simulated radio behind the Wi-Fi driver calls the firmware makes:
// scan with result slots, join, leave, soft AP, link events and the radio's
// own settings. It hears what the air file describes; the timeline of the air
// file and the control socket change that world at run time.
//
// Threads: joins, soft-AP starts and settings run in the caller's thread.
// Scan results and link events are delivered on the radio's own thread (the
// driver's thread), one at a time, in order.
#pragma once
#include <cstdint>
#include <string>

#include "platform/air/air_file.h"
#include "platform/radio/radio_types.h"

// Platform side: start with an air (copied), stop (ends the driver thread;
// nothing is delivered afterwards).
int radio_start(const air_config& air);
void radio_stop();

// One event of the timeline or the control socket; reply says what happened
// ("ap-down RavioNet: link lost") or why not. 0 or -1.
int radio_apply_event(const air_event& event, std::string* reply);
// One line of key=value pairs describing the radio's state.
std::string radio_state_text();

// --- Driver calls ---------------------------------------------------------

// Takes the country word (two characters in the low bytes) at driver start.
int wifi_management_init(uint32_t country, void* packet_pool);

int wifi_get_mac_address(radio_mac* mac);
int wifi_set_mac_address(const radio_mac* mac);

// Joins the network with this SSID (the strongest access point of it that
// answers). The key is the passphrase (8-63 characters), the 64-hex PSK, or
// for WEP the stored form: key index, key length, key bytes. Blocks for the
// association time. Joining leaves a network joined before.
int wifi_join(const radio_ssid* ssid, uint32_t security, const uint8_t* key, uint8_t key_length);
// Joins exactly the access point of the details (BSSID, SSID and channel must
// match one that answers); its security value is the one asked for.
int wifi_join_specific(const radio_ap_details* details, const uint8_t* key, uint8_t key_length);
// Leaves the station network; reports no event.
int wifi_leave();

// Soft AP. Refused: WEP, a WPA key that is not 8-63 characters or 64 hex
// digits, a channel outside 1-13 (14 only in JP), an SSID of 0 or more than
// 32 bytes, a soft AP already running.
int wifi_start_ap(const radio_ssid* ssid, uint32_t security, const uint8_t* key, uint8_t key_length, uint8_t channel);
int wifi_stop_ap();

// 0 when the interface's link is up (station: joined and not lost; soft AP:
// running), else RADIO_NOT_JOINED / RADIO_NOT_RUNNING.
int wifi_link_ready(uint8_t interface);

// Link events. event_list ends with RADIO_EVENT_LIST_END. One handler at a
// time; a null handler deregisters. Once this returns, the previous handler
// is not running and will not be called again (unless called from inside the
// handler itself, where it simply takes effect for later events).
using radio_event_handler_t = void* (*)(const radio_event_header* header, const uint8_t* data, void* user_data);
int wifi_set_event_handler(const uint32_t* event_list, radio_event_handler_t handler, void* user_data);

// Scan. The driver writes each result (53 bytes) into the entry *result_slot
// points at, then calls callback(result_slot, user_data); the callback may
// repoint *result_slot, or set it to null, in which case further results are
// dropped. The last call has a null slot: the scan has ended, and neither the
// slot nor any entry is touched after that. Channels are visited in the list's
// order (zero-terminated; null or a leading 0: all), each for the dwell time,
// and each channel's results come at the end of its dwell.
struct radio_scan_extended_params {
  int32_t probes_per_channel;
  int32_t active_dwell_ms;
  int32_t passive_dwell_ms;
  int32_t home_channel_ms;
};
using radio_scan_callback_t = void (*)(radio_scan_result** result_slot, void* user_data);
constexpr uint8_t RADIO_SCAN_ACTIVE = 0;
constexpr uint8_t RADIO_SCAN_PASSIVE = 1;
constexpr uint8_t RADIO_BSS_INFRASTRUCTURE = 0;
constexpr uint8_t RADIO_BSS_ADHOC = 1;
constexpr uint8_t RADIO_BSS_ANY = 2;
int wifi_scan(uint8_t scan_type, uint8_t bss_type, const radio_ssid* ssid, const radio_mac* bssid,
              const uint16_t* channel_list, const radio_scan_extended_params* params, radio_scan_callback_t callback,
              radio_scan_result** result_slot, void* user_data);
// Cancels the running scan: once this returns, no callback of it runs or will
// run (the end call included), so the caller may free the slot and entries.
int wifi_scan_abort();

// The 64 hex characters of the PSK of a passphrase (8-63 characters) for the
// network joined. out receives exactly 64 characters, no NUL.
int wifi_get_pmk(const char* key, uint8_t key_length, char out[64]);

int wifi_get_rssi(int32_t* rssi);
int wifi_get_tx_power(uint8_t* dbm);
int wiced_wifi_set_tx_power(uint8_t dbm);
// Antenna: 0 first, 1 second, 3 automatic.
int wifi_select_antenna(uint8_t antenna);
int wifi_set_interference_mode(int mode);
int wwd_wifi_get_interference_mode(int* mode);
int wiced_wifi_enable_powersave();
int wiced_wifi_enable_powersave_with_throughput(uint8_t return_to_sleep_delay_ms);
int wiced_wifi_disable_powersave();
int wifi_get_random(void* buffer, uint16_t length);

// Control commands and named variables of the radio, 4-byte values.
constexpr uint32_t RADIO_IOCTL_GET_TX_ANTENNA = 61;
constexpr uint32_t RADIO_IOCTL_GET_RX_ANTENNA = 63;
constexpr uint32_t RADIO_IOCTL_SET_G_MODE = 110;  // 1: b/g, 0: b only
int wifi_send_ioctl(uint8_t interface, uint32_t command, bool set, void* buffer, uint32_t length);
int wifi_send_iovar(uint8_t interface, const char* name, bool set, void* buffer, uint32_t length);  // "nmode"
