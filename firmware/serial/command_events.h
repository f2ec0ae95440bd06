// The "Command queue" through which other threads hand work to the
// application thread, the actions the main loop runs for its codes, the
// system events (button, "+FWEBS") and the orderly restart.
#pragma once
#include <cstdint>

#include "firmware/config/config_record.h"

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
// Runs the action of one event on the calling (application) thread; unknown
// codes are ignored.
void RunCommandEvent(const command_event& event);
// Takes and runs events until none comes within 1 ms.
void DrainCommandQueue();

// Event 105: 1 AP-mode launch, 2 firmware-update mode, 3 factory defaults.
void SystemEventHandler(uint16_t argument);

// The thread that runs start-up and the main loop marks itself once.
void MarkApplicationThread();
bool IsApplicationThread();

// Orderly restart: sockets closed, network left, 500 ms, reset. Runs on the
// application thread only and does not return.
[[noreturn]] void SystemReboot();
// The restart as other threads ask for it: posted to the "Command queue",
// so the clean-up runs where the commands run.
void RequestSystemReboot();

// Direction RECOVERY_TO_BACKUP copies the live network settings into the
// record's recovery backup; any other direction copies the backup back.
constexpr int RECOVERY_TO_BACKUP = 1;
constexpr int RECOVERY_FROM_BACKUP = 0;
void RecoveryDCT(app_config_record& record, int direction);

// The recovery timer: registered on the networking worker by the AP-mode
// follow-up with the period given by the second "+MEXT1=" value.
int StartRecoveryTimer(uint32_t period_ms);
// Puts the backed-up network settings back, saves and restarts.
int RecoveryTimerExpired(void* unused);
