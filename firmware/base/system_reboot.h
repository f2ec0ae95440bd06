// The orderly restart, which every room may ask for: on the application
// thread it runs the clean-up the application registered and resets; any
// other thread posts it to the "Command queue".
#pragma once

// The thread that runs start-up and the main loop marks itself once.
void MarkApplicationThread();
bool IsApplicationThread();

// What runs before the reset (sockets closed, network left); registered by
// the application at start.
void SetRebootCleanup(void (*cleanup)());

// Orderly restart: the clean-up, 500 ms, reset. Called off the application
// thread it asks by the "Command queue" until the application thread does
// it. Does not return.
[[noreturn]] void SystemReboot();
// The restart as other threads ask for it: posted to the "Command queue",
// so the clean-up runs where the commands run.
void RequestSystemReboot();
