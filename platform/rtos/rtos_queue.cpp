// Bounded message queues of the kit RTOS services: fixed-size messages,
// copied in and out in order, storage from the heap.
#include "platform/rtos/rtos_internal.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace rtos_detail;

// A ring buffer under one mutex: push copies a message in behind the newest, pop copies out the
// one at head, and each then signals the condition the other side waits on. blocking_wait holds
// the lock through the copy, so no other push or pop meets a half-written slot. A call that times
// out or is woken leaves the ring unchanged.
struct rtos_queue_impl {
  std::string name;
  uint32_t message_bytes = 0;
  uint32_t capacity = 0;
  std::vector<uint8_t> storage;  // capacity slots of message_bytes
  uint32_t head = 0;             // slot of the oldest message
  uint32_t count = 0;
  std::mutex lock;
  std::condition_variable not_empty;
  std::condition_variable not_full;
};

int rtos_queue_init(rtos_queue_t* queue, const char* name, uint32_t message_bytes, uint32_t count) {
  if (queue == nullptr || message_bytes == 0 || count == 0) return RTOS_ERROR;
  auto* impl = new (std::nothrow) rtos_queue_impl;
  if (impl == nullptr) return RTOS_OUT_OF_HEAP;
  // The name and the storage may throw when the heap is exhausted; queue->impl is set only after
  // both succeed.
  try {
    impl->name = name != nullptr ? name : "";
    // Widened before multiplying, so a 64-bit size_t keeps products past 2^32.
    impl->storage.resize(static_cast<size_t>(message_bytes) * count);
  } catch (const std::bad_alloc&) {
    delete impl;
    return RTOS_OUT_OF_HEAP;
  }
  impl->message_bytes = message_bytes;
  impl->capacity = count;
  queue->impl = impl;
  return RTOS_SUCCESS;
}

int rtos_queue_push(rtos_queue_t* queue, const void* message, uint32_t timeout_ms) {
  if (queue == nullptr || queue->impl == nullptr || message == nullptr) return RTOS_ERROR;
  rtos_queue_impl* impl = queue->impl;
  {
    blocking_wait wait(impl->lock, impl->not_full, timeout_ms);
    if (wait.until([impl] { return impl->count < impl->capacity; }) != wait_outcome::ready) return RTOS_ERROR;
    // With capacity 4, head 3 and count 2, slots 3 and 0 are taken and the message goes to (3 + 2)
    // % 4 = 1.
    uint32_t slot = (impl->head + impl->count) % impl->capacity;
    std::memcpy(&impl->storage[static_cast<size_t>(slot) * impl->message_bytes], message, impl->message_bytes);
    ++impl->count;
  }
  impl->not_empty.notify_one();
  return RTOS_SUCCESS;
}

int rtos_queue_pop(rtos_queue_t* queue, void* message, uint32_t timeout_ms) {
  if (queue == nullptr || queue->impl == nullptr || message == nullptr) return RTOS_ERROR;
  rtos_queue_impl* impl = queue->impl;
  {
    blocking_wait wait(impl->lock, impl->not_empty, timeout_ms);
    if (wait.until([impl] { return impl->count > 0; }) != wait_outcome::ready) return RTOS_ERROR;
    std::memcpy(message, &impl->storage[static_cast<size_t>(impl->head) * impl->message_bytes], impl->message_bytes);
    impl->head = (impl->head + 1) % impl->capacity;
    --impl->count;
  }
  impl->not_full.notify_one();
  return RTOS_SUCCESS;
}

int rtos_queue_is_empty(rtos_queue_t* queue) {
  // A bad handle gives the same -1 as a queue holding messages.
  if (queue == nullptr || queue->impl == nullptr) return RTOS_ERROR;
  std::lock_guard<std::mutex> guard(queue->impl->lock);
  return queue->impl->count == 0 ? RTOS_SUCCESS : RTOS_ERROR;
}

int rtos_queue_deinit(rtos_queue_t* queue) {
  if (queue == nullptr || queue->impl == nullptr) return RTOS_ERROR;
  // Messages still queued are discarded; the null then makes later calls through this record fail.
  delete queue->impl;
  queue->impl = nullptr;
  return RTOS_SUCCESS;
}
