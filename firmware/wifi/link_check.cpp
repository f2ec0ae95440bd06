#include "firmware/wifi/link_check.h"

#include <cstring>

#include "firmware/commands/at_commands.h"
#include "firmware/base/command_events.h"
#include "firmware/base/messages.h"
#include "firmware/net/network_layer.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/net/tcp_udp_layer.h"
#include "platform/rtos/kit_rtos.h"
#include "platform/radio/radio_wifi.h"

std::atomic<uint8_t> wcheck_running{0};
std::atomic<uint32_t> smart_antenna_current{1};

namespace {

constexpr uint8_t WCHECK_THREAD_PRIORITY = 10;
constexpr uint32_t WCHECK_THREAD_STACK = 2048;
constexpr uint32_t WCHECK_TICK_MS = 1000;
constexpr uint8_t ANTENNA_AUTOMATIC = 3;

wiced_thread_t wcheck_thread;

// The parsers take a field not given as 0; these fields must be given.
int ParseRequiredDecimal(const char* field, uint32_t* out) {
  return field != nullptr ? ParseDecimal(field, out) : RESULT_INVALID_INPUT;
}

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
  if (g_app_config.antenna != ANTENNA_AUTOMATIC) return;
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
  if (wifi_link_ready(interface) != 0 && StoredSocketOpensByItself(g_app_config)) {
    PostCommandEvent(CMD_EVENT_REBOOT, 0);
  }
  if (g_app_config.wcheck_interval == 0) return;
  net_address gateway{};
  net_ip_get_gateway_address(interface, &gateway);
  const uint32_t count = g_app_config.wcheck_count;
  uint32_t timeouts = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t elapsed_ms = 0;
    const int result = net_ping(interface, &gateway, WCHECK_PING_TIMEOUT_MS, &elapsed_ms);
    if (result == PING_TIMED_OUT) {
      ++timeouts;
    } else if (result != PING_ANSWERED) {
      PrintError("Ping error");
    }
  }
  if (timeouts < g_app_config.wcheck_threshold) return;
  RunTimeoutAction(timeouts, count);
}

void wifi_check_thread(uint32_t) {
  wcheck_running.store(1);
  for (;;) {
    // One cycle lasts the interval as it stands each second, at least 1 s.
    uint32_t waited_s = 0;
    do {
      rtos_delay_ms(WCHECK_TICK_MS);
      ++waited_s;
    } while (waited_s < g_app_config.wcheck_interval);
    WifiCheckOnce();
  }
}

int StartWifiCheckThread() {
  if (wcheck_running.load() == 1 || g_app_config.wcheck_interval == 0) return RTOS_SUCCESS;
  const int result = wiced_rtos_create_thread(&wcheck_thread, WCHECK_THREAD_PRIORITY, "WCHECK-PING",
                                              wifi_check_thread, WCHECK_THREAD_STACK, 0);
  if (result != RTOS_SUCCESS) {
    PrintError("wiced_rtos_create_thread : wifi_check_thread error %d (rebooting?)", result);
    return result;
  }
  // Marked here as well, so a second command right after cannot start a second thread.
  wcheck_running.store(1);
  return RTOS_SUCCESS;
}

int KVCmd_WCHECK(char* args) {
  if (args != nullptr && std::strcmp(args, "?") == 0) {
    PrintReply("%d,%d,%d,%d\r\n", static_cast<int>(g_app_config.wcheck_interval), g_app_config.wcheck_count,
               g_app_config.wcheck_threshold, g_app_config.wcheck_action);
    return RESULT_OK;
  }
  char* cursor = args;
  uint32_t interval = 0;
  if (ParseRequiredDecimal(NextParam(&cursor), &interval) != RESULT_OK) return RESULT_INVALID_INPUT;
  if (interval == 0) {
    g_app_config.wcheck_interval = 0;
    return RESULT_OK;
  }
  uint32_t count = 0, threshold = 0, action = 0;
  if (ParseRequiredDecimal(NextParam(&cursor), &count) != RESULT_OK) return RESULT_INVALID_INPUT;
  if (ParseRequiredDecimal(NextParam(&cursor), &threshold) != RESULT_OK) return RESULT_INVALID_INPUT;
  if (const char* field = NextParam(&cursor); field != nullptr && ParseDecimal(field, &action) != RESULT_OK) {
    return RESULT_INVALID_INPUT;
  }
  if (interval < WCHECK_INTERVAL_MIN_S || interval > WCHECK_INTERVAL_MAX_S || count < WCHECK_COUNT_MIN ||
      count > WCHECK_COUNT_MAX || threshold < WCHECK_THRESHOLD_MIN || threshold > WCHECK_THRESHOLD_MAX ||
      action > 0xFF) {
    return RESULT_INVALID_INPUT;
  }
  g_app_config.wcheck_interval = interval;
  g_app_config.wcheck_count = static_cast<uint8_t>(count);
  g_app_config.wcheck_threshold = static_cast<uint8_t>(threshold);
  g_app_config.wcheck_action = static_cast<uint8_t>(action);
  if (wcheck_running.load() == 0 && StartWifiCheckThread() != RTOS_SUCCESS) return RESULT_ERROR;
  return RESULT_OK;
}
