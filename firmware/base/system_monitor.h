// The system monitor: threads that must stay responsive register a record and
// refresh it; one that stays overdue makes the monitor reset the module. Also
// the watchdog kick that runs once a second on the hardware-IO worker.
#pragma once
#include <atomic>
#include <cstdint>

struct monitor_record {
  std::atomic<uint32_t> last_update_ms{0};
  std::atomic<uint32_t> permitted_delay_ms{0};
};

constexpr uint32_t MONITOR_SLOT_COUNT = 5;
constexpr uint32_t APP_MONITOR_DELAY_MS = 30000;
constexpr uint32_t MONITOR_CHECK_PERIOD_MS = 19900;
constexpr uint32_t WATCHDOG_KICK_PERIOD_MS = 1000;
// The hardware watchdog bites when the once-a-second kick stopped for this
// long (a stuck hardware-IO worker).
constexpr uint32_t HARDWARE_WATCHDOG_TIMEOUT_MS = 10000;
constexpr int MONITOR_NO_OVERDUE = -1;

// The application's own record and the slot it was given.
extern monitor_record app_monitor_record;
extern std::atomic<uint32_t> app_monitor_slot;
// Marks the application busy for its lifetime, around operations that block
// the application thread for long: the monitor then refreshes the
// application's record itself, and the record is fresh again once the work
// is over.
class app_busy_hold {
 public:
  app_busy_hold();
  ~app_busy_hold();
  app_busy_hold(const app_busy_hold&) = delete;
  app_busy_hold& operator=(const app_busy_hold&) = delete;
};

// Puts the record into the first empty slot as {now, delay}: 0, or -1 with
// every slot taken.
int monitor_register(monitor_record* record, uint32_t delay_ms);
// Refreshes a record that is not overdue; an overdue one stays overdue. 0.
int monitor_refresh(monitor_record* record, uint32_t delay_ms);
// Index of the highest occupied slot, or -1 with none.
int monitor_highest_slot();
// One check at time now: refreshes the busy application, then returns the
// first overdue slot, or MONITOR_NO_OVERDUE.
int monitor_check(uint32_t now_ms);
// Empties every slot (the monitor's start).
void monitor_clear();

// Starts "system monitor": it checks every MONITOR_CHECK_PERIOD_MS, kicks the
// watchdog while all is well and resets the module when a record is overdue.
int monitor_thread_start();
// The main loop's sign of life, given before every byte read.
void AppMonitorRefresh();

// watchdog_kick_timer on the hardware-IO worker, with the watchdog started.
int StartWatchdogKick();
int watchdog_kick_event(void* unused);
