/*
 * Lets other threads hand two kinds of work to one task: flushing the transmit buffer and deleting
 * a socket thread that has ended. Posters push a small code and argument without waiting, and the
 * task pops them one at a time in an endless loop. The queue must be initialised before the task
 * starts popping; posts that come earlier are refused through a ready flag.
 */
#include "firmware/sockets/ravio_queue.h"

#include <atomic>

#include "firmware/base/messages.h"
#include "firmware/sockets/data_mode.h"
#include "firmware/sockets/socket_table.h"
#include "platform/rtos/kit_rtos.h"

namespace {

constexpr uint8_t RAVIO_QUEUE_TASK_PRIORITY = 9;
constexpr uint32_t RAVIO_QUEUE_TASK_STACK = 4096;
constexpr uint32_t RAVIO_QUEUE_POP_TIMEOUT_MS = 500;
constexpr int THREAD_DELETE_ATTEMPTS = 10;
constexpr uint32_t THREAD_DELETE_PAUSE_MS = 10;

struct ravio_message {
  uint16_t code;
  uint16_t argument;
};
static_assert(sizeof(ravio_message) == 4);

rtos_queue_t ravio_queue;
std::atomic<bool> ravio_queue_ready{false};
wiced_thread_t ravio_queue_task;

void DeleteFinishedSocketThread(uint16_t scid) {
  // The argument is 16 bits wide and is checked before the narrowing below, or 256 would pass as
  // SCID 0.
  if (scid >= SOCKET_SLOT_COUNT) return;
  for (int attempt = 0; attempt < THREAD_DELETE_ATTEMPTS; ++attempt) {
    // Pausing before the first attempt too gives the thread that posted the message time to return
    // from its entry function. Ten attempts spend about 100 ms in pauses; when all fail, the SCID
    // stays SCID_FINISHED.
    rtos_delay_ms(THREAD_DELETE_PAUSE_MS);
    if (wiced_rtos_is_current_thread(&socket_threads[scid]) == RTOS_SUCCESS) {
      PrintError("ProcessRavioQueue : wiced_rtos_is_current_thread error %d", 0);
      continue;
    }
    const int result = wiced_rtos_delete_thread(&socket_threads[scid]);
    if (result == RTOS_SUCCESS) {
      SocketThreadDeleted(static_cast<uint8_t>(scid));
      return;
    }
    PrintError("ProcessRavioQueue : wiced_rtos_delete_thread error (%d) %d", attempt, result);
  }
}

}  // namespace

bool RavioQueueInit() {
  if (rtos_queue_init(&ravio_queue, "Ravio queue", sizeof(ravio_message), RAVIO_QUEUE_LENGTH) != RTOS_SUCCESS) {
    return false;
  }
  ravio_queue_ready.store(true);
  return true;
}

void RavioQueueTaskStart() {
  if (wiced_rtos_create_thread(&ravio_queue_task, RAVIO_QUEUE_TASK_PRIORITY, "RavioQueueTask", ProcessRavioQueue,
                               RAVIO_QUEUE_TASK_STACK, 0) != RTOS_SUCCESS) {
    PrintError("wiced_rtos_create_thread : ProcessRavioQueue error");
  }
}

bool PostRavioQueue(uint16_t code, uint16_t argument) {
  if (!ravio_queue_ready.load()) return false;
  const ravio_message message{code, argument};
  return rtos_queue_push(&ravio_queue, &message, RTOS_NO_WAIT) == RTOS_SUCCESS;
}

void ProcessRavioQueue(uint32_t) {
  for (;;) {
    ravio_message message{};
    // A timeout is no error: the loop just waits again.
    if (rtos_queue_pop(&ravio_queue, &message, RAVIO_QUEUE_POP_TIMEOUT_MS) != RTOS_SUCCESS) continue;
    if (message.code == RAVIO_QUEUE_FLUSH) {
      FlushTransmitBuffer();
    } else if (message.code == RAVIO_QUEUE_DELETE_THREAD) {
      DeleteFinishedSocketThread(message.argument);
    }
  }
}
