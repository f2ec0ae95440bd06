#include "firmware/base/system_reboot.h"

#include <atomic>
#include <thread>

#include "firmware/base/command_events.h"
#include "platform/rtos/kit_rtos.h"
#include "platform/system/system.h"

namespace {

constexpr uint32_t REBOOT_SETTLE_MS = 500;
// An off-thread restart request is repeated in case the queue was full.
constexpr uint32_t REBOOT_REQUEST_RETRY_MS = 1000;

std::atomic<std::thread::id> application_thread_id{};
std::atomic<void (*)()> reboot_cleanup{nullptr};

}  // namespace

void MarkApplicationThread() { application_thread_id.store(std::this_thread::get_id()); }

bool IsApplicationThread() { return application_thread_id.load() == std::this_thread::get_id(); }

void SetRebootCleanup(void (*cleanup)()) { reboot_cleanup.store(cleanup); }

void SystemReboot() {
  if (!IsApplicationThread()) {
    // The clean-up runs command handlers, which belong to the application
    // thread alone.
    for (;;) {
      RequestSystemReboot();
      rtos_delay_ms(REBOOT_REQUEST_RETRY_MS);
    }
  }
  const auto cleanup = reboot_cleanup.load();
  if (cleanup != nullptr) cleanup();
  rtos_delay_ms(REBOOT_SETTLE_MS);
  platform_reset(RESET_CAUSE_SOFTWARE);
}

void RequestSystemReboot() { PostCommandEvent(CMD_EVENT_REBOOT, 0); }
