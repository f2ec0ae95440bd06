/*
 * Sleeps ahead of every check and once more before giving up, so count 2 allows three checks and
 * four waits.
 */
#include "tool/core/script/script_polling.h"

#include "tool/core/script/script_engine.h"

int PollForCondition(int32_t periodMs, int32_t count, const std::function<bool()>& check) {
  const int64_t checks_allowed = static_cast<int64_t>(count) + 1;
  for (int64_t checks = 0;; ++checks) {
    ScriptSleep(periodMs);
    if (g_bStopScript.load() != 0) return 0;
    if (checks >= checks_allowed) return 0;
    if (check()) return 1;
  }
}
