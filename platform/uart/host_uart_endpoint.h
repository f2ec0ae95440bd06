// Pieces of the host-link endpoint: the console's raw mode, the
// pseudo-terminal and its published link, and real serial devices.
#pragma once
#include <termios.h>

#include <cstddef>

#include "platform/uart/host_uart.h"

// termios raw (cfmakeraw, reads of at least one byte, no time-out).
int terminal_set_raw(int fd);

// --- console (terminal_mode.cpp)
// Saves the console's state and makes it raw. With saved_hex from the
// previous run the console is already raw and that run's saved state is
// taken over, so the final exit restores what the user had.
int terminal_enter_raw(int fd, const char* saved_hex, char* error_text, size_t error_size);
// Async-signal-safe; does nothing when the console was never made raw.
void terminal_restore();
bool terminal_is_raw();
// The saved state as hex, for the next run. False when there is none.
bool terminal_saved_state_hex(char* out, size_t out_size);

// --- pseudo-terminal (pty_endpoint.cpp)
// A new master with its slave opened by us and set raw.
int pty_create(int* master_fd, int* slave_fd, char* error_text, size_t error_size);
// Publishes the slave of master_fd as a symbolic link at path ("~" expanded),
// creating the parent folder and replacing an earlier link. A path that is
// something other than a link is refused.
int pty_publish_link(const char* path, int master_fd, char* error_text, size_t error_size);
// Async-signal-safe: removes the link when it still points at our slave.
void pty_remove_link();

// --- serial device (host_uart_serial.cpp)
int serial_device_open(const char* device, char* error_text, size_t error_size);
// The module's line settings as termios flags on top of line (raw).
// Eight data bits always: the module's nine-bit word is eight bits plus
// parity. termios has one switch for both handshake lines, so any flow
// control turns on CRTSCTS. -1 for a baud rate the host cannot set.
int serial_line_termios(const host_uart_settings& settings, struct termios* line);
// 0, -1 when the line cannot take the settings.
int serial_device_apply(int fd, const host_uart_settings& settings);
