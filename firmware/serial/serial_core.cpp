/*
 * Holds the serial mode and the data-mode state as four separate atomics behind getters and
 * setters, and passes host reads and writes on to the standard input and output routines of the
 * host link.
 */
#include "firmware/serial/serial_core.h"

#include <atomic>

#include "firmware/serial/host_link.h"

namespace {

// Each value is atomic by itself only: a reader that takes two of them may see one before and one
// after another thread's change.
std::atomic<uint8_t> s2w_serial_mode{SERIAL_MODE_COMMAND};
std::atomic<uint8_t> data_mode_scid{NO_DATA_MODE_SOCKET};
std::atomic<uint8_t> data_mode_socket_flag{0};
std::atomic<uint8_t> connect_acknowledged{0};

}  // namespace

uint8_t SerialMode() { return s2w_serial_mode.load(); }
void SetSerialMode(uint8_t mode) { s2w_serial_mode.store(mode); }
uint8_t DataModeScid() { return data_mode_scid.load(); }
void SetDataModeScid(uint8_t scid) { data_mode_scid.store(scid); }
uint8_t DataModeSocketFlag() { return data_mode_socket_flag.load(); }
void SetDataModeSocketFlag(uint8_t flag) { data_mode_socket_flag.store(flag); }
uint8_t ConnectAcknowledged() { return connect_acknowledged.load(); }
void SetConnectAcknowledged(uint8_t acknowledged) { connect_acknowledged.store(acknowledged); }

// Blocks the calling thread without limit until all bytes are in.
void HostReadBytes(uint8_t* buffer, uint32_t count) { host_stdio_read(buffer, count); }

void HostWriteChar(char ch) { host_stdio_write(reinterpret_cast<const uint8_t*>(&ch), 1); }

void HostWriteBytes(const void* buffer, uint32_t count) {
  // An empty text, such as that of a silenced event, ends here and never reaches the link.
  if (count == 0) return;
  host_stdio_write(static_cast<const uint8_t*>(buffer), count);
}
