// The serial core: the main loop of the application thread, the command-line
// collector and dispatcher, and the flags it shares with the data-mode path.
#pragma once
#include <atomic>
#include <cstdint>

constexpr uint8_t SERIAL_MODE_COMMAND = 0;
constexpr uint8_t SERIAL_MODE_DATA = 1;
constexpr uint8_t NO_DATA_MODE_SOCKET = 255;
constexpr uint32_t AT_LINE_SIZE = 256;  // at most 255 characters and the NUL
constexpr uint32_t MAIN_LOOP_READ_TIMEOUT_MS = 100;

// Shared with the socket threads, the networking worker and the status
// printer; every access is whole and atomic.
extern std::atomic<uint8_t> s2w_serial_mode;
extern std::atomic<uint8_t> data_mode_scid;         // NO_DATA_MODE_SOCKET when none
extern std::atomic<uint8_t> data_mode_socket_flag;  // a data-mode socket exists
extern std::atomic<uint8_t> escape_plus_count;      // "+" bytes held back, 0-3
extern std::atomic<uint8_t> connect_acknowledged;

// Never returns.
[[noreturn]] void S2wMainLoop();
// One host byte as the main loop handles it: by the serial mode, echoed and
// collected in command mode, held back or handed on in data mode.
void S2wHandleHostByte(uint8_t byte);
// Feeds one character of a command line; a CR runs the line and prints its
// result. Used by the main loop and for air command lines.
void AtLineInput(uint8_t ch);
// Forgets the line collected so far (nothing runs).
void AtLineDiscard();
// Hands one data-mode byte on to the data-mode transmit path.
void DataModeCharInput(uint8_t byte);

// Reads exactly count bytes from the host, waiting for each.
void HostReadBytes(uint8_t* buffer, uint32_t count);
void HostWriteChar(char ch);
void HostWriteBytes(const void* buffer, uint32_t count);
