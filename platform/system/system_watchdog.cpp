// The hardware watchdog: its own thread, independent of the firmware's
// threads, resets the module when no kick came for the whole time-out.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/system/platform_internal.h"
#include "platform/system/system.h"

namespace {

std::atomic<uint32_t> timeout_ms{0};
std::atomic<int64_t> last_kick_ms{0};
std::once_flag watchdog_thread_started;

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void watchdog_main() {
  for (;;) {
    uint32_t timeout = timeout_ms;
    uint32_t check_every = timeout == 0 ? 100 : std::clamp(timeout / 8, 1u, 100u);
    std::this_thread::sleep_for(std::chrono::milliseconds(check_every));
    if (timeout != 0 && now_ms() - last_kick_ms > static_cast<int64_t>(timeout)) {
      platform_log("watchdog: no kick for %u ms", timeout);
      platform_reset(RESET_CAUSE_WATCHDOG);
    }
  }
}

}  // namespace

void platform_watchdog_start(uint32_t timeout) {
  last_kick_ms = now_ms();
  timeout_ms = timeout;
  std::call_once(watchdog_thread_started, [] { std::thread(watchdog_main).detach(); });
}

void platform_watchdog_kick() { last_kick_ms = now_ms(); }
