// The COM port on a termios descriptor; the port's time-outs are kept with
// poll, as the serial driver would keep them.
#pragma once
#include <string>

#include "uploader/serial_link.h"

class com_port_link final : public serial_link {
 public:
  // Takes ownership of fd and makes it non-blocking, so that every write
  // is bounded by the port's write time-out.
  explicit com_port_link(int fd);
  ~com_port_link() override;
  com_port_link(const com_port_link&) = delete;
  com_port_link& operator=(const com_port_link&) = delete;

  int read(uint8_t* buffer, size_t size) override;
  int read_reply(uint8_t* buffer, size_t size) override;
  bool write(const uint8_t* data, size_t length) override;
  uint64_t now_ms() override;
  bool line_lost() override { return line_lost_; }

 private:
  int read_within(uint8_t* buffer, size_t size, bool stop_at_gap_of_zero);
  // Marks the line lost when errno says the device is gone; returns -1.
  int failed_read();
  int fd_;
  bool line_lost_ = false;
};
