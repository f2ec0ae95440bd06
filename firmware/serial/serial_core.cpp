#include "firmware/serial/serial_core.h"

#include "firmware/serial/host_link.h"

std::atomic<uint8_t> s2w_serial_mode{SERIAL_MODE_COMMAND};
std::atomic<uint8_t> data_mode_scid{NO_DATA_MODE_SOCKET};
std::atomic<uint8_t> data_mode_socket_flag{0};
std::atomic<uint8_t> escape_plus_count{0};
std::atomic<uint8_t> connect_acknowledged{0};

void HostReadBytes(uint8_t* buffer, uint32_t count) { host_stdio_read(buffer, count); }

void HostWriteChar(char ch) { host_stdio_write(reinterpret_cast<const uint8_t*>(&ch), 1); }

void HostWriteBytes(const void* buffer, uint32_t count) {
  if (count == 0) return;
  host_stdio_write(static_cast<const uint8_t*>(buffer), count);
}
