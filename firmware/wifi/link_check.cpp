/*
 * Runs the link check on a thread of its own, which waits out the interval, makes one check and
 * starts over. A check asks for a restart through a posted command event, or changes the antenna
 * directly. The settings are read from g_app_config as they are needed, so a changed interval,
 * count or action takes effect without a new thread.
 */
#include "firmware/wifi/link_check.h"

#include <cstring>

#include "firmware/base/command_events.h"
#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/net/network_layer.h"
#include "firmware/net/tcp_udp_layer.h"
#include "platform/radio/radio_wifi.h"
#include "platform/rtos/kit_rtos.h"

std::atomic<uint8_t> wcheck_running{0};

namespace {

// The antenna the antenna action chose last (starts at 1).
std::atomic<uint32_t> smart_antenna_current{1};

constexpr uint8_t WCHECK_THREAD_PRIORITY = 10;
constexpr uint32_t WCHECK_THREAD_STACK = 2048;
constexpr uint32_t WCHECK_TICK_MS = 1000;
constexpr uint8_t ANTENNA_AUTOMATIC = 3;

wiced_thread_t wcheck_thread;

bool StoredSocketOpensByItself(const app_config_record& record) {
  return std::strcmp(record.scon_open_type, "SO") == 0 || std::strcmp(record.scon_open_type, "S") == 0;
}

constexpr int PING_ANSWERED = 0;
constexpr int PING_TIMED_OUT = 2;

void RunTimeoutAction(uint32_t timeouts, uint32_t count) {
  if (g_app_config.wcheck_action != WCHECK_ACTION_ANTENNA) {
    PrintError("Reset because of too many ping timeout(%u/%u)", timeouts, count);
    PostCommandEvent(CMD_EVENT_REBOOT, 0);
    return;
  }
  // A fixed antenna choice is left alone: time-outs then have no effect at all, not even a
  // message.
  if (g_app_config.antenna != ANTENNA_AUTOMATIC) return;
  // The stored choice flips between 1 and 0; as it starts at 1, the first switch selects antenna 0
  // and the next one antenna 1.
  uint32_t antenna = smart_antenna_current.load();
  if (antenna == 1) {
    antenna = 0;
  } else if (antenna == 0) {
    antenna = 1;
  }
  smart_antenna_current.store(antenna);
  wifi_select_antenna(static_cast<uint8_t>(antenna));
  PrintError("Smart Antenna(%u) because of too many ping timeout(%u/%u)", antenna, timeouts, count);
}

}  // namespace

uint8_t WifiCheckInterface(const app_config_record& record) {
  return record.wifi_mode == 1 ? NET_INTERFACE_SOFTAP : NET_INTERFACE_STATION;
}

void WifiCheckOnce() {
  const uint8_t interface = WifiCheckInterface(g_app_config);
  // Nonzero means the link is not ready. The restart is only posted, so the function goes on to
  // the pings below.
  if (wifi_link_ready(interface) != 0 && StoredSocketOpensByItself(g_app_config)) {
    PostCommandEvent(CMD_EVENT_REBOOT, 0);
  }
  // The interval can become 0 while the thread runs; the link test above still happens then, but
  // no ping is sent.
  if (g_app_config.wcheck_interval == 0) return;
  net_address gateway{};
  net_ip_get_gateway_address(interface, &gateway);
  const uint32_t count = g_app_config.wcheck_count;
  uint32_t timeouts = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t elapsed_ms = 0;
    const int result = net_ping(interface, &gateway, WCHECK_PING_TIMEOUT_MS, &elapsed_ms);
    if (result == PING_TIMED_OUT) {
      // Only time-outs count towards the threshold; other ping errors are printed and ignored.
      ++timeouts;
    } else if (result != PING_ANSWERED) {
      PrintError("Ping error");
    }
  }
  // With a count of 10 and a threshold of 3, three time-outs act and two do not; a threshold above
  // the count is never reached.
  if (timeouts < g_app_config.wcheck_threshold) return;
  RunTimeoutAction(timeouts, count);
}

void wifi_check_thread(uint32_t) {
  wcheck_running.store(1);
  for (;;) {
    // One cycle lasts the interval as it stands each second, at least 1 s.
    uint32_t waited_s = 0;
    // The interval is read again after every tick: cut from 60 to 10 when 20 s have passed, it
    // ends the wait at the next tick.
    do {
      rtos_delay_ms(WCHECK_TICK_MS);
      ++waited_s;
    } while (waited_s < g_app_config.wcheck_interval);
    WifiCheckOnce();
  }
}

int StartWifiCheckThread() {
  // Success here also covers the cases where no thread is created.
  if (wcheck_running.load() == 1 || g_app_config.wcheck_interval == 0) return RTOS_SUCCESS;
  const int result = wiced_rtos_create_thread(&wcheck_thread, WCHECK_THREAD_PRIORITY, "WCHECK-PING", wifi_check_thread,
                                              WCHECK_THREAD_STACK, 0);
  if (result != RTOS_SUCCESS) {
    PrintError("wiced_rtos_create_thread : wifi_check_thread error %d (rebooting?)", result);
    return result;
  }
  // Marked here as well, so a second command right after cannot start a second thread.
  wcheck_running.store(1);
  return RTOS_SUCCESS;
}
