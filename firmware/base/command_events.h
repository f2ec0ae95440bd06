// The "Command queue" through which other threads hand work to the
// application thread: the events and their posting. What the main loop does
// with them is the application's.
#pragma once
#include <cstdint>

struct command_event {
  uint16_t code;
  uint16_t argument;
};
static_assert(sizeof(command_event) == 4);

constexpr uint32_t COMMAND_QUEUE_LENGTH = 20;

enum command_event_code : uint16_t {
  CMD_EVENT_LINK_UP = 101,
  CMD_EVENT_LINK_DOWN = 102,
  CMD_EVENT_OPEN_STORED_SOCKET = 103,
  CMD_EVENT_SOCKET_TIMER = 104,
  CMD_EVENT_SYSTEM = 105,
  CMD_EVENT_AIR_COMMAND = 106,
  CMD_EVENT_REBOOT = 107,  // argument 1: the Wi-Fi Direct failure is shown first
};

enum system_event_argument : uint16_t {
  SYSTEM_EVENT_AP_MODE_LAUNCH = 1,
  SYSTEM_EVENT_OTA_MODE = 2,
  SYSTEM_EVENT_FACTORY_DEFAULT = 3,
};

// Creates the "Command queue" once.
void CommandQueueInit();
// Callable from any thread; never waits. Codes 103 and 104 go in only when
// the queue is empty; a full queue drops the event.
void PostCommandEvent(uint16_t code, uint16_t argument);
// 0 with an event, non-zero when none came within timeout_ms.
int TakeCommandEvent(command_event* event, uint32_t timeout_ms);
