// The main loop's side of the "Command queue": the action each event code
// runs on the application thread, and the system events (button, "+FWEBS").
#pragma once
#include <cstdint>

#include "firmware/base/command_events.h"

// Runs the action of one event on the calling (application) thread; unknown
// codes are ignored.
void RunCommandEvent(const command_event& event);
// Takes and runs events until none comes within 1 ms.
void DrainCommandQueue();

// Event 105: 1 AP-mode launch, 2 firmware-update mode, 3 factory defaults.
void SystemEventHandler(uint16_t argument);

// The link-down callback's first step while the web server runs.
void StopWebServer();
// The restart's clean-up: every socket closed, the network left.
void CloseAllAndLeaveNetwork();
