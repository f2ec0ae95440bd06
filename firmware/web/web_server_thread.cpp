// The web server's runner thread and its guarded start and stop.
#include "firmware/web/web_server_thread.h"

#include <mutex>

#include "firmware/base/messages.h"
#include "firmware/base/result_codes.h"
#include "firmware/config/config_record.h"
#include "firmware/net/network_layer.h"
#include "firmware/web/web_site.h"
#include "firmware/wifi/wifi_link.h"
#include "platform/rtos/kit_rtos.h"

namespace {

constexpr uint32_t kStopPollMs = 20;

// Guards the thread record and web_server_running together.
std::mutex runner_lock;
// A non-null impl means a thread was created and its record not yet deleted, even if that thread
// has ended.
wiced_thread_t runner_thread;

}  // namespace

void WebServerThread(uint32_t) {
  uint8_t mode;
  {
    record_guard hold;
    // Copied out so that the record's lock is not held for as long as the site runs.
    mode = g_app_config.wifi_mode;
  }
  // Any mode other than 0 or 1 starts no site and falls through to the end.
  if (mode == 0) {
    PrintError("Start Web Server in Station Mode");
    ConfigureDeviceStart(nullptr, NET_INTERFACE_STATION);
  } else if (mode == 1) {
    PrintError("Start Web Server in AP Mode");
    ConfigureDeviceStart(nullptr, NET_INTERFACE_SOFTAP);
  }
  PrintError("Stop Web Server");
  // WebServerLaunch holds this lock from creating the thread until it stores 1. Without it, a
  // thread that ended at once could store its 0 first and leave the flag at 1 for good.
  std::lock_guard<std::mutex> hold(runner_lock);
  web_server_running.store(0);
}

web_server_launch WebServerLaunch() {
  std::lock_guard<std::mutex> hold(runner_lock);
  if (web_server_running.load() == 1) return WEB_ALREADY_RUNNING;
  // A thread that has ended leaves its record to be deleted here.
  if (runner_thread.impl) wiced_rtos_delete_thread(&runner_thread);
  if (wiced_rtos_create_thread(&runner_thread, WEB_SERVER_THREAD_PRIORITY, "AP_Sta_Mode_Webserver", WebServerThread,
                               WEB_SERVER_THREAD_STACK_BYTES, 0) != RTOS_SUCCESS) {
    return WEB_THREAD_FAILED;
  }
  web_server_running.store(1);
  return WEB_LAUNCHED;
}

web_server_halt WebServerHalt() {
  {
    std::lock_guard<std::mutex> hold(runner_lock);
    if (web_server_running.load() != 1) return WEB_NOT_RUNNING;
    wiced_configure_device_stop();
    // Neither of these threads can wait here: the site ends only after they return, so the loop
    // below would just run into its timeout.
    if (web_site_is_server_thread() || wiced_rtos_is_current_thread(&runner_thread) == RTOS_SUCCESS) {
      return WEB_HALTED;
    }
  }
  const uint32_t start = rtos_time_ms();
  for (;;) {
    {
      // Locked afresh on each pass and let go before the delay, since the ending thread needs the
      // lock to clear the flag.
      std::lock_guard<std::mutex> hold(runner_lock);
      if (web_server_running.load() != 1) return WEB_HALTED;
      // A site still being set up takes the stop from its thread's wake.
      wiced_configure_device_stop();
      rtos_thread_wake(&runner_thread);
    }
    // The unsigned difference stays right when the millisecond counter wraps.
    if (rtos_time_ms() - start > WEB_SERVER_STOP_WAIT_MS) return WEB_STOP_FAILED;
    rtos_delay_ms(kStopPollMs);
  }
}

namespace {
constexpr uint32_t WEB_SERVER_STOP_SETTLE_MS = 1000;
}  // namespace

int WebServerStopReported() {
  switch (WebServerHalt()) {
    case WEB_NOT_RUNNING: PrintError("KVCmd_FWEBS : Configuration web server is not running"); return RESULT_OK;
    case WEB_STOP_FAILED: PrintError("KVCmd_FWEBS : error of wiced_configure_device_stop"); return RESULT_ERROR;
    default: return RESULT_OK;
  }
}

int LeaveNetworkStoppingWebServer() {
  // Read without the lock; if the site ends in between, WebServerHalt finds it not running, which
  // still counts as RESULT_OK.
  if (web_server_running.load() == 1) {
    if (WebServerStopReported() != RESULT_OK) return RESULT_ERROR;
    rtos_delay_ms(WEB_SERVER_STOP_SETTLE_MS);
  }
  WifiLeaveLink();
  return RESULT_OK;
}
