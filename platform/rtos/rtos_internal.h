// Shared inner parts of the kit RTOS services: the per-thread wait record
// that lets rtos_thread_wake reach a blocked thread, and the links between
// timers and worker threads.
#pragma once
#include "platform/rtos/kit_rtos.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace rtos_detail {

using clock = std::chrono::steady_clock;

// Every thread that blocks in these services has one. A waiting thread
// publishes the lock and condition it sleeps on, so that a wake from another
// thread can notify it under that lock and no wake is lost.
// Lock order: registration_lock, then the object's lock. A waiter never takes
// registration_lock while it holds an object's lock.
struct wait_state {
  std::atomic<bool> wake_pending{false};
  std::mutex registration_lock;
  std::mutex* object_lock = nullptr;
  std::condition_variable* object_cv = nullptr;
  // rtos_delay_ms sleeps here; nothing else signals it but a wake.
  std::mutex sleep_lock;
  std::condition_variable sleep_cv;
};

wait_state& current_wait_state();

enum class wait_outcome { ready, timed_out, woken };

// One blocking wait on an object: registers the calling thread's wait (when
// it may block at all), then takes the object's lock. The lock is held from
// construction to destruction, so the caller acts on the object under it.
class blocking_wait {
 public:
  blocking_wait(std::mutex& object_lock, std::condition_variable& object_cv, uint32_t timeout_ms);
  ~blocking_wait();
  blocking_wait(const blocking_wait&) = delete;
  blocking_wait& operator=(const blocking_wait&) = delete;

  // Blocks until ready() holds (checked under the lock), the time-out runs
  // out or the calling thread is woken. A pending wake ends a wait that would
  // block; it is not consumed when ready() already holds.
  template <typename Ready>
  wait_outcome until(Ready ready) {
    wait_outcome outcome = wait_outcome::timed_out;
    auto settled = [&] {
      if (ready()) {
        outcome = wait_outcome::ready;
        return true;
      }
      if (timeout_ms_ == RTOS_NO_WAIT) {
        outcome = wait_outcome::timed_out;
        return true;
      }
      if (state_.wake_pending.exchange(false)) {
        outcome = wait_outcome::woken;
        return true;
      }
      return false;
    };
    if (timeout_ms_ == RTOS_WAIT_FOREVER) {
      cv_.wait(lock_, settled);
    } else if (!cv_.wait_until(lock_, deadline_, settled)) {
      outcome = wait_outcome::timed_out;
    }
    return outcome;
  }

 private:
  wait_state& state_;
  std::condition_variable& cv_;
  uint32_t timeout_ms_;
  clock::time_point deadline_;
  bool registered_ = false;
  std::unique_lock<std::mutex> lock_;
};

// Threads the services start for themselves take a pointer argument.
int create_thread(wiced_thread_t* thread, uint8_t priority, const char* name, uint32_t stack_bytes, void (*run)(void*),
                  void* run_arg);

// A timer whose expiry posts {function, arg} to a worker instead of calling
// back; the post carries the timer's id and generation so that the worker
// drops an expiry made stale by a stop, reload or start.
int timer_init_posting(rtos_timer_t* timer, uint32_t period_ms, rtos_worker_impl* worker,
                       rtos_event_function_t function, void* arg);
bool timer_expiry_current(uint64_t timer_id, uint32_t generation);
int worker_post(rtos_worker_impl* worker, rtos_event_function_t function, void* arg, uint64_t timer_id,
                uint32_t generation);

}  // namespace rtos_detail
