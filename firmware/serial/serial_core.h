// The serial core: whether host bytes are command lines or data, the flags
// the data-mode path shares, and the plain reads and writes of host bytes.
#pragma once
#include <atomic>
#include <cstdint>

constexpr uint8_t SERIAL_MODE_COMMAND = 0;
constexpr uint8_t SERIAL_MODE_DATA = 1;
constexpr uint8_t NO_DATA_MODE_SOCKET = 255;

// Shared with the socket threads, the networking worker and the status
// printer; every access is whole and atomic.
extern std::atomic<uint8_t> s2w_serial_mode;
extern std::atomic<uint8_t> data_mode_scid;         // NO_DATA_MODE_SOCKET when none
extern std::atomic<uint8_t> data_mode_socket_flag;  // a data-mode socket exists
extern std::atomic<uint8_t> escape_plus_count;      // "+" bytes held back, 0-3
extern std::atomic<uint8_t> connect_acknowledged;

// Reads exactly count bytes from the host, waiting for each.
void HostReadBytes(uint8_t* buffer, uint32_t count);
void HostWriteChar(char ch);
void HostWriteBytes(const void* buffer, uint32_t count);
