// Inside the simulated radio: its state, guarded by one mutex that is never
// held while calling the firmware back, and the driver thread that runs timed
// steps (scan dwells, re-associations, the timeline) and all deliveries.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/air/air_file.h"
#include "platform/radio/radio_wifi.h"

// Runs posted steps in due order on one thread.
class radio_driver_thread {
 public:
  void start();
  void stop();  // drops what is still pending
  void post(uint32_t delay_ms, std::function<void()> step);
  bool is_current() const;

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> steps_;
  bool stopping_ = false;
  std::thread thread_;
};

struct radio_scan_state {
  uint64_t id = 0;  // 0: no scan running
  radio_scan_callback_t callback = nullptr;
  radio_scan_result** slot = nullptr;
  void* user_data = nullptr;
  uint8_t bss_type = 2;
  bool directed = false;
  std::string ssid;
  bool has_bssid = false;
  radio_mac bssid{};
};

struct radio_state {
  std::mutex mutex;
  std::condition_variable delivery_done;
  bool delivering = false;  // a callback into the firmware is running
  radio_driver_thread driver;

  bool started = false;
  air_config air;
  uint64_t start_ms = 0;

  // Station. joined_ap stays set while the link is lost (the radio
  // re-associates when the access point returns); generation changes with
  // every join, leave and deauthentication, so stale steps do nothing.
  int joined_ap = -1;
  bool link_up = false;
  bool link_returning = false;  // the access point is back, the report is pending
  uint64_t generation = 0;

  // Soft AP.
  bool softap_running = false;
  std::string softap_ssid;
  uint32_t softap_security = 0;
  uint8_t softap_channel = 0;

  // Event handler.
  std::vector<uint32_t> event_list;
  radio_event_handler_t handler = nullptr;
  void* handler_user_data = nullptr;
  uint32_t events_delivered = 0;

  radio_scan_state scan;
  uint64_t next_scan_id = 1;
  uint32_t scans_started = 0;

  // Radio-only settings.
  radio_mac mac{};
  uint8_t tx_power_dbm = 15;
  uint8_t antenna = 3;
  int interference_mode = 0;
  uint8_t powersave_mode = 0;  // 0 off, 1 on, 2 on with throughput
  uint8_t powersave_delay_ms = 0;
  uint32_t country = 0;
  uint32_t n_mode = 1;
  uint32_t g_mode = 1;
  std::vector<uint64_t> wps_window_end_ms;  // per AP
};

radio_state& radio();
uint64_t radio_now_ms();

// Calls into the firmware from the driver thread with the lock released,
// marking the delivery so deregistration and scan abort can wait for it.
// lock must be held on entry and is held again on return.
void radio_deliver(std::unique_lock<std::mutex>& lock, const std::function<void()>& call);

// Sends a station link event to the registered handler on the driver thread
// after delay_ms, if the station's generation is still the one given (or
// RADIO_ANY_GENERATION). before, if given, runs first under the lock and may
// change the state; false drops the event.
constexpr uint64_t RADIO_ANY_GENERATION = ~0ull;
void radio_post_station_event(uint32_t delay_ms, uint64_t generation, uint32_t event_type, uint16_t flags,
                              uint32_t status, std::function<bool(radio_state&)> before = nullptr);

// The station's network becomes the one of AP index (lock held).
void radio_attach_station(int ap_index);
void radio_detach_station();

bool radio_is_wep(uint32_t security);
bool radio_is_wpa_family(uint32_t security);
std::string radio_ssid_text(const radio_ssid& ssid);
bool radio_ssid_valid(const radio_ssid* ssid);
