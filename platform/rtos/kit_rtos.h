// Kit RTOS services: threads, locks, queues, timers and worker threads as the
// module's kit offers them, on pthreads. Return conventions follow the kit:
// 0 success, 2 time-out (semaphores), -1 failure; the "is" queries return 0
// for "yes". Time-outs are in ms; 0 means no wait, RTOS_WAIT_FOREVER forever.
#pragma once
#include <cstdint>

constexpr uint32_t RTOS_WAIT_FOREVER = 0xFFFFFFFFu;
constexpr uint32_t RTOS_NO_WAIT = 0;

constexpr int RTOS_SUCCESS = 0;
constexpr int RTOS_TIMEOUT = 2;
constexpr int RTOS_ERROR = -1;
constexpr int RTOS_OUT_OF_HEAP = -27;

struct rtos_thread_impl;
struct rtos_mutex_impl;
struct rtos_semaphore_impl;
struct rtos_queue_impl;
struct rtos_timer_impl;
struct rtos_worker_impl;

struct wiced_thread_t {
  rtos_thread_impl* impl = nullptr;
};
struct rtos_mutex_t {
  rtos_mutex_impl* impl = nullptr;
};
struct rtos_semaphore_t {
  rtos_semaphore_impl* impl = nullptr;
};
struct rtos_queue_t {
  rtos_queue_impl* impl = nullptr;
};
using rtos_timer_callback_t = void (*)(void* arg);
struct rtos_timer_t {
  rtos_timer_impl* impl = nullptr;
};
struct rtos_worker_thread_t {
  rtos_worker_impl* impl = nullptr;
};
using rtos_event_function_t = int (*)(void* arg);
struct rtos_timed_event_t {
  rtos_timer_t timer;
  rtos_worker_thread_t* worker = nullptr;
  rtos_event_function_t function = nullptr;
  void* arg = nullptr;
};

using rtos_thread_entry_t = void (*)(uint32_t arg);

// Threads. Priorities and stack sizes are recorded (every thread gets at
// least 256 KiB of real stack); the thread runs at once. Priorities are not
// enforced. A record holds one thread from create to delete; creating on a
// record that still holds one fails.
//
// Waking: rtos_thread_wake ends the thread's current blocking wait
// (semaphore get, queue push or pop, delay, join) with a failure: -1 from
// each of them. A wake sent while the thread is not waiting stays pending and
// ends its next wait that would block. Mutex locks are never ended by a wake.
//
// Deleting a thread that is still running wakes it (again every 200 ms while
// it keeps waiting) and waits for its entry to return: threads are expected to
// end when woken; none is ever cancelled mid-work. A thread cannot delete or
// join itself.
int wiced_rtos_create_thread(wiced_thread_t* thread, uint8_t priority, const char* name, rtos_thread_entry_t entry,
                             uint32_t stack_bytes, uint32_t arg);
int wiced_rtos_delete_thread(wiced_thread_t* thread);
int wiced_rtos_is_current_thread(wiced_thread_t* thread);
int rtos_thread_join(wiced_thread_t* thread);
int rtos_thread_wake(wiced_thread_t* thread);
// True once rtos_thread_wake was called for the calling thread and not yet
// consumed by a wait; long-running loops poll it to end early.
bool rtos_thread_wake_pending();
const char* rtos_thread_name(wiced_thread_t* thread);
uint8_t rtos_thread_priority(wiced_thread_t* thread);
uint32_t rtos_thread_stack_bytes(wiced_thread_t* thread);  // as stated at create

// Sleeps at least ms; 0 when the time passed, -1 when woken early.

int rtos_delay_ms(uint32_t ms);
// Milliseconds since the process started, wrapping at 2^32; compare ticks by
// unsigned subtraction. The environment variable RAVIO_TICK_OFFSET_MS (read
// once) starts the count at an offset, so a run can cross the wrap early.
// Time-outs and timers run on the monotonic clock, not on this count.
uint32_t rtos_time_ms();

// Mutexes are recursive for their owner; an unlock by any other thread fails.
int rtos_mutex_init(rtos_mutex_t* mutex);
int rtos_mutex_lock(rtos_mutex_t* mutex);
int rtos_mutex_unlock(rtos_mutex_t* mutex);
int rtos_mutex_deinit(rtos_mutex_t* mutex);

// Counting semaphores start at 0; get returns 0, RTOS_TIMEOUT or -1 (woken,
// bad handle). No thread may still wait on an object that is deinitialised.
int rtos_semaphore_init(rtos_semaphore_t* sem);
int rtos_semaphore_get(rtos_semaphore_t* sem, uint32_t timeout_ms);
int rtos_semaphore_set(rtos_semaphore_t* sem);
int rtos_semaphore_deinit(rtos_semaphore_t* sem);

// Bounded queues of fixed-size messages, copied in and out in order; push and
// pop give -1 when the queue is still full / empty at the time-out.
int rtos_queue_init(rtos_queue_t* queue, const char* name, uint32_t message_bytes, uint32_t count);
int rtos_queue_push(rtos_queue_t* queue, const void* message, uint32_t timeout_ms);
int rtos_queue_pop(rtos_queue_t* queue, void* message, uint32_t timeout_ms);
int rtos_queue_is_empty(rtos_queue_t* queue);
int rtos_queue_deinit(rtos_queue_t* queue);

// Periodic timers, created stopped; every callback runs on one service
// thread. Start (also of a running timer) and reload count a full period from
// now; reload leaves a stopped timer stopped. A stop does not wait for a
// callback already running; deinit does (except from that callback), so the
// argument may be freed once it returns.
int rtos_timer_init(rtos_timer_t* timer, uint32_t period_ms, rtos_timer_callback_t callback, void* arg);
int rtos_timer_start(rtos_timer_t* timer);
int rtos_timer_stop(rtos_timer_t* timer);
int rtos_timer_reload(rtos_timer_t* timer);
int rtos_timer_deinit(rtos_timer_t* timer);

// A worker is a thread named "worker thread" running posted events in order
// from a bounded queue. A timed event's expiry is posted without waiting (lost
// when the queue is full); one made stale by a stop, reload or start of its
// timer, or by deregistering, is dropped. Deregister timed events before
// deleting their worker.
int rtos_worker_thread_create(rtos_worker_thread_t* worker, uint8_t priority, uint32_t stack_bytes,
                              uint32_t queue_length);
int rtos_worker_thread_delete(rtos_worker_thread_t* worker);
int wiced_rtos_register_timed_event(rtos_timed_event_t* event, rtos_worker_thread_t* worker,
                                    rtos_event_function_t function, uint32_t period_ms, void* arg);
int rtos_timed_event_deregister(rtos_timed_event_t* event);
int rtos_send_async_event(rtos_worker_thread_t* worker, rtos_event_function_t function, void* arg);
wiced_thread_t* rtos_worker_thread_record(rtos_worker_thread_t* worker);

// The kit's two standing workers, created by rtos_start_system_workers().
extern rtos_worker_thread_t WICED_HARDWARE_IO_WORKER_THREAD;
extern rtos_worker_thread_t WICED_NETWORKING_WORKER_THREAD;
int rtos_start_system_workers();
