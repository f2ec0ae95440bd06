// The uploader's view of its COM port: reads bounded by the port's time-outs
// and a clock to measure waits with. The sender and the handshake see only
// this, so tests drive them with a scripted port on a virtual clock.
#pragma once
#include <cstddef>
#include <cstdint>

class serial_link {
 public:
  virtual ~serial_link() = default;
  // Reads with the port's time-outs: returns when the buffer is full, when
  // 50 ms pass between two bytes, or after 10 ms per requested byte plus
  // 50 ms in all. >0 bytes read, 0 nothing arrived, -1 the read failed.
  virtual int read(uint8_t* buffer, size_t size) = 0;
  // Like read, but returns as soon as at least one byte is there, with the
  // bytes already waiting: a one-byte answer must not cost the 50 ms gap.
  virtual int read_reply(uint8_t* buffer, size_t size) = 0;
  // Writes all bytes within 10 ms per byte plus 50 ms; false on failure.
  virtual bool write(const uint8_t* data, size_t length) = 0;
  // Monotonic milliseconds.
  virtual uint64_t now_ms() = 0;
  // True once a read failed because the line is gone for good (the far end
  // hung up, the adapter was pulled): waiting on it can bring nothing.
  virtual bool line_lost() { return false; }
};

// The port's time-outs in milliseconds.
constexpr uint32_t PORT_READ_INTERVAL_MS = 50;
constexpr uint32_t PORT_READ_TOTAL_MULTIPLIER_MS = 10;
constexpr uint32_t PORT_READ_TOTAL_CONSTANT_MS = 50;
constexpr uint32_t PORT_WRITE_TOTAL_MULTIPLIER_MS = 10;
constexpr uint32_t PORT_WRITE_TOTAL_CONSTANT_MS = 50;
