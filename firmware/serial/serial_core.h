// The serial core: whether host bytes are command lines or data, the state
// the data-mode path shares, and the plain reads and writes of host bytes.
#pragma once
#include <cstdint>

constexpr uint8_t SERIAL_MODE_COMMAND = 0;
constexpr uint8_t SERIAL_MODE_DATA = 1;
constexpr uint8_t NO_DATA_MODE_SOCKET = 255;

// Shared with the socket threads, the networking worker and the status
// printer; each read and write is whole and atomic.
uint8_t SerialMode();  // s2w_serial_mode
void SetSerialMode(uint8_t mode);
uint8_t DataModeScid();  // data_mode_scid: NO_DATA_MODE_SOCKET when none
void SetDataModeScid(uint8_t scid);
uint8_t DataModeSocketFlag();  // data_mode_socket_flag: a data-mode socket exists
void SetDataModeSocketFlag(uint8_t flag);
uint8_t ConnectAcknowledged();  // the host's first data after CONNECT began with check_data
void SetConnectAcknowledged(uint8_t acknowledged);

// Reads exactly count bytes from the host, waiting for each.
void HostReadBytes(uint8_t* buffer, uint32_t count);
void HostWriteChar(char ch);
void HostWriteBytes(const void* buffer, uint32_t count);
