// Run with the tick started shortly before its wrap (see CMakeLists.txt).
#include "tests/platform/rtos/rtos_test_support.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace rtos_test;

namespace {

// Milliseconds from tick `now` until the tick wraps, plus a margin past it.
uint32_t ms_past_the_wrap(uint32_t now, uint32_t margin) {
  // The sum needs 64 bits because 0x100000000 does not fit in 32. From tick 0xFFFFFF00 the wrap is
  // 256 ms away, and a margin of 100 gives 356.
  return static_cast<uint32_t>(0x100000000ull - now) + margin;
}

class RtosTickWrap : public ::testing::Test {
 protected:
  void SetUp() override {
    start_tick_ = rtos_time_ms();
    // A tick in the lower half is far from its wrap, so the test is skipped. This also happens to
    // a test that follows another in the same process once the tick has wrapped.
    if (start_tick_ < 0x80000000u) GTEST_SKIP() << "RAVIO_TICK_OFFSET_MS not set near the wrap";
    span_ = ms_past_the_wrap(start_tick_, 100);
  }
  // The tick must have wrapped and advanced by at least `span_`.
  void expect_crossed() {
    uint32_t now = rtos_time_ms();
    EXPECT_LT(now, 0x80000000u) << "the tick did not wrap";
    // Unsigned subtraction holds across the wrap: from 0xFFFFFF00 to 0x64 it gives 0x164, which is
    // 356.
    EXPECT_GE(static_cast<uint32_t>(now - start_tick_), span_);
  }
  uint32_t start_tick_ = 0;
  uint32_t span_ = 0;
};

TEST_F(RtosTickWrap, DelayAndSemaphoreTimeOutSpanTheWrap) {
  auto start = steady::now();
  EXPECT_EQ(0, rtos_delay_ms(span_));
  EXPECT_GE(ms_since(start), span_);
  expect_crossed();

  rtos_semaphore_t sem;
  ASSERT_EQ(0, rtos_semaphore_init(&sem));
  // The second wait starts after the wrap, so time-outs are checked on both sides of it.
  uint32_t before = rtos_time_ms();
  start = steady::now();
  EXPECT_EQ(RTOS_TIMEOUT, rtos_semaphore_get(&sem, 50));
  EXPECT_GE(ms_since(start), 50);
  EXPECT_LT(static_cast<uint32_t>(rtos_time_ms() - before), 5000u);
  EXPECT_EQ(0, rtos_semaphore_deinit(&sem));
}

TEST_F(RtosTickWrap, QueueTimeOutStartedBeforeTheWrapEndsAfterIt) {
  rtos_queue_t queue;
  ASSERT_EQ(0, rtos_queue_init(&queue, "wrap", 4, 1));
  uint32_t word = 0;
  auto start = steady::now();
  // The time-out is the whole span, so the end of the wait lies past the wrap. A plain comparison
  // of ticks would end it too early or far too late.
  EXPECT_EQ(RTOS_ERROR, rtos_queue_pop(&queue, &word, span_));
  EXPECT_GE(ms_since(start), span_);
  EXPECT_LT(ms_since(start), span_ + 5000);
  expect_crossed();
  EXPECT_EQ(0, rtos_queue_deinit(&queue));
}

TEST_F(RtosTickWrap, TimerKeepsItsPeriodAcrossTheWrap) {
  constexpr uint32_t kPeriod = 40;
  // One more than the whole periods in the span, so the last expiry falls beyond it. A span of 356
  // gives 8 + 1 = 9 expiries, or 360 ms.
  const uint32_t wanted = span_ / kPeriod + 1;
  std::atomic<uint32_t> expiries{0};
  rtos_timer_t timer;
  ASSERT_EQ(0, rtos_timer_init(
                   &timer, kPeriod, [](void* arg) { ++*static_cast<std::atomic<uint32_t>*>(arg); }, &expiries));
  uint32_t started = rtos_time_ms();
  ASSERT_EQ(0, rtos_timer_start(&timer));
  ASSERT_TRUE(eventually([&] { return expiries >= wanted; }));
  EXPECT_EQ(0, rtos_timer_deinit(&timer));
  uint32_t elapsed = rtos_time_ms() - started;
  EXPECT_GE(elapsed, wanted * kPeriod);
  EXPECT_LT(elapsed, wanted * kPeriod + 5000);
  expect_crossed();
}

}  // namespace
