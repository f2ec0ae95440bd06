// The WPS enrollee of the simulated radio. A push-button run succeeds with
// the one access point whose window is open; a PIN run with an access point
// that expects that PIN. Each exchange with a registrar takes the air's
// association time.
#include "platform/radio/radio_wps.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/radio/radio_internal.h"

namespace {

// How often a waiting run looks at the air again.
constexpr uint32_t WPS_POLL_MS = 10;

std::atomic<int> wps_runs{0};

struct wps_run_mark {
  wps_run_mark() { ++wps_runs; }
  ~wps_run_mark() { --wps_runs; }
};

struct registrar_search {
  int found = -1;        // the access point to enrol with
  int windows_open = 0;  // push button: access points in their window
  bool pin_refused = false;
};

registrar_search look_for_registrar(const radio_state& r, uint8_t mode, const std::string& pin) {
  registrar_search search;
  const uint64_t now = radio_now_ms();
  for (size_t i = 0; i < r.air.aps.size(); ++i) {
    const air_ap& ap = r.air.aps[i];
    if (!ap.present) continue;
    if (mode == WPS_PUSH_BUTTON_MODE) {
      if (!ap.wps.push_button || i >= r.wps_window_end_ms.size() || r.wps_window_end_ms[i] <= now) continue;
      ++search.windows_open;
      search.found = static_cast<int>(i);
    } else if (!ap.wps.pin.empty()) {
      if (ap.wps.pin == pin) {
        if (search.found < 0) search.found = static_cast<int>(i);
      } else {
        search.pin_refused = true;
      }
    }
  }
  return search;
}

void sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

bool radio_wps_running() { return wps_runs.load() > 0; }

void radio_wps_fill_credential(const air_ap& ap, wps_credential* out) {
  std::memset(out, 0, sizeof *out);
  const std::string& ssid = ap.wps.ssid.empty() ? ap.ssid : ap.wps.ssid;
  out->ssid.length = static_cast<uint8_t>(std::min<size_t>(ssid.size(), 0xFF));
  std::memcpy(out->ssid.value, ssid.data(), std::min(ssid.size(), sizeof out->ssid.value));
  out->security = ap.wps.security != RADIO_SECURITY_UNKNOWN ? ap.wps.security : ap.security;
  std::string key = !ap.wps.passphrase.empty() ? ap.wps.passphrase : ap.passphrase;
  if (key.empty() && radio_is_wep(out->security) && !ap.wep_keys.empty()) key = ap.wep_keys[0];
  out->passphrase_length = static_cast<uint16_t>(std::min<size_t>(key.size(), 0xFFFF));
  std::memcpy(out->passphrase, key.data(), std::min(key.size(), sizeof out->passphrase));
}

int wps_enrollee(uint8_t mode, const wps_device_info* details, const char* pin, wps_credential* credentials,
                 uint16_t credential_count) {
  if (details == nullptr || credentials == nullptr || credential_count == 0) return WPS_RESULT_BAD_ARGUMENT;
  if (mode != WPS_PUSH_BUTTON_MODE && mode != WPS_PIN_MODE) return WPS_RESULT_BAD_ARGUMENT;
  std::string pin_text;
  if (mode == WPS_PIN_MODE) {
    if (pin == nullptr) return WPS_RESULT_BAD_ARGUMENT;
    pin_text.assign(pin, strnlen(pin, WPS_PIN_MAX + 1));
    if (pin_text.empty() || pin_text.size() > WPS_PIN_MAX) return WPS_RESULT_BAD_ARGUMENT;
  }
  wps_run_mark mark;
  radio_state& r = radio();
  uint64_t walk_end_ms;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.started) return WPS_RESULT_ABORTED;
    walk_end_ms = radio_now_ms() + r.air.radio.wps_walk_ms;
  }
  for (;;) {
    registrar_search search;
    uint32_t exchange_ms;
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      if (!r.started) return WPS_RESULT_ABORTED;
      search = look_for_registrar(r, mode, pin_text);
      exchange_ms = r.air.radio.join_ms;
    }
    if (search.windows_open > 1) return WPS_RESULT_PBC_OVERLAP;
    if (search.found >= 0 || search.pin_refused) {
      sleep_ms(exchange_ms);
      std::lock_guard<std::mutex> lock(r.mutex);
      if (!r.started) return WPS_RESULT_ABORTED;
      if (search.found < 0) return WPS_RESULT_PIN_REJECTED;
      const size_t index = static_cast<size_t>(search.found);
      if (index < r.air.aps.size() && r.air.aps[index].present) {
        radio_wps_fill_credential(r.air.aps[index], &credentials[0]);
        // The registrar ends its push-button window once it has enrolled someone.
        if (mode == WPS_PUSH_BUTTON_MODE && index < r.wps_window_end_ms.size()) r.wps_window_end_ms[index] = 0;
        return WPS_RESULT_SUCCESS;
      }
      // It fell silent during the exchange: keep looking.
    }
    if (radio_now_ms() >= walk_end_ms) return WPS_RESULT_TIMEOUT;
    sleep_ms(WPS_POLL_MS);
  }
}
