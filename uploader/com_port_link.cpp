/*
 * Reads and writes a serial line through a non-blocking descriptor, with poll doing all the
 * waiting. Each transfer gets a deadline from its length, and reads also end at a gap between
 * bytes. Failed reads that mean the device has gone set line_lost_.
 */
#include "uploader/com_port_link.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>

namespace {

// Waits until fd is ready for the events or the deadline passes.
// 1 ready, 0 time-out, -1 failure.
int wait_ready(int fd, short events, uint64_t deadline_ms, uint64_t now) {
  while (true) {
    // Past the deadline the time-out is 0, so poll still looks once and finds bytes already
    // waiting.
    int timeout = deadline_ms > now ? static_cast<int>(deadline_ms - now) : 0;
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, timeout);
    if (ready > 0) {
      // Tested before the error case, so data that arrived ahead of a hang-up is still read.
      if ((entry.revents & events) != 0) return 1;
      errno = EIO;  // hang-up or error without data: the line has gone
      return -1;
    }
    if (ready == 0) return 0;
    if (errno != EINTR) return -1;
    // After a signal the clock is read again, so only the remaining time is waited.
    now = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
}

}  // namespace

// Takes over the descriptor, which the destructor closes.
com_port_link::com_port_link(int fd) : fd_(fd) {
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

com_port_link::~com_port_link() {
  if (fd_ >= 0) ::close(fd_);
}

uint64_t com_port_link::now_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

int com_port_link::read(uint8_t* buffer, size_t size) { return read_within(buffer, size, false); }

int com_port_link::read_reply(uint8_t* buffer, size_t size) { return read_within(buffer, size, true); }

int com_port_link::read_within(uint8_t* buffer, size_t size, bool stop_at_first_bytes) {
  if (size == 0) return 0;
  uint64_t start = now_ms();
  // Fixed at the start; arriving bytes do not extend it.
  uint64_t total_deadline =
      start + PORT_READ_TOTAL_MULTIPLIER_MS * static_cast<uint64_t>(size) + PORT_READ_TOTAL_CONSTANT_MS;
  size_t got = 0;
  while (got < size) {
    uint64_t now = now_ms();
    uint64_t deadline = total_deadline;
    if (got > 0) {
      // Once bytes came, a gap ends the read: 50 ms for the port's reads,
      // none for a reply read, which takes only what is already waiting.
      uint64_t gap_deadline = now + (stop_at_first_bytes ? 0 : PORT_READ_INTERVAL_MS);
      if (gap_deadline < deadline) deadline = gap_deadline;
    }
    int ready = wait_ready(fd_, POLLIN, deadline, now);
    if (ready == 0) break;
    // Bytes already received are returned first.
    if (ready < 0) return got > 0 ? static_cast<int>(got) : failed_read();
    ssize_t n = ::read(fd_, buffer + got, size - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n == 0) errno = EIO;  // end of file on a terminal: hung up
    return got > 0 ? static_cast<int>(got) : failed_read();
  }
  return static_cast<int>(got);
}

int com_port_link::failed_read() {
  // Relies on errno still being that of the failed call.
  if (errno == EIO || errno == ENXIO || errno == ENODEV || errno == EBADF) line_lost_ = true;
  return -1;
}

// Returns true only when everything was written; after false, part of the data may have gone out.
bool com_port_link::write(const uint8_t* data, size_t length) {
  uint64_t deadline =
      now_ms() + PORT_WRITE_TOTAL_MULTIPLIER_MS * static_cast<uint64_t>(length) + PORT_WRITE_TOTAL_CONSTANT_MS;
  size_t sent = 0;
  while (sent < length) {
    ssize_t n = ::write(fd_, data + sent, length - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    if (wait_ready(fd_, POLLOUT, deadline, now_ms()) != 1) return false;
  }
  return true;
}
