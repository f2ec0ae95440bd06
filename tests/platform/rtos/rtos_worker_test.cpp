/*
 * Tests worker threads: events posted to a bounded queue and run in order on the worker, and timed
 * events whose timer posts into the same queue. The usual path is a post from the test thread,
 * record_event running on the worker, and the test polling the shared event_log until enough
 * entries are there. Tests that need a known queue state first park the worker in a worker_holder,
 * then fill the queue and release it. Event arguments live on the test's stack, so a test waits
 * for its events to finish or ends their source before it returns.
 */
#include "tests/platform/rtos/rtos_test_support.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

using namespace rtos_test;

namespace {

// Events record where they ran and in what order.
struct event_log {
  // Guards the fields that the worker writes in record_event while the test thread polls or reads
  // them.
  std::mutex lock;
  std::vector<int> order;
  std::vector<steady::time_point> times;
  std::string thread_name;
  // Starts at a value other than 0, so a check for 0 passes only after record_event has stored a
  // real answer.
  int on_worker = -5;
  rtos_worker_thread_t* worker = nullptr;
  // Takes the lock itself. Calling it while already holding lock would deadlock, because
  // std::mutex is not recursive; the tests therefore finish polling before they take their own
  // guard.
  size_t count() {
    std::lock_guard<std::mutex> guard(lock);
    return order.size();
  }
};

// Passed to the worker by pointer, so it has to stay alive until its event has run.
struct numbered_event {
  event_log* log;
  int number;
};

// Runs on the worker thread. It keeps the lock for the whole record, so a reader that sees the new
// count also sees the matching time, name and thread check.
int record_event(void* arg) {
  auto* event = static_cast<numbered_event*>(arg);
  event_log* log = event->log;
  std::lock_guard<std::mutex> guard(log->lock);
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  log->thread_name = name;
  log->on_worker = wiced_rtos_is_current_thread(rtos_worker_thread_record(log->worker));
  log->order.push_back(event->number);
  log->times.push_back(steady::now());
  return 0;
}

int hold_at_gate(void* arg) { return static_cast<gate*>(arg)->wait(); }
int do_nothing(void*) { return 0; }

// Holds a worker inside an event until released, with its queue empty.
struct worker_holder {
  // The worker opens taken once it is inside the event, and the test opens held to let it go on.
  gate held, taken;
  std::atomic<bool> finished{false};
  static int run(void* arg) {
    auto* holder = static_cast<worker_holder*>(arg);
    holder->taken.open();
    holder->held.wait();
    // The last use of the holder on the worker thread. Once release has seen it, the holder can
    // leave the test's stack.
    holder->finished = true;
    return 0;
  }
  // Waiting for taken matters: until the worker has picked the event up, it would still fill a
  // place in the queue and the counts of accepted posts would be one short.
  void hold(rtos_worker_thread_t* worker) {
    ASSERT_EQ(0, rtos_send_async_event(worker, run, this));
    ASSERT_EQ(0, taken.wait(10000));
  }
  // Opens the gate and then waits for run to pass its last use of this object. Events queued
  // behind the held one may still be waiting to run when this returns.
  void release() {
    held.open();
    EXPECT_TRUE(eventually([&] { return finished.load(); }));
  }
};

class RtosWorker : public ::testing::Test {
 protected:
  void start(uint32_t queue_length) {
    ASSERT_EQ(0, rtos_worker_thread_create(&worker_, 4, 2048, queue_length));
    // Set before a test can post anything, because record_event reads it on the worker thread.
    log_.worker = &worker_;
  }
  void TearDown() override {
    // A test that deletes the worker itself leaves impl null, which keeps this from deleting it
    // twice.
    if (worker_.impl != nullptr) {
      EXPECT_EQ(0, rtos_worker_thread_delete(&worker_));
    }
  }
  rtos_worker_thread_t worker_;
  event_log log_;
};

TEST_F(RtosWorker, RunsEventsInOrderOnAThreadNamedWorkerThread) {
  start(8);
  numbered_event events[6];
  for (int i = 0; i < 6; ++i) {
    events[i] = {&log_, i};
    ASSERT_EQ(0, rtos_send_async_event(&worker_, record_event, &events[i]));
  }
  ASSERT_TRUE(eventually([&] { return log_.count() == 6; }));
  std::lock_guard<std::mutex> guard(log_.lock);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5}), log_.order);
  EXPECT_EQ("worker thread", log_.thread_name);
  EXPECT_EQ(0, log_.on_worker);
  wiced_thread_t* thread = rtos_worker_thread_record(&worker_);
  EXPECT_EQ(4, rtos_thread_priority(thread));
  EXPECT_EQ(2048u, rtos_thread_stack_bytes(thread));
}

TEST_F(RtosWorker, QueueIsBoundedAndPostingNeverWaits) {
  start(4);
  worker_holder holder;
  holder.hold(&worker_);
  // The held event is already off the queue, so all 4 places are free. Posts 0 to 3 are accepted
  // and 4 to 7 refused, which is why the log must end as 0, 1, 2, 3.
  int accepted = 0;
  auto start_time = steady::now();
  numbered_event events[8];
  for (int i = 0; i < 8; ++i) {
    events[i] = {&log_, i};
    if (rtos_send_async_event(&worker_, record_event, &events[i]) == 0) ++accepted;
  }
  EXPECT_LT(ms_since(start_time), 1000) << "a post into a full queue waited";
  EXPECT_EQ(4, accepted);
  holder.release();
  ASSERT_TRUE(eventually([&] { return log_.count() == 4; }));
  std::lock_guard<std::mutex> guard(log_.lock);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), log_.order);
}

TEST_F(RtosWorker, DeleteEndsAWorkerBusyInAWait) {
  start(2);
  // Nothing opens this gate, so only the delete can end the wait.
  gate never_opened;
  ASSERT_EQ(0, rtos_send_async_event(&worker_, hold_at_gate, &never_opened));
  EXPECT_EQ(0, rtos_worker_thread_delete(&worker_));
  EXPECT_EQ(nullptr, worker_.impl);
  EXPECT_EQ(RTOS_ERROR, rtos_send_async_event(&worker_, do_nothing, nullptr));
}

TEST_F(RtosWorker, TimedEventRunsPeriodicallyOnItsWorker) {
  start(4);
  numbered_event tick{&log_, 7};
  rtos_timed_event_t event;
  // Taken before the registration, so the measured time can't come out shorter than the real one.
  // The third run is due no earlier than 3 * 25 = 75 ms after it.
  auto registered = steady::now();
  ASSERT_EQ(0, wiced_rtos_register_timed_event(&event, &worker_, record_event, 25, &tick));
  ASSERT_TRUE(eventually([&] { return log_.count() >= 3; }));
  ASSERT_EQ(0, rtos_timed_event_deregister(&event));
  std::lock_guard<std::mutex> guard(log_.lock);
  EXPECT_EQ(0, log_.on_worker);
  EXPECT_GE(ms_between(registered, log_.times[2]), 3 * 25);
}

TEST_F(RtosWorker, TimedEventIsLostWhenTheQueueIsFull) {
  // One place is enough for the first expiry; later ones find the queue full as long as the holder
  // keeps the worker busy.
  start(1);
  worker_holder holder;
  holder.hold(&worker_);
  numbered_event tick{&log_, 1};
  rtos_timed_event_t event;
  ASSERT_EQ(0, wiced_rtos_register_timed_event(&event, &worker_, record_event, 10, &tick));
  // Expiries fill the one place and the rest are dropped; a plain timer
  // keeps running meanwhile, so the service thread never waited on the worker.
  std::atomic<int> plain_expiries{0};
  rtos_timer_t plain;
  ASSERT_EQ(0, rtos_timer_init(
                   &plain, 10, [](void* arg) { ++*static_cast<std::atomic<int>*>(arg); }, &plain_expiries));
  ASSERT_EQ(0, rtos_timer_start(&plain));
  ASSERT_TRUE(eventually([&] { return plain_expiries >= 10; }));
  // The refusal shows that an expiry holds the single place, and the empty log shows that it has
  // not run.
  EXPECT_EQ(RTOS_ERROR, rtos_send_async_event(&worker_, do_nothing, nullptr));
  EXPECT_EQ(0u, log_.count());
  // Both timers end before the worker is released and before the objects their callbacks point to
  // leave the stack.
  EXPECT_EQ(0, rtos_timer_deinit(&plain));
  EXPECT_EQ(0, rtos_timed_event_deregister(&event));
  holder.release();
}

// An expiry queued behind a held event must not run after its timer was
// restarted (or the event removed): only expiries of the new period count.
class RtosTimedEventStale : public ::testing::TestWithParam<bool> {};

TEST_P(RtosTimedEventStale, QueuedExpiryIsDropped) {
  const bool deregister = GetParam();
  constexpr uint32_t kPeriod = 300;
  rtos_worker_thread_t worker;
  // With a queue length of 1, a refused post is proof that the expiry is queued.
  ASSERT_EQ(0, rtos_worker_thread_create(&worker, 4, 2048, 1));
  event_log log;
  log.worker = &worker;
  worker_holder holder;
  holder.hold(&worker);
  numbered_event tick{&log, 1};
  rtos_timed_event_t event;
  ASSERT_EQ(0, wiced_rtos_register_timed_event(&event, &worker, record_event, kPeriod, &tick));
  // The service thread runs expiries in the order they fall due, so once a
  // timer due just after it has fired, the first expiry sits in the queue.
  std::atomic<int> later_expiries{0};
  // Due at about 320 ms, after the first expiry at 300 ms and well before the second at 600 ms.
  rtos_timer_t later;
  ASSERT_EQ(0, rtos_timer_init(
                   &later, kPeriod + 20, [](void* arg) { ++*static_cast<std::atomic<int>*>(arg); }, &later_expiries));
  ASSERT_EQ(0, rtos_timer_start(&later));
  ASSERT_TRUE(eventually([&] { return later_expiries > 0; }));
  ASSERT_EQ(0, rtos_timer_deinit(&later));
  ASSERT_EQ(RTOS_ERROR, rtos_send_async_event(&worker, do_nothing, nullptr)) << "the expiry is not queued";

  // Read before the timer is touched, so a run that belongs to the new period can't seem to come
  // too early.
  auto restarted = steady::now();
  if (deregister) {
    ASSERT_EQ(0, rtos_timed_event_deregister(&event));
  } else {
    // Stop, reload and start begin a fresh period of 300 ms while the old expiry is still in the
    // queue.
    ASSERT_EQ(0, rtos_timer_stop(&event.timer));
    ASSERT_EQ(0, rtos_timer_reload(&event.timer));
    ASSERT_EQ(0, rtos_timer_start(&event.timer));
  }
  holder.release();
  if (deregister) {
    // This wait is expected to time out. It lasts 400 ms, longer than one period, so it would also
    // catch a timer that went on running after the deregister.
    EXPECT_FALSE(eventually([&] { return log.count() > 0; }, std::chrono::milliseconds(kPeriod + 100)));
  } else {
    ASSERT_TRUE(eventually([&] { return log.count() >= 1; }));
    std::lock_guard<std::mutex> guard(log.lock);
    // A stale expiry would run right after the release, only moments after restarted; a valid one
    // comes at least 300 ms later.
    EXPECT_GE(ms_between(restarted, log.times[0]), kPeriod) << "the stale expiry ran";
    EXPECT_EQ(0, rtos_timed_event_deregister(&event));
  }
  EXPECT_EQ(0, rtos_worker_thread_delete(&worker));
}

INSTANTIATE_TEST_SUITE_P(RestartOrDeregister, RtosTimedEventStale, ::testing::Bool());

// How many posts a worker's queue takes while its thread is held.
int queue_places(rtos_worker_thread_t* worker) {
  worker_holder holder;
  holder.hold(worker);
  int places = 0;
  while (rtos_send_async_event(worker, do_nothing, nullptr) == 0) ++places;
  holder.release();
  return places;
}

TEST(RtosSystemWorkers, StandWithTheirPrioritiesStacksAndQueues) {
  ASSERT_EQ(0, rtos_start_system_workers());
  ASSERT_EQ(0, rtos_start_system_workers());  // a second call changes nothing
  struct expected {
    rtos_worker_thread_t* worker;
    uint8_t priority;
    uint32_t stack_bytes;
    int queue_length;
  } table[] = {
      {&WICED_HARDWARE_IO_WORKER_THREAD, 5, 512, 10},
      {&WICED_NETWORKING_WORKER_THREAD, 3, 6144, 15},
  };
  for (const expected& e : table) {
    wiced_thread_t* thread = rtos_worker_thread_record(e.worker);
    ASSERT_NE(nullptr, thread);
    EXPECT_STREQ("worker thread", rtos_thread_name(thread));
    EXPECT_EQ(e.priority, rtos_thread_priority(thread));
    EXPECT_EQ(e.stack_bytes, rtos_thread_stack_bytes(thread));
    EXPECT_EQ(e.queue_length, queue_places(e.worker));
  }
}

}  // namespace
