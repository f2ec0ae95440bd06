// Worker threads of the kit RTOS services: each runs posted {function,
// argument} events in order from a bounded queue. Timed events and the two
// standing workers sit on top.
#include "platform/rtos/rtos_internal.h"

#include <new>

using namespace rtos_detail;

namespace {

struct worker_event {
  rtos_event_function_t function;
  // A bare pointer: what it points to must live until the event has run or been dropped.
  void* arg;
  uint64_t timer_id;  // 0: not from a timer
  uint32_t generation;
};

}  // namespace

struct rtos_worker_impl {
  rtos_queue_t queue;
  wiced_thread_t thread;
  std::atomic<bool> stopping{false};
};

namespace {

void worker_main(void* param) {
  auto* impl = static_cast<rtos_worker_impl*>(param);
  while (!impl->stopping.load()) {
    worker_event event{};
    // A failed pop, such as one ended by a delete's wake, carries no event; going round tests
    // stopping again.
    if (rtos_queue_pop(&impl->queue, &event, RTOS_WAIT_FOREVER) != RTOS_SUCCESS) continue;
    // The timer may have changed while its event was queued. An event posted under generation 1 is
    // dropped if a stop has since made it 2, or if a deregister has removed the timer's id.
    if (event.timer_id != 0 && !timer_expiry_current(event.timer_id, event.generation)) continue;
    event.function(event.arg);
  }
}

}  // namespace

namespace rtos_detail {

int worker_post(rtos_worker_impl* worker, rtos_event_function_t function, void* arg, uint64_t timer_id,
                uint32_t generation) {
  if (worker == nullptr || function == nullptr) return RTOS_ERROR;
  worker_event event{function, arg, timer_id, generation};
  // Does not wait: the timer service thread posts through here too, and waiting on one full queue
  // would hold up every other timer.
  return rtos_queue_push(&worker->queue, &event, RTOS_NO_WAIT);
}

}  // namespace rtos_detail

int rtos_worker_thread_create(rtos_worker_thread_t* worker, uint8_t priority, uint32_t stack_bytes,
                              uint32_t queue_length) {
  if (worker == nullptr || worker->impl != nullptr || queue_length == 0) return RTOS_ERROR;
  auto* impl = new (std::nothrow) rtos_worker_impl;
  if (impl == nullptr) return RTOS_OUT_OF_HEAP;
  int result = rtos_queue_init(&impl->queue, "worker queue", sizeof(worker_event), queue_length);
  if (result != RTOS_SUCCESS) {
    delete impl;
    return result;
  }
  // The queue must be ready before this, since worker_main pops from it at once.
  result = create_thread(&impl->thread, priority, "worker thread", stack_bytes, worker_main, impl);
  if (result != RTOS_SUCCESS) {
    rtos_queue_deinit(&impl->queue);
    delete impl;
    return result;
  }
  // Set last, so a failed create leaves impl null and the same worker can be created again.
  worker->impl = impl;
  return RTOS_SUCCESS;
}

// Events still queued are dropped; an event already running finishes (a wait
// inside it is ended by the wake).
int rtos_worker_thread_delete(rtos_worker_thread_t* worker) {
  if (worker == nullptr || worker->impl == nullptr) return RTOS_ERROR;
  rtos_worker_impl* impl = worker->impl;
  // Tested before stopping is set, so a worker that tries to delete itself is refused and keeps
  // running.
  if (wiced_rtos_is_current_thread(&impl->thread) == RTOS_SUCCESS) return RTOS_ERROR;
  // Must come before the wake inside wiced_rtos_delete_thread: the woken worker returns to its
  // loop test and ends only if it reads true there.
  impl->stopping.store(true);
  wiced_rtos_delete_thread(&impl->thread);
  // The call above joins the thread; only then may the queue and record it uses be freed.
  rtos_queue_deinit(&impl->queue);
  delete impl;
  worker->impl = nullptr;
  return RTOS_SUCCESS;
}

int rtos_send_async_event(rtos_worker_thread_t* worker, rtos_event_function_t function, void* arg) {
  if (worker == nullptr) return RTOS_ERROR;
  return worker_post(worker->impl, function, arg, 0, 0);
}

int wiced_rtos_register_timed_event(rtos_timed_event_t* event, rtos_worker_thread_t* worker,
                                    rtos_event_function_t function, uint32_t period_ms, void* arg) {
  if (event == nullptr || worker == nullptr || worker->impl == nullptr) return RTOS_ERROR;
  event->worker = worker;
  event->function = function;
  event->arg = arg;
  event->timer.impl = nullptr;
  int result = timer_init_posting(&event->timer, period_ms, worker->impl, function, arg);
  if (result != RTOS_SUCCESS) return result;
  return rtos_timer_start(&event->timer);
}

// Events of this timer still queued are dropped by the worker, but one it has already begun is not
// waited for: rtos_timer_deinit waits only for a posting under way.
int rtos_timed_event_deregister(rtos_timed_event_t* event) {
  if (event == nullptr) return RTOS_ERROR;
  int result = rtos_timer_deinit(&event->timer);
  event->worker = nullptr;
  return result;
}

rtos_worker_thread_t WICED_HARDWARE_IO_WORKER_THREAD;
rtos_worker_thread_t WICED_NETWORKING_WORKER_THREAD;

int rtos_start_system_workers() {
  struct standing_worker {
    rtos_worker_thread_t* worker;
    uint8_t priority;
    uint32_t stack_bytes;
    uint32_t queue_length;
  };
  static const standing_worker kStandingWorkers[] = {
      {&WICED_HARDWARE_IO_WORKER_THREAD, 5, 512, 10},
      {&WICED_NETWORKING_WORKER_THREAD, 3, 6144, 15},
  };
  for (const standing_worker& w : kStandingWorkers) {
    if (w.worker->impl != nullptr) continue;  // already standing
    int result = rtos_worker_thread_create(w.worker, w.priority, w.stack_bytes, w.queue_length);
    // Workers started before the failure stay up; a later call skips them and tries the rest.
    if (result != RTOS_SUCCESS) return result;
  }
  return RTOS_SUCCESS;
}

// The record lies inside the worker, so the pointer holds only until rtos_worker_thread_delete.
wiced_thread_t* rtos_worker_thread_record(rtos_worker_thread_t* worker) {
  return (worker == nullptr || worker->impl == nullptr) ? nullptr : &worker->impl->thread;
}
