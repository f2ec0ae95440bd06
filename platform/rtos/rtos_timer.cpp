// Periodic software timers of the kit RTOS services. One service thread runs
// every expiry, one at a time, in the order they fall due.
#include "platform/rtos/rtos_internal.h"

#include <pthread.h>

#include <map>
#include <new>
#include <thread>

using namespace rtos_detail;

struct rtos_timer_impl {
  uint64_t id = 0;
  uint32_t period_ms = 0;
  rtos_timer_callback_t callback = nullptr;
  void* arg = nullptr;
  // A timed event posts to its worker instead of calling back.
  rtos_worker_impl* worker = nullptr;
  rtos_event_function_t event_function = nullptr;
  void* event_arg = nullptr;
  bool active = false;
  clock::time_point due{};
  // Bumped by every start, stop and reload; an expiry posted under an older
  // generation is dropped by the worker.
  uint32_t generation = 0;
};

namespace {

// What one expiry does, copied out so that it runs without the service lock
// and even if the timer is removed meanwhile.
struct expiry {
  rtos_timer_callback_t callback;
  void* arg;
  rtos_worker_impl* worker;
  rtos_event_function_t event_function;
  void* event_arg;
  uint64_t id;
  uint32_t generation;
};

struct timer_service {
  std::mutex lock;
  std::condition_variable changed;
  std::condition_variable expiry_done;
  uint64_t running_id = 0;  // the timer whose expiry runs now, 0: none
  // What the service thread sleeps until: a change that leaves every active
  // timer due no earlier needs no wake-up (a timer pushed back, as a nagle
  // timer is on every burst of data, is found not due and waited for again).
  clock::time_point sleeping_until = clock::time_point::min();
  std::thread::id thread_id;
  std::map<uint64_t, rtos_timer_impl*> timers;
  uint64_t next_id = 1;
  bool started = false;
};

// Never destroyed: its thread runs until the process ends.
timer_service& service() {
  static timer_service* instance = new timer_service;
  return *instance;
}

rtos_timer_impl* earliest_active(timer_service& svc) {
  rtos_timer_impl* earliest = nullptr;
  for (auto& [id, timer] : svc.timers) {
    if (timer->active && (earliest == nullptr || timer->due < earliest->due)) earliest = timer;
  }
  return earliest;
}

void run_expiry(const expiry& e) {
  if (e.worker != nullptr) {
    // Without waiting: an expiry that finds the worker's queue full is lost.
    worker_post(e.worker, e.event_function, e.event_arg, e.id, e.generation);
  } else if (e.callback != nullptr) {
    e.callback(e.arg);
  }
}

void timer_thread_main() {
  pthread_setname_np(pthread_self(), "rtos timers");
  timer_service& svc = service();
  std::unique_lock<std::mutex> lock(svc.lock);
  svc.thread_id = std::this_thread::get_id();
  for (;;) {
    rtos_timer_impl* timer = earliest_active(svc);
    if (timer == nullptr) {
      svc.sleeping_until = clock::time_point::max();
      svc.changed.wait(lock);
      svc.sleeping_until = clock::time_point::min();
      continue;
    }
    clock::time_point now = clock::now();
    if (timer->due > now) {
      // A copy: the timer may be removed while the lock is let go.
      const clock::time_point due = timer->due;
      svc.sleeping_until = due;
      svc.changed.wait_until(lock, due);
      svc.sleeping_until = clock::time_point::min();
      continue;
    }
    // Periods keep their phase; a timer that fell more than a period behind
    // skips the expiries it missed instead of firing in a burst.
    timer->due += std::chrono::milliseconds(timer->period_ms);
    if (timer->due <= now) timer->due = now + std::chrono::milliseconds(timer->period_ms);
    expiry e{timer->callback,  timer->arg, timer->worker,    timer->event_function,
             timer->event_arg, timer->id,  timer->generation};
    svc.running_id = e.id;
    lock.unlock();
    run_expiry(e);
    lock.lock();
    svc.running_id = 0;
    svc.expiry_done.notify_all();
  }
}

int add_timer(rtos_timer_t* timer, rtos_timer_impl* impl) {
  timer_service& svc = service();
  std::lock_guard<std::mutex> guard(svc.lock);
  if (!svc.started) {
    try {
      std::thread(timer_thread_main).detach();
    } catch (const std::system_error&) {
      delete impl;
      return RTOS_OUT_OF_HEAP;
    }
    svc.started = true;
  }
  impl->id = svc.next_id++;
  svc.timers[impl->id] = impl;
  timer->impl = impl;
  return RTOS_SUCCESS;
}

// Runs change() on a timer under the service lock and lets the service
// thread re-plan.
template <typename Change>
int change_timer(rtos_timer_t* timer, Change change) {
  if (timer == nullptr || timer->impl == nullptr) return RTOS_ERROR;
  timer_service& svc = service();
  bool replan = false;
  {
    std::lock_guard<std::mutex> guard(svc.lock);
    change(*timer->impl);
    ++timer->impl->generation;
    replan = timer->impl->active && timer->impl->due < svc.sleeping_until;
  }
  if (replan) svc.changed.notify_all();
  return RTOS_SUCCESS;
}

void restart_period(rtos_timer_impl& impl) { impl.due = clock::now() + std::chrono::milliseconds(impl.period_ms); }

}  // namespace

int rtos_timer_init(rtos_timer_t* timer, uint32_t period_ms, rtos_timer_callback_t callback, void* arg) {
  if (timer == nullptr || period_ms == 0 || callback == nullptr) return RTOS_ERROR;
  auto* impl = new (std::nothrow) rtos_timer_impl;
  if (impl == nullptr) return RTOS_OUT_OF_HEAP;
  impl->period_ms = period_ms;
  impl->callback = callback;
  impl->arg = arg;
  return add_timer(timer, impl);
}

int rtos_timer_start(rtos_timer_t* timer) {
  return change_timer(timer, [](rtos_timer_impl& impl) {
    impl.active = true;
    restart_period(impl);
  });
}

int rtos_timer_stop(rtos_timer_t* timer) {
  return change_timer(timer, [](rtos_timer_impl& impl) { impl.active = false; });
}

// Counts a full period again from now; a stopped timer stays stopped.
int rtos_timer_reload(rtos_timer_t* timer) { return change_timer(timer, restart_period); }

// Waits for an expiry of this timer that is under way, so its argument may
// be freed once this returns (unless called from that very callback).
int rtos_timer_deinit(rtos_timer_t* timer) {
  if (timer == nullptr || timer->impl == nullptr) return RTOS_ERROR;
  timer_service& svc = service();
  {
    std::unique_lock<std::mutex> lock(svc.lock);
    const uint64_t id = timer->impl->id;
    svc.timers.erase(id);
    if (std::this_thread::get_id() != svc.thread_id) {
      svc.expiry_done.wait(lock, [&] { return svc.running_id != id; });
    }
  }
  delete timer->impl;
  timer->impl = nullptr;
  svc.changed.notify_all();
  return RTOS_SUCCESS;
}

namespace rtos_detail {

int timer_init_posting(rtos_timer_t* timer, uint32_t period_ms, rtos_worker_impl* worker,
                       rtos_event_function_t function, void* arg) {
  if (timer == nullptr || period_ms == 0 || worker == nullptr || function == nullptr) return RTOS_ERROR;
  auto* impl = new (std::nothrow) rtos_timer_impl;
  if (impl == nullptr) return RTOS_OUT_OF_HEAP;
  impl->period_ms = period_ms;
  impl->worker = worker;
  impl->event_function = function;
  impl->event_arg = arg;
  return add_timer(timer, impl);
}

bool timer_expiry_current(uint64_t timer_id, uint32_t generation) {
  timer_service& svc = service();
  std::lock_guard<std::mutex> guard(svc.lock);
  auto found = svc.timers.find(timer_id);
  return found != svc.timers.end() && found->second->active && found->second->generation == generation;
}

}  // namespace rtos_detail
