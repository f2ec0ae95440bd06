// Process-level services of the virtual module: reset by re-execution, the
// reset cause, the watchdog, start reports and the command line.
#pragma once
#include <cstdint>

enum platform_reset_cause : uint8_t {
  RESET_CAUSE_POWER_ON = 0,
  RESET_CAUSE_SOFTWARE = 1,
  RESET_CAUSE_WATCHDOG = 2,
};

struct platform_options {
  const char* uart_spec;     // "terminal", "stdio", "pty:PATH", "tty:DEVICE"
  const char* store_path;    // the DCT image file
  const char* flash_path;    // where an uploaded application image is kept
  const char* air_path;      // null: the built-in air
  const char* control_path;  // null: no control socket
  const char* spi_path;      // null: no SPI link
  int port_offset;           // -1: chosen at start
};

const platform_options& platform_get_options();
platform_reset_cause platform_reset_cause_get();
// Number of this start since the process was first launched (1 first).
uint32_t platform_start_count();

// Ends the current run and starts the firmware again from reset, keeping the
// host-link endpoint and the store. Never returns.
[[noreturn]] void platform_reset(platform_reset_cause cause);
// Ends the process for good (Ctrl-] on the terminal, a fatal start error).
[[noreturn]] void platform_exit(int status);

// The hardware watchdog: once started, a period without a kick resets the
// module with the watchdog cause.
void platform_watchdog_start(uint32_t timeout_ms);
void platform_watchdog_kick();
