#include "firmware/app/recovery_timer.h"

#include <atomic>

#include "firmware/base/messages.h"
#include "firmware/base/system_reboot.h"
#include "firmware/config/config_record.h"
#include "firmware/config/recovery_backup.h"
#include "platform/rtos/kit_rtos.h"

namespace {

rtos_timed_event_t recovery_timer;
std::atomic<bool> recovery_timer_registered{false};

int RecoveryTimerEvent(void* arg) { return RecoveryTimerExpired(arg); }

}  // namespace

int StartRecoveryTimer(uint32_t period_ms) {
  if (recovery_timer_registered.exchange(true)) return RTOS_SUCCESS;
  const int result = wiced_rtos_register_timed_event(&recovery_timer, &WICED_NETWORKING_WORKER_THREAD,
                                                     RecoveryTimerEvent, period_ms, nullptr);
  if (result != RTOS_SUCCESS) recovery_timer_registered.store(false);
  return result;
}

int RecoveryTimerExpired(void*) {
  if (recovery_timer_registered.exchange(false)) rtos_timed_event_deregister(&recovery_timer);
  int saved;
  {
    record_guard hold;
    RecoveryDCT(g_app_config, RECOVERY_FROM_BACKUP);
    // A restored backup from a damaged image must not carry texts without
    // their end into the live record.
    SanitizeConfigRecord(g_app_config);
    g_app_config.recovery_flag = 0;
    saved = SaveAppConfig();
  }
  if (saved != CONFIG_STORE_OK) PrintError("RecoveryTimerExpired : saving the restored settings failed");
  // This runs on the networking worker: the restart is the application
  // thread's to do.
  RequestSystemReboot();
  return 0;
}
