// The system monitor's slots: registration, refresh and the overdue check.
#include <gtest/gtest.h>

#include "firmware/base/system_monitor.h"
#include "platform/rtos/kit_rtos.h"

namespace {

class SystemMonitor : public ::testing::Test {
 protected:
  void SetUp() override { monitor_clear(); }
  // The slots refer to records that are local variables of each test, so they are emptied before
  // another test can check a record that no longer exists.
  void TearDown() override { monitor_clear(); }
};

TEST_F(SystemMonitor, RecordIsOverdueOnlyAfterItsDelay) {
  monitor_record record;
  ASSERT_EQ(monitor_register(&record, 1000), 0);
  const uint32_t registered = record.last_update_ms.load();
  EXPECT_EQ(monitor_check(registered + 1000), MONITOR_NO_OVERDUE);
  EXPECT_EQ(monitor_check(registered + 1001), 0);
  // Tick counts wrap; the difference still tells.
  record.last_update_ms.store(0xFFFFFF00u);
  // The unsigned difference is 0x200, or 512 ms, within the 1000 allowed; at 0x400 it is 0x500, or
  // 1280 ms, and slot 0 is reported.
  EXPECT_EQ(monitor_check(0x00000100u), MONITOR_NO_OVERDUE);
  EXPECT_EQ(monitor_check(0x00000400u), 0);
}

// A refresh that comes too late must not hide the delay, so it leaves the record overdue. Once the
// time stamp is current again, a refresh takes effect and sets the new delay.
TEST_F(SystemMonitor, OverdueRecordStaysOverdueWhenRefreshed) {
  monitor_record record;
  ASSERT_EQ(monitor_register(&record, 10), 0);
  record.last_update_ms.store(rtos_time_ms() - 1000);
  monitor_refresh(&record, 10);
  EXPECT_EQ(monitor_check(rtos_time_ms()), 0);
  record.last_update_ms.store(rtos_time_ms());
  monitor_refresh(&record, 50000);
  EXPECT_EQ(record.permitted_delay_ms.load(), 50000u);
  EXPECT_EQ(monitor_check(rtos_time_ms() + 40000), MONITOR_NO_OVERDUE);
}

TEST_F(SystemMonitor, BusyApplicationIsRefreshedByTheMonitor) {
  monitor_record other;
  // Taking slot 0 first puts the application in slot 1, so the check has to use the stored slot
  // number.
  ASSERT_EQ(monitor_register(&other, 100000), 0);
  ASSERT_EQ(monitor_register(&app_monitor_record, APP_MONITOR_DELAY_MS), 0);
  app_monitor_slot.store(static_cast<uint32_t>(monitor_highest_slot()));
  EXPECT_EQ(app_monitor_slot.load(), 1u);
  const uint32_t late = app_monitor_record.last_update_ms.load() + APP_MONITOR_DELAY_MS + 1;
  EXPECT_EQ(monitor_check(late), 1);
  // While this hold is in scope, the check stamps the application's record with the time it was
  // given instead of reporting it.
  const app_busy_hold busy;
  EXPECT_EQ(monitor_check(late), MONITOR_NO_OVERDUE);
  EXPECT_EQ(app_monitor_record.last_update_ms.load(), late);
}

TEST_F(SystemMonitor, FiveSlotsAndNoMore) {
  monitor_record records[MONITOR_SLOT_COUNT + 1];
  for (uint32_t i = 0; i < MONITOR_SLOT_COUNT; ++i) EXPECT_EQ(monitor_register(&records[i], 1000), 0);
  EXPECT_EQ(monitor_register(&records[MONITOR_SLOT_COUNT], 1000), -1);
  EXPECT_EQ(monitor_highest_slot(), static_cast<int>(MONITOR_SLOT_COUNT) - 1);
}

}  // namespace
