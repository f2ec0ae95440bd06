// Glue between the platform's own files and main(); the firmware does not
// include this.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/system/system.h"

// Name the program reports under, also in the start lines the test harness
// reads: "ravio800-fw: start <n> (<cause>)".
constexpr const char* PLATFORM_PROGRAM_NAME = "ravio800-fw";

// Environment entries that carry a run's state into the next one across the
// re-execution; honoured only when they name our own pid.
constexpr const char* PLATFORM_START_ENV = "RAVIO_FW_START";
constexpr const char* PLATFORM_UART_ENV = "RAVIO_FW_UART";

// One line on stderr, prefixed by the program name; ends in CR LF while the
// terminal is raw so that it stays readable.
void platform_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- command line (system_options.cpp)
enum platform_parse_result : int {
  PLATFORM_OPTIONS_OK = 0,
  PLATFORM_OPTIONS_HELP = 1,
  PLATFORM_OPTIONS_BAD = -1,
};
// Fills the options platform_get_options() returns. stdin_is_terminal picks
// the endpoint when --uart is not given.
platform_parse_result platform_parse_options(int argc, char** argv, bool stdin_is_terminal, char* error_text,
                                             size_t error_size);
const char* platform_usage_text();

// --- starts and resets (system_reset.cpp)
// Keeps the command line for re-execution and takes over the start count and
// reset cause handed on by the previous run.
void platform_system_init(int argc, char** argv);
// SIGINT/SIGTERM/SIGHUP and atexit put the terminal back and remove the
// published pty link; SIGPIPE is ignored so a closed reader is an error.
void platform_install_exit_handlers();
// "ravio800-fw: start 2 (software reset)" on stderr.
void platform_report_start();
const char* platform_reset_cause_text(platform_reset_cause cause);

// --- host-link endpoint (host_uart.cpp)
// Async-signal-safe: restores the terminal and removes the pty link if it is
// still ours. Used by every exit path.
void host_uart_release_for_exit();
// Clears close-on-exec on the endpoint's descriptors and describes them in
// entry ("RAVIO_FW_UART=..."). False when there is nothing to hand on.
bool host_uart_prepare_handoff(char* entry, size_t entry_size);
bool host_uart_terminal_raw();
