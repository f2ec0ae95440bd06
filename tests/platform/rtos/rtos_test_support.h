// Helpers shared by the RTOS service tests: waiting on a condition with a
// deadline, and a gate that holds a thread or worker until the test opens it.
#pragma once
#include "platform/rtos/kit_rtos.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace rtos_test {

using steady = std::chrono::steady_clock;

// Deadlines are generous: the suites run in parallel and under sanitizers.
constexpr auto kDeadline = std::chrono::seconds(10);

inline bool eventually(const std::function<bool()>& condition, steady::duration limit = kDeadline) {
  const auto deadline = steady::now() + limit;
  while (!condition()) {
    if (steady::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline long long ms_since(steady::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start).count();
}

inline long long ms_between(steady::time_point from, steady::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// A semaphore-backed gate: wait() blocks until open() was called.
struct gate {
  rtos_semaphore_t sem;
  gate() { rtos_semaphore_init(&sem); }
  ~gate() { rtos_semaphore_deinit(&sem); }
  void open() { rtos_semaphore_set(&sem); }
  int wait(uint32_t timeout_ms = RTOS_WAIT_FOREVER) { return rtos_semaphore_get(&sem, timeout_ms); }
};

// Runs body on a kit thread; the entry's u32 argument names the body.
inline int start_thread(wiced_thread_t* thread, std::function<void()> body, const char* name = "test thread",
                        uint8_t priority = 5, uint32_t stack_bytes = 4096) {
  static std::mutex lock;
  static std::map<uint32_t, std::function<void()>> bodies;
  static uint32_t next_key = 0;
  uint32_t key;
  {
    std::lock_guard<std::mutex> guard(lock);
    key = next_key++;
    bodies[key] = std::move(body);
  }
  auto entry = [](uint32_t k) {
    std::function<void()> run;
    {
      std::lock_guard<std::mutex> guard(lock);
      run = std::move(bodies[k]);
      bodies.erase(k);
    }
    run();
  };
  return wiced_rtos_create_thread(thread, priority, name, entry, stack_bytes, key);
}

}  // namespace rtos_test
