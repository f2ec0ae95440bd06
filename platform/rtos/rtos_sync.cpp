// Mutexes and counting semaphores of the kit RTOS services.
#include "platform/rtos/rtos_internal.h"

#include <new>
#include <thread>

using namespace rtos_detail;

// Recursive for its owner. Priorities are not enforced on the host, so
// priority inheritance has nothing to do here.
struct rtos_mutex_impl {
  std::mutex lock;
  std::condition_variable released;
  std::thread::id owner;
  uint32_t depth = 0;
};

struct rtos_semaphore_impl {
  std::mutex lock;
  std::condition_variable available;
  uint32_t count = 0;
};

int rtos_mutex_init(rtos_mutex_t* mutex) {
  if (mutex == nullptr) return RTOS_ERROR;
  mutex->impl = new (std::nothrow) rtos_mutex_impl;
  return mutex->impl != nullptr ? RTOS_SUCCESS : RTOS_OUT_OF_HEAP;
}

// Lock waits have no limit and are not ended by a wake: a mutex guards short
// work, and callers do not expect its lock to fail.
int rtos_mutex_lock(rtos_mutex_t* mutex) {
  if (mutex == nullptr || mutex->impl == nullptr) return RTOS_ERROR;
  rtos_mutex_impl* impl = mutex->impl;
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(impl->lock);
  if (impl->depth > 0 && impl->owner == me) {
    ++impl->depth;
    return RTOS_SUCCESS;
  }
  impl->released.wait(lock, [impl] { return impl->depth == 0; });
  impl->owner = me;
  impl->depth = 1;
  return RTOS_SUCCESS;
}

int rtos_mutex_unlock(rtos_mutex_t* mutex) {
  if (mutex == nullptr || mutex->impl == nullptr) return RTOS_ERROR;
  rtos_mutex_impl* impl = mutex->impl;
  {
    std::lock_guard<std::mutex> guard(impl->lock);
    if (impl->depth == 0 || impl->owner != std::this_thread::get_id()) return RTOS_ERROR;
    if (--impl->depth > 0) return RTOS_SUCCESS;
    impl->owner = std::thread::id();
  }
  impl->released.notify_one();
  return RTOS_SUCCESS;
}

int rtos_mutex_deinit(rtos_mutex_t* mutex) {
  if (mutex == nullptr || mutex->impl == nullptr) return RTOS_ERROR;
  {
    std::lock_guard<std::mutex> guard(mutex->impl->lock);
    // Freeing a mutex another thread holds would pull it from under that thread.
    if (mutex->impl->depth > 0 && mutex->impl->owner != std::this_thread::get_id()) return RTOS_ERROR;
  }
  delete mutex->impl;
  mutex->impl = nullptr;
  return RTOS_SUCCESS;
}

int rtos_semaphore_init(rtos_semaphore_t* sem) {
  if (sem == nullptr) return RTOS_ERROR;
  sem->impl = new (std::nothrow) rtos_semaphore_impl;
  return sem->impl != nullptr ? RTOS_SUCCESS : RTOS_OUT_OF_HEAP;
}

int rtos_semaphore_get(rtos_semaphore_t* sem, uint32_t timeout_ms) {
  if (sem == nullptr || sem->impl == nullptr) return RTOS_ERROR;
  rtos_semaphore_impl* impl = sem->impl;
  blocking_wait wait(impl->lock, impl->available, timeout_ms);
  switch (wait.until([impl] { return impl->count > 0; })) {
    case wait_outcome::ready: --impl->count; return RTOS_SUCCESS;
    case wait_outcome::timed_out: return RTOS_TIMEOUT;
    case wait_outcome::woken: break;
  }
  return RTOS_ERROR;
}

int rtos_semaphore_set(rtos_semaphore_t* sem) {
  if (sem == nullptr || sem->impl == nullptr) return RTOS_ERROR;
  rtos_semaphore_impl* impl = sem->impl;
  {
    std::lock_guard<std::mutex> guard(impl->lock);
    if (impl->count == UINT32_MAX) return RTOS_ERROR;  // a wrap would lose every count
    ++impl->count;
  }
  impl->available.notify_one();
  return RTOS_SUCCESS;
}

int rtos_semaphore_deinit(rtos_semaphore_t* sem) {
  if (sem == nullptr || sem->impl == nullptr) return RTOS_ERROR;
  delete sem->impl;
  sem->impl = nullptr;
  return RTOS_SUCCESS;
}
