// The radio's life: start and stop, the link-event handler, deliveries into
// the firmware, the events that change the air (timeline and control socket)
// and the state report.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>

#include "platform/lan/lan_map.h"
#include "platform/radio/radio_internal.h"
#include "platform/radio/radio_p2p.h"
#include "platform/radio/radio_wps.h"

// Keeps one process-wide radio state, made on first use and changed under its mutex. radio_start
// resets that state, starts the driver thread and queues the timeline; timeline and control events
// then meet in radio_apply_event, which works out the access points meant and changes the air or
// the station. What the firmware should hear is queued with radio_post_station_event, checked
// again on the driver thread when due, and handed over by radio_deliver with the mutex released.
// radio_start has to come first: until then events are refused and posted steps are dropped.
radio_state& radio() {
  static radio_state state;
  return state;
}

// Read from the steady clock, so setting the system time moves no deadline; the values have
// meaning as differences, not as dates.
uint64_t radio_now_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

bool radio_is_wep(uint32_t security) {
  return security == RADIO_SECURITY_WEP_OPEN || security == RADIO_SECURITY_WEP_SHARED;
}

// RADIO_SECURITY_UNKNOWN is ruled out before the bit test, so it does not count as WPA even if its
// value has those bits set.
bool radio_is_wpa_family(uint32_t security) {
  return security != RADIO_SECURITY_UNKNOWN && (security & (RADIO_SECURITY_WPA_BIT | RADIO_SECURITY_WPA2_BIT)) != 0;
}

// A length above RADIO_SSID_MAX is cut, which keeps the read inside value. The bytes need no
// terminator, and a zero byte among them is kept.
std::string radio_ssid_text(const radio_ssid& ssid) {
  size_t length = std::min<size_t>(ssid.length, RADIO_SSID_MAX);
  return std::string(reinterpret_cast<const char*>(ssid.value), length);
}

bool radio_ssid_valid(const radio_ssid* ssid) {
  return ssid != nullptr && ssid->length >= 1 && ssid->length <= RADIO_SSID_MAX;
}

namespace {

void run_timeline_event(const air_event& event) {
  std::string reply;
  radio_apply_event(event, &reply);
}

}  // namespace

int radio_start(const air_config& air) {
  // Called from outside the driver thread, this waits for a running step to end, so no old step
  // sees the fields below half replaced. The mutex must be free here, because radio_stop takes it.
  radio_stop();
  radio_state& r = radio();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.air = air;
    r.started = true;
    r.start_ms = radio_now_ms();
    r.joined_ap = -1;
    r.link_up = false;
    r.link_returning = false;
    // Counts on across restarts instead of returning to 0, so a step tagged in an earlier run
    // cannot match by chance.
    ++r.generation;
    r.softap_running = false;
    r.event_list.clear();
    r.handler = nullptr;
    r.handler_user_data = nullptr;
    r.events_delivered = 0;
    r.scan = radio_scan_state{};
    r.scans_started = 0;
    std::memcpy(r.mac.octet, air.radio.mac, 6);
    r.tx_power_dbm = air.radio.tx_power_dbm;
    r.antenna = 3;
    r.interference_mode = 0;
    r.powersave_mode = 0;
    r.powersave_delay_ms = 0;
    r.country = 0;
    r.n_mode = 1;
    r.g_mode = 1;
    // Runs parallel to air.aps: entry i is the end of the WPS window of access point i, and 0
    // means none was opened. Both must grow together.
    r.wps_window_end_ms.assign(air.aps.size(), 0);
  }
  lan_configure(air);
  r.driver.start();
  // Delays count from the post, so the list need not be sorted: events at 500 and 200 ms run as
  // 200, then 500. Each step owns a copy of its event, since air belongs to the caller.
  for (const air_event& event : air.events) {
    r.driver.post(event.after_ms, [event] { run_timeline_event(event); });
  }
  return RADIO_SUCCESS;
}

void radio_stop() {
  radio_p2p_shutdown();
  radio_state& r = radio();
  // Done before taking the mutex: stop() joins the driver thread, and a step waiting for a mutex
  // held here would never end.
  r.driver.stop();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.started = false;
  r.scan = radio_scan_state{};
  r.handler = nullptr;
}

void radio_deliver(std::unique_lock<std::mutex>& lock, const std::function<void()>& call) {
  radio_state& r = radio();
  // Set while the lock is still held, so a thread that gets the mutex next sees the delivery. With
  // the mutex free, the callback may call radio functions itself; the state can therefore differ
  // once the lock is back.
  r.delivering = true;
  lock.unlock();
  call();
  lock.lock();
  r.delivering = false;
  r.delivery_done.notify_all();
}

// A handler may call this itself: on the driver thread the wait is skipped, because there it would
// wait for its own return.
int wifi_set_event_handler(const uint32_t* event_list, radio_event_handler_t handler, void* user_data) {
  radio_state& r = radio();
  std::unique_lock<std::mutex> lock(r.mutex);
  if (handler != nullptr && event_list == nullptr) return RADIO_BAD_ARGUMENT;
  // A handler being replaced may be running on the driver thread right now;
  // wait for it so the caller can rely on it being finished.
  if (!r.driver.is_current()) r.delivery_done.wait(lock, [&] { return !r.delivering; });
  r.event_list.clear();
  if (handler != nullptr) {
    for (size_t i = 0; event_list[i] != RADIO_EVENT_LIST_END && i < 64; ++i) r.event_list.push_back(event_list[i]);
  }
  r.handler = handler;
  r.handler_user_data = user_data;
  return RADIO_SUCCESS;
}

void radio_post_station_event(uint32_t delay_ms, uint64_t generation, uint32_t event_type, uint16_t flags,
                              uint32_t status, std::function<bool(radio_state&)> before) {
  // The checks inside run when the step is due, not when it is posted, so a handler registered in
  // between still gets the event. Posting under the radio's mutex cannot deadlock with a running
  // step, as the driver releases its own lock first.
  radio().driver.post(delay_ms, [=] {
    radio_state& r = radio();
    std::unique_lock<std::mutex> lock(r.mutex);
    if (!r.started) return;
    // A step posted at generation 4 is dropped once a leave or a new join has made it 5.
    if (generation != RADIO_ANY_GENERATION && r.generation != generation) return;
    // Comes before the handler checks because it may change the state: the link must come up again
    // even when nobody listens for the event.
    if (before && !before(r)) return;
    if (r.handler == nullptr) return;
    if (std::find(r.event_list.begin(), r.event_list.end(), event_type) == r.event_list.end()) return;
    radio_event_header header{};
    header.version = 2;
    header.flags = flags;
    header.event_type = event_type;
    header.status = status;
    header.interface = RADIO_INTERFACE_STATION;
    if (r.joined_ap >= 0) std::memcpy(header.peer.octet, r.air.aps[r.joined_ap].bssid, 6);
    // Handler and user data are copied as a pair under the lock, since both may be replaced once
    // radio_deliver releases it. The header lives on this stack and is valid just for the call.
    radio_event_handler_t handler = r.handler;
    void* user_data = r.handler_user_data;
    ++r.events_delivered;
    radio_deliver(lock, [&] { handler(&header, nullptr, user_data); });
  });
}

void radio_attach_station(int ap_index) {
  const air_ap& ap = radio().air.aps[ap_index];
  lan_network network;
  network.map = ap.map;
  network.lease = ap.lease;
  network.ping = ap.ping;
  network.ping_default_reply = ap.ping_default_reply;
  lan_attach(RADIO_INTERFACE_STATION, network);
}

void radio_detach_station() { lan_detach(RADIO_INTERFACE_STATION); }

namespace {

// The access points an event names: a BSSID text names one, an SSID all of
// that name, nothing the network joined.
std::vector<int> event_targets(const radio_state& r, const std::string& target) {
  std::vector<int> found;
  if (target.empty()) {
    // Includes the joined access point itself and those not present. With "home", "home", "cafe"
    // and index 0 joined, the result is 0 and 1.
    if (r.joined_ap >= 0) {
      for (size_t i = 0; i < r.air.aps.size(); ++i) {
        if (r.air.aps[i].ssid == r.air.aps[r.joined_ap].ssid) found.push_back(static_cast<int>(i));
      }
    }
    return found;
  }
  uint8_t mac[6];
  // The BSSID reading wins: a target that parses as a MAC address is not compared with any SSID.
  bool by_bssid = air_parse_mac(target, mac);
  for (size_t i = 0; i < r.air.aps.size(); ++i) {
    const air_ap& ap = r.air.aps[i];
    if (by_bssid ? std::memcmp(ap.bssid, mac, 6) == 0 : ap.ssid == target) found.push_back(static_cast<int>(i));
  }
  return found;
}

bool contains(const std::vector<int>& list, int value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

uint32_t handshake_status(air_handshake handshake) {
  return handshake == air_handshake::complete ? RADIO_HANDSHAKE_COMPLETE : RADIO_HANDSHAKE_FAILED;
}

// The link is back: after the association time the radio reports it, and for
// the WPA family the key handshake's end a handshake time later. The
// handshake step is posted before the link event goes out, so whatever the
// handler posts in answer comes after it.
void post_link_return(radio_state& r, int ap_index) {
  uint32_t join_ms = r.air.radio.join_ms;
  // Set at posting time, so a second ap-up during the wait does not queue a second report.
  r.link_returning = true;
  radio_post_station_event(
      join_ms, r.generation, RADIO_EVENT_LINK, RADIO_EVENT_FLAG_LINK, 0, [ap_index](radio_state& state) {
        // Cleared even if the report is then dropped, so a later ap-up can try again. A changed
        // generation skips this function, which is why leaving, joining and deauthentication clear
        // the flag themselves.
        state.link_returning = false;
        const air_ap& ap = state.air.aps[ap_index];
        // If the access point went away again within join_ms, event_ap_down found no link to
        // report and left this step pending; here it ends silently.
        if (state.joined_ap != ap_index || !ap.present) return false;
        state.link_up = true;
        // A silent access point gives no handshake event. Otherwise, with join_ms 100 and
        // handshake_ms 50, the link is reported at 100 and the handshake at 150. link_up is asked
        // again because losing the link leaves the generation unchanged.
        if (radio_is_wpa_family(ap.security) && ap.handshake != air_handshake::silent) {
          radio_post_station_event(state.air.radio.handshake_ms, state.generation, RADIO_EVENT_KEY_HANDSHAKE, 0,
                                   handshake_status(ap.handshake), [](radio_state& later) { return later.link_up; });
        }
        return true;
      });
}

int event_ap_down(radio_state& r, const std::vector<int>& targets, std::string* reply) {
  for (int i : targets) r.air.aps[i].present = false;
  // joined_ap and the generation stay as they are, which lets event_ap_up bring the same
  // association back. A link already lost is not reported twice.
  if (r.joined_ap >= 0 && r.link_up && contains(targets, r.joined_ap)) {
    r.link_up = false;
    radio_post_station_event(0, r.generation, RADIO_EVENT_LINK, 0, 0);
    *reply = "link lost";
  } else {
    *reply = "gone";
  }
  return 0;
}

int event_ap_up(radio_state& r, const std::vector<int>& targets, std::string* reply) {
  for (int i : targets) r.air.aps[i].present = true;
  *reply = "present";
  if (r.joined_ap >= 0 && !r.link_up && !r.link_returning && contains(targets, r.joined_ap)) {
    post_link_return(r, r.joined_ap);
    *reply = "link returns";
  }
  return 0;
}

int event_roam(radio_state& r, const std::string& target, std::string* reply) {
  if (r.joined_ap < 0 || !r.link_up) {
    *reply = "not joined";
    return -1;
  }
  const air_ap& current = r.air.aps[r.joined_ap];
  int destination = -1;
  uint8_t mac[6];
  if (air_parse_mac(target, mac)) {
    for (size_t i = 0; i < r.air.aps.size(); ++i) {
      if (std::memcmp(r.air.aps[i].bssid, mac, 6) == 0) destination = static_cast<int>(i);
    }
    // The joined access point may be named here too; the roam then ends where it began.
    if (destination < 0 || r.air.aps[destination].ssid != current.ssid || !r.air.aps[destination].present) {
      *reply = "no access point " + target + " of " + current.ssid + " answers";
      return -1;
    }
  } else {
    if (!target.empty() && target != current.ssid) {
      *reply = "joined " + current.ssid + ", not " + target;
      return -1;
    }
    // The strongest other access point of the network; none: in place.
    destination = r.joined_ap;
    for (size_t i = 0; i < r.air.aps.size(); ++i) {
      const air_ap& ap = r.air.aps[i];
      if (static_cast<int>(i) == r.joined_ap || !ap.present || ap.ssid != current.ssid) continue;
      // The current signal is not a bar: from -40, with others at -70 and -60, the choice is -60.
      // On a tie the earlier entry stays.
      if (destination == r.joined_ap || ap.rssi > r.air.aps[destination].rssi) destination = static_cast<int>(i);
    }
  }
  // A roam keeps the generation, so a key handshake report still pending for this association goes
  // out.
  r.joined_ap = destination;
  radio_attach_station(destination);
  radio_post_station_event(0, r.generation, RADIO_EVENT_ROAM, RADIO_EVENT_FLAG_LINK, 0);
  *reply = "roamed to " + air_mac_text(r.air.aps[destination].bssid);
  return 0;
}

int event_deauth(radio_state& r, const std::vector<int>& targets, std::string* reply) {
  if (r.joined_ap < 0 || !contains(targets, r.joined_ap)) {
    *reply = "not joined there";
    return -1;
  }
  // Unlike a lost link this ends the association, so a later ap-up brings nothing back and the
  // station has to join again.
  r.joined_ap = -1;
  r.link_up = false;
  r.link_returning = false;
  ++r.generation;
  radio_detach_station();
  // The event reports the end of the association, so it goes out whatever
  // happens to the station meanwhile.
  radio_post_station_event(0, RADIO_ANY_GENERATION, RADIO_EVENT_DEAUTHENTICATED, 0, 0);
  *reply = "deauthenticated";
  return 0;
}

}  // namespace

int radio_apply_event(const air_event& event, std::string* reply) {
  radio_state& r = radio();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::string text;
  int result = -1;
  if (!r.started) {
    text = "radio not started";
  } else if (event.action == "handshake") {
    if (r.joined_ap < 0) {
      text = "not joined";
    } else {
      radio_post_station_event(0, r.generation, RADIO_EVENT_KEY_HANDSHAKE, 0, event.status);
      text = "status " + std::to_string(event.status);
      result = 0;
    }
  } else if (event.action == "roam") {
    // Handled apart from the events below, because the target names where to go, not which access
    // points are affected.
    result = event_roam(r, event.target, &text);
  } else {
    std::vector<int> targets = event_targets(r, event.target);
    if (targets.empty()) {
      text = event.target.empty() ? "not joined" : "no access point " + event.target;
    } else if (event.action == "ap-down") {
      result = event_ap_down(r, targets, &text);
    } else if (event.action == "ap-up") {
      result = event_ap_up(r, targets, &text);
    } else if (event.action == "deauth") {
      result = event_deauth(r, targets, &text);
    } else if (event.action == "wps-open") {
      for (int i : targets) {
        // A window of 0 in the event means each access point's own length; opening again replaces
        // the earlier end.
        uint32_t window = event.window_ms ? event.window_ms : r.air.aps[i].wps.window_ms;
        r.wps_window_end_ms[i] = radio_now_ms() + window;
      }
      text = "wps window open";
      result = 0;
    } else {
      text = "unknown event " + event.action;
    }
  }
  if (reply) *reply = text;
  return result;
}

std::string radio_state_text() {
  radio_state& r = radio();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::ostringstream text;
  text << "started=" << (r.started ? 1 : 0);
  if (r.joined_ap >= 0) {
    const air_ap& ap = r.air.aps[r.joined_ap];
    // "lost" means still associated with the link gone, while "down" below means not joined.
    text << " station=" << (r.link_up ? "up" : "lost") << " ssid=" << ap.ssid << " bssid=" << air_mac_text(ap.bssid)
         << " channel=" << int(ap.channel);
  } else {
    text << " station=down";
  }
  text << " softap=" << (r.softap_running ? "up" : "down");
  if (r.softap_running) text << " softap_ssid=" << r.softap_ssid << " softap_channel=" << int(r.softap_channel);
  text << " handler=" << (r.handler ? 1 : 0) << " events=" << r.events_delivered << " scanning=" << (r.scan.id ? 1 : 0)
       << " scans=" << r.scans_started << " mac=" << air_mac_text(r.mac.octet) << " tx_power=" << int(r.tx_power_dbm)
       << " antenna=" << int(r.antenna) << " interference=" << r.interference_mode
       << " powersave=" << int(r.powersave_mode) << " powersave_delay=" << int(r.powersave_delay_ms);
  // The first letter sits in the low byte: 0x504A gives 4A, 50, so "JP". A zero low byte prints
  // "-".
  char country[3] = {static_cast<char>(r.country & 0xFF), static_cast<char>((r.country >> 8) & 0xFF), 0};
  text << " country=" << (country[0] ? country : "-");
  // n_mode outranks g_mode: with n_mode set the text is "bgn" even if g_mode is 0.
  text << " mode=" << (r.n_mode ? "bgn" : r.g_mode ? "bg" : "b");
  text << " wps=" << (radio_wps_running() ? "running" : "idle");
  return text.str();
}
