/*
 * Resets the module when a registered record goes unrefreshed past its permitted delay. The
 * monitor thread compares the time and delay in each occupied slot with the clock, then kicks the
 * watchdog and sleeps; while the busy flag is up, it refreshes the application's record itself.
 * Separately, a timed event on the hardware-IO worker kicks the watchdog every second. Records
 * must be registered after the monitor starts, because the start empties the table.
 */
#include "firmware/base/system_monitor.h"

#include "firmware/base/messages.h"
#include "platform/rtos/kit_rtos.h"
#include "platform/system/app_stall_hook.h"
#include "platform/system/system.h"

monitor_record app_monitor_record;
std::atomic<uint32_t> app_monitor_slot{0};

namespace {

std::atomic<uint32_t> app_busy_flag{0};

constexpr uint8_t MONITOR_THREAD_PRIORITY = 0;
constexpr uint32_t MONITOR_THREAD_STACK_BYTES = 512;

std::atomic<monitor_record*> monitor_slots[MONITOR_SLOT_COUNT];

wiced_thread_t monitor_thread;
rtos_timed_event_t watchdog_kick_timer;

// Unsigned subtraction keeps the age right when the clock wraps: last 0xFFFFFF00 and now 0x100
// give 512 ms. An age equal to the delay is still in time.
bool IsOverdue(const monitor_record& record, uint32_t now_ms) {
  return now_ms - record.last_update_ms.load() > record.permitted_delay_ms.load();
}

void SetRecord(monitor_record& record, uint32_t now_ms, uint32_t delay_ms) {
  record.permitted_delay_ms.store(delay_ms);
  record.last_update_ms.store(now_ms);
}

void monitor_thread_main(uint32_t) {
  for (;;) {
    const int overdue = monitor_check(rtos_time_ms());
    if (overdue != MONITOR_NO_OVERDUE) {
      // The module must restart as after a watchdog reset; asking the
      // platform for it directly leaves no core spinning while it waits.
      PrintError("monitor_thread_main : slot %d overdue", overdue);
      platform_reset(RESET_CAUSE_WATCHDOG);
    }
    platform_watchdog_kick();
    rtos_delay_ms(MONITOR_CHECK_PERIOD_MS);
  }
}

}  // namespace

void monitor_clear() {
  for (auto& slot : monitor_slots) slot.store(nullptr);
}

int monitor_register(monitor_record* record, uint32_t delay_ms) {
  // Filled before a slot publishes it, so the monitor does not find a new record with a zero
  // delay.
  SetRecord(*record, rtos_time_ms(), delay_ms);
  for (auto& slot : monitor_slots) {
    monitor_record* empty = nullptr;
    if (slot.compare_exchange_strong(empty, record)) return 0;
  }
  return -1;
}

int monitor_refresh(monitor_record* record, uint32_t delay_ms) {
  const uint32_t now = rtos_time_ms();
  // A late refresh is ignored: with a 30000 ms delay, a record 30001 ms old keeps its old time and
  // still counts as overdue.
  if (!IsOverdue(*record, now)) SetRecord(*record, now, delay_ms);
  return 0;
}

app_busy_hold::app_busy_hold() { app_busy_flag.store(1); }

app_busy_hold::~app_busy_hold() {
  app_busy_flag.store(0);
  monitor_refresh(&app_monitor_record, APP_MONITOR_DELAY_MS);
}

int monitor_highest_slot() {
  for (int i = static_cast<int>(MONITOR_SLOT_COUNT) - 1; i >= 0; --i) {
    if (monitor_slots[i].load() != nullptr) return i;
  }
  return -1;
}

int monitor_check(uint32_t now_ms) {
  for (uint32_t i = 0; i < MONITOR_SLOT_COUNT; ++i) {
    monitor_record* record = monitor_slots[i].load();
    if (record == nullptr) continue;
    if (i == app_monitor_slot.load() && record == &app_monitor_record && app_busy_flag.load() == 1) {
      // Checks come about 19.9 s apart and this grants 30 s, so the record stays in time from one
      // check to the next.
      SetRecord(*record, now_ms, APP_MONITOR_DELAY_MS);
      continue;
    }
    if (IsOverdue(*record, now_ms)) return static_cast<int>(i);
  }
  return MONITOR_NO_OVERDUE;
}

int monitor_thread_start() {
  monitor_clear();
  return wiced_rtos_create_thread(&monitor_thread, MONITOR_THREAD_PRIORITY, "system monitor", monitor_thread_main,
                                  MONITOR_THREAD_STACK_BYTES, 0);
}

void AppMonitorRefresh() {
  platform_app_checkpoint();
  monitor_refresh(&app_monitor_record, APP_MONITOR_DELAY_MS);
}

int watchdog_kick_event(void*) {
  platform_watchdog_kick();
  return 0;
}

int StartWatchdogKick() {
  // The monitor thread's kick every 19.9 s is too rare for this 10 s time-out, so the one-second
  // event has to carry it.
  platform_watchdog_start(HARDWARE_WATCHDOG_TIMEOUT_MS);
  return wiced_rtos_register_timed_event(&watchdog_kick_timer, &WICED_HARDWARE_IO_WORKER_THREAD, watchdog_kick_event,
                                         WATCHDOG_KICK_PERIOD_MS, nullptr);
}
