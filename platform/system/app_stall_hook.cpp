// The stall is a test's way of freezing the application thread as a hung
// handler would: the thread blocks here and never comes back, while every
// other thread (the monitor, the workers, the watchdog) runs on. The start
// it applies to is named by number, so the restarts that follow run normally.
#include "platform/system/app_stall_hook.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/system/platform_internal.h"
#include "platform/system/system.h"

namespace {

bool StallRequestedForThisStart() {
  const char* text = std::getenv(APP_STALL_ENV);
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const unsigned long start = std::strtoul(text, &end, 10);
  return *end == '\0' && start == platform_start_count();
}

}  // namespace

void platform_app_checkpoint() {
  static const bool stall = StallRequestedForThisStart();
  if (!stall) return;
  static bool reported = false;
  if (!reported) {
    reported = true;
    platform_log("application thread stalled (%s)", APP_STALL_ENV);
  }
  // A reset re-executes the process and so ends this wait.
  for (;;) pause();
}
