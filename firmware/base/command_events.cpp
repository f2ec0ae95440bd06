#include "firmware/base/command_events.h"

#include <atomic>

#include "platform/rtos/kit_rtos.h"
#include "platform/system/control_socket.h"

namespace {

rtos_queue_t command_queue;
std::atomic<bool> command_queue_ready{false};

}  // namespace

void CommandQueueInit() {
  if (command_queue_ready.load()) return;
  if (rtos_queue_init(&command_queue, "Command queue", sizeof(command_event), COMMAND_QUEUE_LENGTH) == RTOS_SUCCESS) {
    command_queue_ready.store(true);
    // The virtual module's control socket posts here in place of the button.
    control_socket_set_command_event_sink(PostCommandEvent);
  }
}

void PostCommandEvent(uint16_t code, uint16_t argument) {
  if (!command_queue_ready.load()) return;
  // The periodic events must not pile up behind a busy main loop.
  if ((code == CMD_EVENT_OPEN_STORED_SOCKET || code == CMD_EVENT_SOCKET_TIMER) &&
      rtos_queue_is_empty(&command_queue) != 0) {
    return;
  }
  const command_event event{code, argument};
  rtos_queue_push(&command_queue, &event, RTOS_NO_WAIT);
}

int TakeCommandEvent(command_event* event, uint32_t timeout_ms) {
  if (!command_queue_ready.load()) return RTOS_ERROR;
  return rtos_queue_pop(&command_queue, event, timeout_ms);
}
