/*
 * Exercises periodic timers through start, stop, reload and deinit. The callback adds the time of
 * each expiry to a log, under a lock because it runs while the test reads. The tests poll that log
 * with a deadline: a wanted expiry ends the poll early, while an unwanted one is ruled out by
 * waiting the full limit. Lower time bounds are exact and upper ones generous, so a busy machine
 * does not cause failures.
 */
#include "tests/platform/rtos/rtos_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

using namespace rtos_test;

namespace {

// Passed to the timer as the callback's argument, so the log must outlive the timer.
struct expiry_log {
  std::mutex lock;
  std::vector<steady::time_point> times;
  size_t count() {
    std::lock_guard<std::mutex> guard(lock);
    return times.size();
  }
  // Needs at least one entry, since front on an empty vector is undefined. Callers check count
  // first.
  steady::time_point first() {
    std::lock_guard<std::mutex> guard(lock);
    return times.front();
  }
  static void record(void* arg) {
    auto* log = static_cast<expiry_log*>(arg);
    std::lock_guard<std::mutex> guard(log->lock);
    log->times.push_back(steady::now());
  }
};

TEST(RtosTimer, CreatedStoppedThenPeriodic) {
  expiry_log log;
  rtos_timer_t timer;
  ASSERT_EQ(0, rtos_timer_init(&timer, 30, expiry_log::record, &log));
  // Five periods of 30 ms pass without an expiry, which shows that init alone does not start the
  // timer.
  EXPECT_FALSE(eventually([&] { return log.count() > 0; }, std::chrono::milliseconds(150)));

  auto started = steady::now();
  ASSERT_EQ(0, rtos_timer_start(&timer));
  ASSERT_TRUE(eventually([&] { return log.count() >= 4; }));
  EXPECT_GE(ms_between(started, log.first()), 30);
  {
    // The timer is still running, and a push_back could move the entries while times[3] is read.
    // The fourth expiry may not come before 4 * 30 = 120 ms.
    std::lock_guard<std::mutex> guard(log.lock);
    EXPECT_GE(ms_between(started, log.times[3]), 4 * 30);
  }
  EXPECT_EQ(0, rtos_timer_deinit(&timer));
}

TEST(RtosTimer, StopEndsExpiriesAndStartResumes) {
  expiry_log log;
  rtos_timer_t timer;
  ASSERT_EQ(0, rtos_timer_init(&timer, 20, expiry_log::record, &log));
  ASSERT_EQ(0, rtos_timer_start(&timer));
  ASSERT_TRUE(eventually([&] { return log.count() >= 1; }));
  ASSERT_EQ(0, rtos_timer_stop(&timer));
  size_t at_stop = log.count();
  // A callback already under way when stop returned may still land.
  EXPECT_FALSE(eventually([&] { return log.count() > at_stop + 1; }, std::chrono::milliseconds(200)));
  ASSERT_EQ(0, rtos_timer_start(&timer));
  // One late callback may still count from before the stop, so going past at_stop + 2 proves at
  // least two expiries from the new start.
  EXPECT_TRUE(eventually([&] { return log.count() > at_stop + 2; }));
  EXPECT_EQ(0, rtos_timer_deinit(&timer));
}

// A restart must count a whole period from the restart, not finish the
// period that was under way.
class RtosTimerRestart : public ::testing::TestWithParam<bool> {};

TEST_P(RtosTimerRestart, GivesAFullPeriod) {
  const bool stop_first = GetParam();
  constexpr uint32_t kPeriod = 300;
  expiry_log log;
  rtos_timer_t timer;
  ASSERT_EQ(0, rtos_timer_init(&timer, kPeriod, expiry_log::record, &log));
  auto started = steady::now();
  ASSERT_EQ(0, rtos_timer_start(&timer));
  // Restarts at 200 of 300 ms. If the old period merely ran on, the expiry would come about 100 ms
  // after the restart and fail the check for 300.
  rtos_delay_ms(kPeriod * 2 / 3);
  if (log.count() != 0) {
    // Only an overslept delay lets the first expiry in before the restart.
    ASSERT_GE(ms_between(started, log.first()), kPeriod);
    GTEST_SKIP() << "the delay overslept a whole period: machine too loaded to tell";
  }
  // Read before the restart calls, so the measured time cannot be shorter than the real period.
  auto restarted = steady::now();
  if (stop_first) {
    ASSERT_EQ(0, rtos_timer_stop(&timer));
    ASSERT_EQ(0, rtos_timer_reload(&timer));
    ASSERT_EQ(0, rtos_timer_start(&timer));
  } else {
    ASSERT_EQ(0, rtos_timer_reload(&timer));  // on the running timer
  }
  ASSERT_TRUE(eventually([&] { return log.count() >= 1; }));
  EXPECT_GE(ms_between(restarted, log.first()), kPeriod);
  EXPECT_EQ(0, rtos_timer_deinit(&timer));
}

// Bool runs both ways: false reloads the running timer, true stops, reloads and starts it.
INSTANTIATE_TEST_SUITE_P(StopReloadStartOrReload, RtosTimerRestart, ::testing::Bool());

// The service sleeps until its earliest timer; a timer that falls due before
// that, newly started or pulled in by a restart, must still fire on time.
TEST(RtosTimer, EarlierTimerFiresWhileTheServiceWaitsForALaterOne) {
  expiry_log long_log, short_log;
  rtos_timer_t long_timer, short_timer;
  ASSERT_EQ(0, rtos_timer_init(&long_timer, 60000, expiry_log::record, &long_log));
  ASSERT_EQ(0, rtos_timer_init(&short_timer, 50, expiry_log::record, &short_log));
  ASSERT_EQ(0, rtos_timer_start(&long_timer));
  rtos_delay_ms(20);  // lets the service settle on the long timer
  ASSERT_EQ(0, rtos_timer_start(&short_timer));
  // The limit of 5 seconds is far below the long timer's 60, so a service that slept until the
  // long timer would fail here.
  EXPECT_TRUE(eventually([&] { return short_log.count() >= 1; }, std::chrono::milliseconds(5000)));
  // Pushed back again and again, it fires once the pushes stop.
  for (int push = 0; push < 20; ++push) {
    // A start on a running timer begins its period anew. The pushes come about 5 ms apart, well
    // within the 50 ms period.
    ASSERT_EQ(0, rtos_timer_start(&short_timer));
    rtos_delay_ms(5);
  }
  // Counted after the last push, so only an expiry from the quiet time satisfies the next check.
  const size_t before_quiet = short_log.count();
  EXPECT_TRUE(eventually([&] { return short_log.count() > before_quiet; }, std::chrono::milliseconds(5000)));
  EXPECT_EQ(long_log.count(), 0u);
  EXPECT_EQ(0, rtos_timer_deinit(&short_timer));
  EXPECT_EQ(0, rtos_timer_deinit(&long_timer));
}

// Reload restarts the period only of a running timer. Six periods of 20 ms without an expiry show
// that it does not act as a start.
TEST(RtosTimer, ReloadLeavesAStoppedTimerStopped) {
  expiry_log log;
  rtos_timer_t timer;
  ASSERT_EQ(0, rtos_timer_init(&timer, 20, expiry_log::record, &log));
  ASSERT_EQ(0, rtos_timer_reload(&timer));
  EXPECT_FALSE(eventually([&] { return log.count() > 0; }, std::chrono::milliseconds(120)));
  EXPECT_EQ(0, rtos_timer_deinit(&timer));
}

TEST(RtosTimer, DeinitEndsExpiriesAndBadArgumentsFail) {
  expiry_log log;
  rtos_timer_t timer;
  ASSERT_EQ(0, rtos_timer_init(&timer, 10, expiry_log::record, &log));
  ASSERT_EQ(0, rtos_timer_start(&timer));
  ASSERT_TRUE(eventually([&] { return log.count() >= 2; }));
  ASSERT_EQ(0, rtos_timer_deinit(&timer));
  size_t at_deinit = log.count();
  // Allows for one callback that was under way during the deinit; ten periods then pass without
  // another.
  EXPECT_FALSE(eventually([&] { return log.count() > at_deinit + 1; }, std::chrono::milliseconds(100)));
  // After the deinit the handle is refused, even by a second deinit. Init likewise refuses a
  // period of 0 and a missing callback.
  EXPECT_EQ(RTOS_ERROR, rtos_timer_start(&timer));
  EXPECT_EQ(RTOS_ERROR, rtos_timer_deinit(&timer));
  EXPECT_EQ(RTOS_ERROR, rtos_timer_init(&timer, 0, expiry_log::record, &log));
  EXPECT_EQ(RTOS_ERROR, rtos_timer_init(&timer, 10, nullptr, &log));
}

}  // namespace
