// The link check: "+WCHECK=" and the "WCHECK-PING" thread, which pings the
// gateway of the interface the module runs every interval and, after too
// many time-outs, restarts the module or switches to the other antenna. It
// also asks for a restart while that link is down and the stored socket is
// meant to open by itself.
#pragma once
#include <atomic>
#include <cstdint>

#include "firmware/config/config_record.h"

constexpr uint32_t WCHECK_INTERVAL_MIN_S = 10;
constexpr uint32_t WCHECK_INTERVAL_MAX_S = 86400;
constexpr uint32_t WCHECK_COUNT_MIN = 5;
constexpr uint32_t WCHECK_COUNT_MAX = 20;
constexpr uint32_t WCHECK_THRESHOLD_MIN = 1;
constexpr uint32_t WCHECK_THRESHOLD_MAX = 20;
constexpr uint8_t WCHECK_ACTION_ANTENNA = 1;
constexpr uint32_t WCHECK_PING_TIMEOUT_MS = 1000;

// 1 once the thread has started; it runs until the module resets.
extern std::atomic<uint8_t> wcheck_running;

// Creates "WCHECK-PING" unless it runs or the interval is 0. 0, or the
// thread creation's failure (printed).
int StartWifiCheckThread();
void wifi_check_thread(uint32_t argument);

// One check after a wait: the restart for a lost link with a stored socket,
// then (interval not 0) the pings and their action. Split out of the thread
// so it can be run alone.
void WifiCheckOnce();

// The interface whose link the check watches: the one the module runs.
uint8_t WifiCheckInterface(const app_config_record& record);
