/*
 * Exercises the mutex and the counting semaphore, each test on handles of its own. Success is 0, a
 * wait that runs out gives RTOS_TIMEOUT, and misuse gives RTOS_ERROR. Where a second thread takes
 * part, it reports through a gate or an atomic, and it is joined or deleted before the handles it
 * uses are released.
 */
#include "tests/platform/rtos/rtos_test_support.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace rtos_test;

namespace {

// Two locks by the owner need two unlocks. The other thread opens the gate only once it holds the
// mutex, so the gate staying shut for 100 ms after the first unlock shows that the mutex is still
// held.
TEST(RtosMutex, OwnerMayLockAgainAndOthersWaitForTheLastUnlock) {
  rtos_mutex_t mutex;
  ASSERT_EQ(0, rtos_mutex_init(&mutex));
  ASSERT_EQ(0, rtos_mutex_lock(&mutex));
  ASSERT_EQ(0, rtos_mutex_lock(&mutex));

  gate acquired;
  wiced_thread_t other;
  ASSERT_EQ(0, start_thread(&other, [&] {
              rtos_mutex_lock(&mutex);
              acquired.open();
              rtos_mutex_unlock(&mutex);
            }));
  EXPECT_EQ(RTOS_TIMEOUT, acquired.wait(100));
  ASSERT_EQ(0, rtos_mutex_unlock(&mutex));
  EXPECT_EQ(RTOS_TIMEOUT, acquired.wait(100)) << "released after the first of two unlocks";
  ASSERT_EQ(0, rtos_mutex_unlock(&mutex));
  EXPECT_EQ(0, acquired.wait(10000));
  // The delete waits for the thread to end, so the mutex is no longer in use when it is released.
  EXPECT_EQ(0, wiced_rtos_delete_thread(&other));
  EXPECT_EQ(0, rtos_mutex_deinit(&mutex));
}

TEST(RtosMutex, UnlockByOtherThanTheOwnerFails) {
  rtos_mutex_t mutex;
  ASSERT_EQ(0, rtos_mutex_init(&mutex));
  EXPECT_EQ(RTOS_ERROR, rtos_mutex_unlock(&mutex));  // not locked at all
  ASSERT_EQ(0, rtos_mutex_lock(&mutex));
  // Both results start at 0, the success value, so the checks pass only if the other thread really
  // stored an error.
  std::atomic<int> unlock_result{0}, deinit_result{0};
  std::thread other([&] {
    unlock_result = rtos_mutex_unlock(&mutex);
    deinit_result = rtos_mutex_deinit(&mutex);
  });
  other.join();
  EXPECT_EQ(RTOS_ERROR, unlock_result.load());
  EXPECT_EQ(RTOS_ERROR, deinit_result.load());
  // The refused unlock and deinit must leave the mutex intact, still locked by this thread and
  // usable.
  EXPECT_EQ(0, rtos_mutex_unlock(&mutex));
  EXPECT_EQ(0, rtos_mutex_deinit(&mutex));
}

// A new semaphore holds no count. Three sets allow exactly three gets, and the fourth finds
// nothing.
TEST(RtosSemaphore, CountsFromZero) {
  rtos_semaphore_t sem;
  ASSERT_EQ(0, rtos_semaphore_init(&sem));
  EXPECT_EQ(RTOS_TIMEOUT, rtos_semaphore_get(&sem, RTOS_NO_WAIT));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, rtos_semaphore_set(&sem));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, rtos_semaphore_get(&sem, RTOS_NO_WAIT));
  EXPECT_EQ(RTOS_TIMEOUT, rtos_semaphore_get(&sem, RTOS_NO_WAIT));
  EXPECT_EQ(0, rtos_semaphore_deinit(&sem));
}

TEST(RtosSemaphore, TimedGetWaitsAtLeastItsTimeOut) {
  rtos_semaphore_t sem;
  ASSERT_EQ(0, rtos_semaphore_init(&sem));
  auto start = steady::now();
  // Running out of time gives RTOS_TIMEOUT here, unlike a queue, which reports RTOS_ERROR.
  EXPECT_EQ(RTOS_TIMEOUT, rtos_semaphore_get(&sem, 80));
  EXPECT_GE(ms_since(start), 80);
  EXPECT_LT(ms_since(start), 5000);
  EXPECT_EQ(0, rtos_semaphore_deinit(&sem));
}

TEST(RtosSemaphore, SetFromAnotherThreadEndsAWaitForever) {
  rtos_semaphore_t sem;
  ASSERT_EQ(0, rtos_semaphore_init(&sem));
  std::atomic<int> result{99};
  std::thread waiter([&] { result = rtos_semaphore_get(&sem, RTOS_WAIT_FOREVER); });
  // The set may come before the waiter starts to wait. That is harmless because the count is kept
  // until a get takes it.
  EXPECT_EQ(0, rtos_semaphore_set(&sem));
  waiter.join();
  EXPECT_EQ(0, result.load());
  EXPECT_EQ(RTOS_TIMEOUT, rtos_semaphore_get(&sem, RTOS_NO_WAIT)) << "one set, one get";
  EXPECT_EQ(0, rtos_semaphore_deinit(&sem));
}

// These handles were declared but never initialised. The get must answer RTOS_ERROR and not
// RTOS_TIMEOUT, which would look like an ordinary wait.
TEST(RtosSync, UninitialisedHandlesFail) {
  rtos_mutex_t mutex;
  rtos_semaphore_t sem;
  EXPECT_EQ(RTOS_ERROR, rtos_mutex_lock(&mutex));
  EXPECT_EQ(RTOS_ERROR, rtos_mutex_unlock(&mutex));
  EXPECT_EQ(RTOS_ERROR, rtos_mutex_deinit(&mutex));
  EXPECT_EQ(RTOS_ERROR, rtos_semaphore_get(&sem, RTOS_NO_WAIT));
  EXPECT_EQ(RTOS_ERROR, rtos_semaphore_set(&sem));
  EXPECT_EQ(RTOS_ERROR, rtos_semaphore_deinit(&sem));
}

}  // namespace
