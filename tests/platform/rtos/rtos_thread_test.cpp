/*
 * Exercises kit threads from creation through wake and join to delete. A wake makes a blocking
 * wait return RTOS_ERROR, and one that comes early stays pending until a wait would block. Delete
 * builds on this: it keeps waking the thread and returns once the entry has returned, so a body
 * must leave its loop when a wait fails. The bodies use the test's locals by reference, so each
 * thread is joined or deleted before those locals go.
 */
#include "tests/platform/rtos/rtos_test_support.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>

using namespace rtos_test;

namespace {

// True once the kernel reports the thread asleep, i.e. blocked in its wait.
bool task_sleeping(pid_t tid) {
  // A thread that has already gone leaves the text empty, which the checks below turn into false.
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The thread name stands in parentheses and may itself contain spaces or a ')', so the search
  // runs from the end. In "123 (test thread) S 1" the state letter is two places after the last
  // ')'.
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// The record keeps what the caller asked for, while the real thread may differ. Linux limits a
// thread name to 15 characters, so the kernel shows "a rather long t" but the record returns the
// full name. A request for 1024 bytes still runs on a stack of at least 256 KiB.
TEST(RtosThread, RunsEntryAtOnceWithRecordedAttributesAndRealStack) {
  wiced_thread_t thread;
  // The check for the current thread returns 0 for yes, so the start value must be something else.
  std::atomic<int> is_current{-5};
  std::string kernel_name;
  size_t stack_size = 0;
  gate done;
  ASSERT_EQ(0, start_thread(
                   &thread,
                   [&] {
                     is_current = wiced_rtos_is_current_thread(&thread);
                     char name[32] = {};
                     pthread_getname_np(pthread_self(), name, sizeof name);
                     kernel_name = name;
                     pthread_attr_t attr;
                     pthread_getattr_np(pthread_self(), &attr);
                     pthread_attr_getstacksize(&attr, &stack_size);
                     pthread_attr_destroy(&attr);
                     done.open();
                   },
                   "a rather long thread name", 7, 1024));
  ASSERT_EQ(0, done.wait(10000));
  // The join makes it sound to read kernel_name and stack_size, which are not atomic. It does not
  // empty the record: name, priority and stack size can still be read until the delete.
  ASSERT_EQ(0, rtos_thread_join(&thread));

  EXPECT_EQ(0, is_current.load());
  EXPECT_NE(0, wiced_rtos_is_current_thread(&thread));
  EXPECT_EQ("a rather long t", kernel_name);
  EXPECT_GE(stack_size, 256u * 1024u);
  EXPECT_STREQ("a rather long thread name", rtos_thread_name(&thread));
  EXPECT_EQ(7, rtos_thread_priority(&thread));
  EXPECT_EQ(1024u, rtos_thread_stack_bytes(&thread));

  EXPECT_EQ(0, wiced_rtos_delete_thread(&thread));
  EXPECT_EQ(nullptr, thread.impl);
  // The first delete cleared the record, so a second one has nothing to act on and must fail.
  EXPECT_NE(0, wiced_rtos_delete_thread(&thread));
}

// The record stays taken even after the entry has returned. Only the delete frees it for another
// start.
TEST(RtosThread, RecordHoldsOneThreadUntilDeleted) {
  wiced_thread_t thread;
  ASSERT_EQ(0, start_thread(&thread, [] {}));
  EXPECT_NE(0, start_thread(&thread, [] {}));
  ASSERT_EQ(0, wiced_rtos_delete_thread(&thread));
  ASSERT_EQ(0, start_thread(&thread, [] {}));
  EXPECT_EQ(0, wiced_rtos_delete_thread(&thread));
}

TEST(RtosThread, JoinWaitsForEntryToReturn) {
  wiced_thread_t thread;
  std::atomic<bool> finished{false};
  ASSERT_EQ(0, start_thread(&thread, [&] {
              // The delay makes a join that returns too early visible, because finished would
              // still be false.
              rtos_delay_ms(50);
              finished = true;
            }));
  EXPECT_EQ(0, rtos_thread_join(&thread));
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(0, rtos_thread_join(&thread));  // again, once ended
  EXPECT_EQ(0, wiced_rtos_delete_thread(&thread));
}

// A thread waiting for its own end would never return, so both calls must refuse at once and let
// the body finish.
TEST(RtosThread, ThreadCannotJoinOrDeleteItself) {
  wiced_thread_t thread;
  std::atomic<int> join_result{0}, delete_result{0};
  ASSERT_EQ(0, start_thread(&thread, [&] {
              join_result = rtos_thread_join(&thread);
              delete_result = wiced_rtos_delete_thread(&thread);
            }));
  ASSERT_EQ(0, rtos_thread_join(&thread));
  EXPECT_EQ(RTOS_ERROR, join_result.load());
  EXPECT_EQ(RTOS_ERROR, delete_result.load());
  EXPECT_EQ(0, wiced_rtos_delete_thread(&thread));
}

TEST(RtosThread, DelaySleepsAtLeastItsTimeAndTickFollows) {
  auto start = steady::now();
  uint32_t tick_before = rtos_time_ms();
  EXPECT_EQ(0, rtos_delay_ms(60));
  EXPECT_GE(ms_since(start), 60);
  // Unsigned subtraction gives the right distance even if the tick wraps between the two readings.
  uint32_t ticks = rtos_time_ms() - tick_before;
  EXPECT_GE(ticks, 59u);  // both readings are whole milliseconds
  EXPECT_LT(ticks, 5000u);
  EXPECT_EQ(0, rtos_delay_ms(0));
}

// Each kind of blocking wait, run on its own thread until a wake ends it.
struct wake_case {
  const char* name;
  std::function<int()> wait;  // returns the wait's result
};

// Sets up one object for each kind of wait such that the wait must block: a semaphore without a
// count, an empty queue, a queue whose single slot is taken, and a thread that does not end by
// itself. The test parameter picks the wait through make.
class RtosWake : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    rtos_semaphore_init(&sem_);
    rtos_queue_init(&empty_queue_, "empty", 4, 2);
    rtos_queue_init(&full_queue_, "full", 4, 1);
    uint32_t word = 1;
    rtos_queue_push(&full_queue_, &word, RTOS_NO_WAIT);
    ASSERT_EQ(0, start_thread(&never_ending_, [this] { rtos_semaphore_get(&sem_, RTOS_WAIT_FOREVER); }));
  }
  void TearDown() override {
    // This thread waits on sem_, so it must be gone before the semaphore is released. The delete's
    // wake is what ends it.
    EXPECT_EQ(0, wiced_rtos_delete_thread(&never_ending_));
    rtos_queue_deinit(&full_queue_);
    rtos_queue_deinit(&empty_queue_);
    rtos_semaphore_deinit(&sem_);
  }
  // Indexes 0 to 5 are in use, with the join as the default. A new wait needs its own case and a
  // higher end in the Range below. The returned function uses the fixture's members and must not
  // outlive it.
  wake_case make(int index) {
    switch (index) {
      case 0: return {"semaphore get", [this] { return rtos_semaphore_get(&sem_, RTOS_WAIT_FOREVER); }};
      case 1: return {"timed semaphore get", [this] { return rtos_semaphore_get(&sem_, 60000); }};
      case 2:
        return {"queue pop", [this] {
                  uint32_t w;
                  return rtos_queue_pop(&empty_queue_, &w, RTOS_WAIT_FOREVER);
                }};
      case 3:
        return {"queue push", [this] {
                  uint32_t w = 2;
                  return rtos_queue_push(&full_queue_, &w, RTOS_WAIT_FOREVER);
                }};
      case 4: return {"delay", [] { return rtos_delay_ms(RTOS_WAIT_FOREVER); }};
      default: return {"join", [this] { return rtos_thread_join(&never_ending_); }};
    }
  }
  rtos_semaphore_t sem_;
  rtos_queue_t empty_queue_, full_queue_;
  wiced_thread_t never_ending_;
};

TEST_P(RtosWake, WakeEndsTheWaitWithAFailure) {
  wake_case c = make(GetParam());
  SCOPED_TRACE(c.name);
  wiced_thread_t waiter;
  std::atomic<pid_t> tid{0};
  std::atomic<int> result{99};
  gate done;
  ASSERT_EQ(0, start_thread(&waiter, [&] {
              // The kernel's thread id is needed because task_sleeping looks it up under /proc.
              tid = static_cast<pid_t>(syscall(SYS_gettid));
              result = c.wait();
              done.open();
            }));
  // The waiter must be asleep before the wake is sent; otherwise this would test a pending wake,
  // which the next test covers.
  ASSERT_TRUE(eventually([&] { return tid != 0 && task_sleeping(tid); }));
  EXPECT_EQ(0, rtos_thread_wake(&waiter));
  ASSERT_EQ(0, done.wait(10000)) << "the wake did not end the wait";
  EXPECT_EQ(RTOS_ERROR, result.load());
  EXPECT_EQ(0, wiced_rtos_delete_thread(&waiter));
}

TEST_P(RtosWake, PendingWakeEndsTheNextWait) {
  wake_case c = make(GetParam());
  SCOPED_TRACE(c.name);
  wiced_thread_t waiter;
  std::atomic<int> result{99};
  std::atomic<bool> pending_seen{false};
  ASSERT_EQ(0, start_thread(&waiter, [&] {
              // The thread wakes itself, so the wake is certain to be pending before the wait
              // begins, with no timing involved.
              rtos_thread_wake(&waiter);
              pending_seen = rtos_thread_wake_pending();
              result = c.wait();
            }));
  ASSERT_EQ(0, rtos_thread_join(&waiter));
  EXPECT_TRUE(pending_seen.load());
  EXPECT_EQ(RTOS_ERROR, result.load());
  EXPECT_EQ(0, wiced_rtos_delete_thread(&waiter));
}

// The end of Range is exclusive, so this runs indexes 0 to 5.
INSTANTIATE_TEST_SUITE_P(EachWait, RtosWake, ::testing::Range(0, 6));

// The first get finds a count and must leave the wake pending. If it used the wake up, the second
// get would wait without end.
TEST(RtosThread, WaitThatNeedNotBlockIgnoresAPendingWake) {
  rtos_semaphore_t sem;
  rtos_semaphore_init(&sem);
  rtos_semaphore_set(&sem);
  wiced_thread_t thread;
  std::atomic<int> first{99}, second{99};
  ASSERT_EQ(0, start_thread(&thread, [&] {
              rtos_thread_wake(&thread);
              first = rtos_semaphore_get(&sem, RTOS_WAIT_FOREVER);   // a count is there: no wait
              second = rtos_semaphore_get(&sem, RTOS_WAIT_FOREVER);  // would block: the wake ends it
            }));
  ASSERT_EQ(0, rtos_thread_join(&thread));
  EXPECT_EQ(0, first.load());
  EXPECT_EQ(RTOS_ERROR, second.load());
  EXPECT_EQ(0, wiced_rtos_delete_thread(&thread));
  rtos_semaphore_deinit(&sem);
}

TEST(RtosThreadDelete, WakesAWaitingThreadAndWaitsForItsEnd) {
  rtos_semaphore_t sem;
  rtos_semaphore_init(&sem);
  wiced_thread_t thread;
  std::atomic<bool> cleaned_up{false};
  ASSERT_EQ(0, start_thread(&thread, [&] {
              // The single set lets at most one get succeed. After that the thread blocks until
              // the delete's wake makes the get fail and ends the loop.
              while (rtos_semaphore_get(&sem, RTOS_WAIT_FOREVER) == 0) {
              }
              cleaned_up = true;
            }));
  rtos_semaphore_set(&sem);
  EXPECT_EQ(0, wiced_rtos_delete_thread(&thread));
  // True only if the delete waited for the body to finish after waking it.
  EXPECT_TRUE(cleaned_up.load());
  rtos_semaphore_deinit(&sem);
}

// One wake ends only the first delay. The count reaches 2 only if the delete wakes the thread
// again while it waits for the end.
TEST(RtosThreadDelete, WakesAgainAThreadThatWaitsOnItsWayOut) {
  wiced_thread_t thread;
  std::atomic<int> waits_ended{0};
  ASSERT_EQ(0, start_thread(&thread, [&] {
              if (rtos_delay_ms(RTOS_WAIT_FOREVER) != 0) ++waits_ended;
              if (rtos_delay_ms(RTOS_WAIT_FOREVER) != 0) ++waits_ended;
            }));
  EXPECT_EQ(0, wiced_rtos_delete_thread(&thread));
  EXPECT_EQ(2, waits_ended.load());
}

TEST(RtosThreadDelete, NeverEndsAThreadMidWork) {
  rtos_mutex_t mutex;
  rtos_mutex_init(&mutex);
  // The test holds the mutex, which keeps the thread stuck in its lock call until the test lets
  // go.
  ASSERT_EQ(0, rtos_mutex_lock(&mutex));
  wiced_thread_t thread;
  std::atomic<bool> locked{false}, work_done{false};
  ASSERT_EQ(0, start_thread(&thread, [&] {
              rtos_mutex_lock(&mutex);  // a lock wait is not ended by a wake
              locked = true;
              work_done = true;
              rtos_mutex_unlock(&mutex);
            }));
  std::atomic<bool> deleted{false};
  // The delete is expected to block, so it runs on a thread of its own while the test watches.
  std::thread deleter([&] {
    EXPECT_EQ(0, wiced_rtos_delete_thread(&thread));
    deleted = true;
  });
  // The delete wakes the thread repeatedly but must still wait for it.
  EXPECT_FALSE(eventually([&] { return deleted.load(); }, std::chrono::milliseconds(500)));
  EXPECT_FALSE(locked.load());
  // The unlock lets the body finish, and only then can the delete return. The mutex is released
  // after both threads are done with it.
  EXPECT_EQ(0, rtos_mutex_unlock(&mutex));
  deleter.join();
  EXPECT_TRUE(work_done.load());
  rtos_mutex_deinit(&mutex);
}

TEST(RtosThread, BadRecordsFail) {
  wiced_thread_t empty;
  EXPECT_NE(0, wiced_rtos_is_current_thread(&empty));
  EXPECT_EQ(RTOS_ERROR, rtos_thread_join(&empty));
  EXPECT_EQ(RTOS_ERROR, rtos_thread_wake(&empty));
  // A null entry is refused and leaves the record empty, as if no start had been tried.
  EXPECT_EQ(RTOS_ERROR, wiced_rtos_create_thread(&empty, 5, "x", nullptr, 1024, 0));
  EXPECT_EQ(nullptr, empty.impl);
}

}  // namespace
