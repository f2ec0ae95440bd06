// Test hook: lets a test make the application thread stop responding, so
// that the system monitor and the watchdog reset can be seen end to end.
#pragma once

// Environment variable naming the start (1 the first launch, 2 the first
// restart, ...) on which the application thread stalls for good at its first
// checkpoint. Unset: never. Read once per start.
constexpr const char* APP_STALL_ENV = "RAVIO_STALL_APP_ON_START";

// The application thread passes here once per main-loop pass.
void platform_app_checkpoint();
