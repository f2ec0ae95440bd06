// Threads, waking, delays and the millisecond tick of the kit RTOS services.
#include "platform/rtos/rtos_internal.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

using namespace rtos_detail;

struct rtos_thread_impl {
  pthread_t handle{};
  std::string name;
  uint8_t priority = 0;
  uint32_t stack_bytes = 0;
  rtos_thread_entry_t entry = nullptr;
  uint32_t entry_arg = 0;
  void (*run)(void*) = nullptr;
  void* run_arg = nullptr;
  wait_state wait;
  std::mutex end_lock;
  std::condition_variable end_cv;
  bool finished = false;
};

namespace {

// Stated stacks on the module are sized for its compiler and libraries; the
// host's are larger, so every thread gets at least this much.
constexpr size_t kMinimumStackBytes = 256 * 1024;
constexpr size_t kMaxThreadNameChars = 15;  // the kernel's limit
// A thread being deleted is woken again at this interval in case it went
// back into a wait on its way out.
constexpr uint32_t kDeleteRewakeMs = 200;

thread_local rtos_thread_impl* current_thread = nullptr;

// A handle is read by other threads (a wake, a check for the current thread)
// while its owner may delete the thread: the handles' pointers change, and
// the records they name are reached, only under this lock, so a record is
// never freed under a reader.
std::mutex& handles_lock() {
  static std::mutex lock;
  return lock;
}

rtos_thread_impl* impl_of(const wiced_thread_t* thread) {
  std::lock_guard<std::mutex> guard(handles_lock());
  return thread->impl;
}

void set_impl(wiced_thread_t* thread, rtos_thread_impl* impl) {
  std::lock_guard<std::mutex> guard(handles_lock());
  thread->impl = impl;
}
thread_local wait_state foreign_thread_wait;  // threads not started by these services

void* thread_trampoline(void* param) {
  auto* impl = static_cast<rtos_thread_impl*>(param);
  current_thread = impl;
  // Named from inside, before its entry runs, so the name is there from the
  // thread's first instruction on.
  pthread_setname_np(pthread_self(), impl->name.substr(0, kMaxThreadNameChars).c_str());
  if (impl->entry != nullptr) {
    impl->entry(impl->entry_arg);
  } else {
    impl->run(impl->run_arg);
  }
  {
    std::lock_guard<std::mutex> guard(impl->end_lock);
    impl->finished = true;
  }
  impl->end_cv.notify_all();
  return nullptr;
}

int start_thread(wiced_thread_t* thread, rtos_thread_impl* impl) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t stack = std::max<size_t>(kMinimumStackBytes, (impl->stack_bytes + page - 1) / page * page);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack);
  // The record must name the thread before it runs: it may ask at once
  // whether it is the current thread.
  set_impl(thread, impl);
  int err = pthread_create(&impl->handle, &attr, thread_trampoline, impl);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    set_impl(thread, nullptr);
    delete impl;
    return (err == EAGAIN || err == ENOMEM) ? RTOS_OUT_OF_HEAP : RTOS_ERROR;
  }
  return RTOS_SUCCESS;
}

rtos_thread_impl* new_thread_record(uint8_t priority, const char* name, uint32_t stack_bytes) {
  auto* impl = new (std::nothrow) rtos_thread_impl;
  if (impl == nullptr) return nullptr;
  impl->name = name != nullptr ? name : "";
  impl->priority = priority;
  impl->stack_bytes = stack_bytes;
  return impl;
}

int create_with(wiced_thread_t* thread, uint8_t priority, const char* name, uint32_t stack_bytes,
                rtos_thread_entry_t entry, uint32_t entry_arg, void (*run)(void*), void* run_arg) {
  if (thread == nullptr || (entry == nullptr && run == nullptr)) return RTOS_ERROR;
  if (impl_of(thread) != nullptr) return RTOS_ERROR;  // still holds a thread not deleted
  rtos_thread_impl* impl = new_thread_record(priority, name, stack_bytes);
  if (impl == nullptr) return RTOS_OUT_OF_HEAP;
  impl->entry = entry;
  impl->entry_arg = entry_arg;
  impl->run = run;
  impl->run_arg = run_arg;
  return start_thread(thread, impl);
}

uint32_t read_tick_offset() {
  const char* text = std::getenv("RAVIO_TICK_OFFSET_MS");
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0') return 0;
  return static_cast<uint32_t>(value);
}

}  // namespace

namespace rtos_detail {

wait_state& current_wait_state() { return current_thread != nullptr ? current_thread->wait : foreign_thread_wait; }

blocking_wait::blocking_wait(std::mutex& object_lock, std::condition_variable& object_cv, uint32_t timeout_ms)
    : state_(current_wait_state()), cv_(object_cv), timeout_ms_(timeout_ms) {
  if (timeout_ms != RTOS_NO_WAIT && timeout_ms != RTOS_WAIT_FOREVER) {
    deadline_ = clock::now() + std::chrono::milliseconds(timeout_ms);
  }
  if (timeout_ms != RTOS_NO_WAIT) {
    std::lock_guard<std::mutex> guard(state_.registration_lock);
    state_.object_lock = &object_lock;
    state_.object_cv = &object_cv;
    registered_ = true;
  }
  lock_ = std::unique_lock<std::mutex>(object_lock);
}

blocking_wait::~blocking_wait() {
  lock_.unlock();
  if (registered_) {
    std::lock_guard<std::mutex> guard(state_.registration_lock);
    state_.object_lock = nullptr;
    state_.object_cv = nullptr;
  }
}

int create_thread(wiced_thread_t* thread, uint8_t priority, const char* name, uint32_t stack_bytes, void (*run)(void*),
                  void* run_arg) {
  if (run == nullptr) return RTOS_ERROR;
  return create_with(thread, priority, name, stack_bytes, nullptr, 0, run, run_arg);
}

}  // namespace rtos_detail

int wiced_rtos_create_thread(wiced_thread_t* thread, uint8_t priority, const char* name, rtos_thread_entry_t entry,
                             uint32_t stack_bytes, uint32_t arg) {
  if (entry == nullptr) return RTOS_ERROR;
  return create_with(thread, priority, name, stack_bytes, entry, arg, nullptr, nullptr);
}

// Threads are expected to end when woken: a still-running thread is woken
// (again, while it keeps waiting) until its entry returns, never cancelled.
int wiced_rtos_delete_thread(wiced_thread_t* thread) {
  if (thread == nullptr) return RTOS_ERROR;
  rtos_thread_impl* impl = impl_of(thread);
  if (impl == nullptr) return RTOS_ERROR;
  if (impl == current_thread) return RTOS_ERROR;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(impl->end_lock);
      if (impl->finished) break;
    }
    rtos_thread_wake(thread);
    // The deleting thread's own wake is not meant for this wait.
    std::unique_lock<std::mutex> lock(impl->end_lock);
    impl->end_cv.wait_for(lock, std::chrono::milliseconds(kDeleteRewakeMs), [impl] { return impl->finished; });
  }
  pthread_join(impl->handle, nullptr);
  set_impl(thread, nullptr);
  delete impl;
  return RTOS_SUCCESS;
}

int wiced_rtos_is_current_thread(wiced_thread_t* thread) {
  if (thread == nullptr) return RTOS_ERROR;
  rtos_thread_impl* impl = impl_of(thread);
  if (impl == nullptr) return RTOS_ERROR;
  return impl == current_thread ? RTOS_SUCCESS : RTOS_ERROR;
}

int rtos_thread_join(wiced_thread_t* thread) {
  if (thread == nullptr) return RTOS_ERROR;
  rtos_thread_impl* impl = impl_of(thread);
  if (impl == nullptr || impl == current_thread) return RTOS_ERROR;
  blocking_wait wait(impl->end_lock, impl->end_cv, RTOS_WAIT_FOREVER);
  return wait.until([impl] { return impl->finished; }) == wait_outcome::ready ? RTOS_SUCCESS : RTOS_ERROR;
}

int rtos_thread_wake(wiced_thread_t* thread) {
  if (thread == nullptr) return RTOS_ERROR;
  std::lock_guard<std::mutex> handles(handles_lock());
  if (thread->impl == nullptr) return RTOS_ERROR;
  wait_state& state = thread->impl->wait;
  state.wake_pending.store(true);
  std::lock_guard<std::mutex> registration(state.registration_lock);
  if (state.object_lock != nullptr) {
    std::lock_guard<std::mutex> object(*state.object_lock);
    state.object_cv->notify_all();
  }
  return RTOS_SUCCESS;
}

bool rtos_thread_wake_pending() { return current_wait_state().wake_pending.load(); }

const char* rtos_thread_name(wiced_thread_t* thread) {
  if (thread == nullptr) return "";
  std::lock_guard<std::mutex> handles(handles_lock());
  return thread->impl == nullptr ? "" : thread->impl->name.c_str();
}

uint8_t rtos_thread_priority(wiced_thread_t* thread) {
  if (thread == nullptr) return 0;
  std::lock_guard<std::mutex> handles(handles_lock());
  return thread->impl == nullptr ? 0 : thread->impl->priority;
}

uint32_t rtos_thread_stack_bytes(wiced_thread_t* thread) {
  if (thread == nullptr) return 0;
  std::lock_guard<std::mutex> handles(handles_lock());
  return thread->impl == nullptr ? 0 : thread->impl->stack_bytes;
}

int rtos_delay_ms(uint32_t ms) {
  if (ms == 0) return RTOS_SUCCESS;
  wait_state& state = current_wait_state();
  blocking_wait wait(state.sleep_lock, state.sleep_cv, ms);
  return wait.until([] { return false; }) == wait_outcome::woken ? RTOS_ERROR : RTOS_SUCCESS;
}

uint32_t rtos_time_ms() {
  static const clock::time_point start = clock::now();
  static const uint32_t offset = read_tick_offset();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
  return offset + static_cast<uint32_t>(elapsed);
}

namespace {
// Starts the tick when the process starts, not at its first reading.
[[maybe_unused]] const uint32_t tick_started = rtos_time_ms();
}  // namespace
