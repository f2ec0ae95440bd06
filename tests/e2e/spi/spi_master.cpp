/*
 * Plays the master's side of the SPI link over two Unix sockets: one carries the clocked bytes,
 * the other, at the same path plus ".attention", the level of the attention line. Bytes in both
 * directions pass through transfer, which hands each answer to decode; that gathers data in
 * pending_ and notes the module's stop and resume. send escapes its data and holds back while the
 * module is stopped. read_until and expect take text from the front of pending_, clocking idle
 * bytes for more only while attention is up. connect has to succeed before any of them.
 */
#include "tests/e2e/spi/spi_master.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kIdle = 0xF0;
constexpr uint8_t kEscape = 0xF1;
constexpr size_t kIdleBurst = 8;

// Clamped at 0 because poll takes a negative timeout as "wait for ever".
int MsLeft(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// The caller owns the returned descriptor; -1 stands for every failure. A path that would leave no
// room for the terminating null is refused, since snprintf would cut it short and name another
// socket.
int ConnectUnixSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

std::string HexBytes(std::string_view bytes) {
  std::string text;
  char one[4];
  // Unsigned, so that 0xF0 prints as "F0 " and is not sign-extended first; with the null that
  // fills the four chars.
  for (unsigned char byte : bytes) {
    std::snprintf(one, sizeof one, "%02X ", byte);
    text += one;
  }
  return text;
}

SpiMaster::~SpiMaster() { disconnect(); }

void SpiMaster::disconnect() {
  if (link_fd_ >= 0) close(link_fd_);
  if (attention_fd_ >= 0) close(attention_fd_);
  // Back to -1, so that a second call or the destructor closes nothing twice.
  link_fd_ = attention_fd_ = -1;
}

::testing::AssertionResult SpiMaster::connect(const std::string& path, std::chrono::milliseconds deadline) {
  disconnect();
  const auto end = Clock::now() + deadline;
  // Each socket is retried on its own every 20 ms, and one that is already connected is kept.
  while (link_fd_ < 0 || attention_fd_ < 0) {
    if (link_fd_ < 0) link_fd_ = ConnectUnixSocket(path);
    if (attention_fd_ < 0) attention_fd_ = ConnectUnixSocket(path + ".attention");
    if (link_fd_ >= 0 && attention_fd_ >= 0) break;
    if (Clock::now() >= end) return ::testing::AssertionFailure() << "cannot connect to " << path;
    std::this_thread::sleep_for(20ms);
  }
  // The first notice is the level at connection.
  if (!read_attention(MsLeft(end))) return ::testing::AssertionFailure() << "no attention level on connection";
  return ::testing::AssertionSuccess();
}

// The two bytes with a meaning on the wire travel as pairs: 41 F0 F1 becomes 41 F1 00 F1 01.
std::string SpiMaster::Stuff(std::string_view data) {
  std::string out;
  for (char c : data) {
    const uint8_t byte = static_cast<uint8_t>(c);
    if (byte == kIdle || byte == kEscape) {
      out += static_cast<char>(kEscape);
      out += static_cast<char>(byte == kIdle ? 0x00 : 0x01);
    } else {
      out += c;
    }
  }
  return out;
}

void SpiMaster::decode(uint8_t byte) {
  // Idle leaves escape_ as it is, so F1 F0 00 still decodes to one F0 data byte.
  if (byte == kIdle) return;
  if (byte == kEscape) {
    escape_ = true;
    return;
  }
  if (!escape_) {
    pending_ += static_cast<char>(byte);
    return;
  }
  escape_ = false;
  switch (byte) {
    case 0x00: pending_ += static_cast<char>(kIdle); break;
    case 0x01: pending_ += static_cast<char>(kEscape); break;
    case 0x03:
      module_stopped_ = false;
      ++resumes_seen_;
      break;
    case 0x04:
      module_stopped_ = true;
      ++stops_seen_;
      break;
    default: break;
  }
}

// One answer byte is due for each byte sent, so a result shorter than mosi means a time-out or a
// closed link. What did arrive is decoded even then.
std::string SpiMaster::transfer(std::string_view mosi, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  size_t written = 0;
  std::string answers;
  char buffer[4096];
  while (answers.size() < mosi.size()) {
    // POLLOUT is asked for only while bytes remain; a writable socket would otherwise wake poll at
    // once, again and again.
    pollfd fd{link_fd_, static_cast<short>(POLLIN | (written < mosi.size() ? POLLOUT : 0)), 0};
    if (poll(&fd, 1, MsLeft(end)) <= 0) break;
    if ((fd.revents & POLLOUT) && written < mosi.size()) {
      ssize_t count = ::send(link_fd_, mosi.data() + written, mosi.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (count > 0) written += static_cast<size_t>(count);
      else if (count < 0 && errno != EAGAIN && errno != EINTR) break;
    }
    if (fd.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t count = recv(link_fd_, buffer, std::min(sizeof buffer, mosi.size() - answers.size()), MSG_DONTWAIT);
      if (count > 0) answers.append(buffer, static_cast<size_t>(count));
      else if (count == 0 || (errno != EAGAIN && errno != EINTR)) break;
    }
  }
  for (char c : answers) decode(static_cast<uint8_t>(c));
  return answers;
}

// Several notices may be waiting; the last one is the current level, so "101" leaves attention_
// true. On a time-out or a closed socket attention_ keeps its old value.
bool SpiMaster::read_attention(int timeout_ms) {
  pollfd fd{attention_fd_, POLLIN, 0};
  if (poll(&fd, 1, timeout_ms) <= 0) return false;
  char levels[64];
  ssize_t count = recv(attention_fd_, levels, sizeof levels, MSG_DONTWAIT);
  if (count <= 0) return false;
  attention_ = levels[count - 1] == '1';
  return true;
}

bool SpiMaster::attention() {
  // A zero timeout drains what has already come without waiting.
  while (read_attention(0)) {
  }
  return attention_;
}

bool SpiMaster::wait_attention(bool level, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  while (attention() != level) {
    if (Clock::now() >= end || !read_attention(MsLeft(end))) return attention_ == level;
  }
  return true;
}

// Clocks at least one burst, even past the deadline, and returns false only when a transfer falls
// short. Ten data bytes followed by idle take two bursts: eight data, then two data and six idle.
bool SpiMaster::clock_until_idle(Clock::time_point end) {
  for (;;) {
    const std::string answers = transfer(std::string(kIdleBurst, static_cast<char>(kIdle)), 5s);
    if (answers.size() < kIdleBurst) return false;
    if (static_cast<uint8_t>(answers[kIdleBurst - 1]) == kIdle &&
        static_cast<uint8_t>(answers[kIdleBurst - 2]) == kIdle)
      return true;
    if (Clock::now() >= end) return true;
  }
}

::testing::AssertionResult SpiMaster::send(std::string_view data, std::chrono::milliseconds deadline, size_t window) {
  const auto end = Clock::now() + deadline;
  const std::string stuffed = Stuff(data);
  size_t sent = 0;
  while (sent < stuffed.size()) {
    if (Clock::now() >= end)
      return ::testing::AssertionFailure() << "sent " << sent << " of " << stuffed.size() << " stuffed bytes";
    if (module_stopped_) {
      // Idle bytes only; the resume raises the attention line.
      if (!clock_until_idle(end)) return ::testing::AssertionFailure() << "the link closed while stopped";
      // The resume itself is read only from clocked answers, so the wait is cut at 200 ms and idle
      // bytes go out again even without a notice.
      if (module_stopped_) read_attention(std::min(MsLeft(end), 200));
      continue;
    }
    // A stop is noticed between chunks, so up to window stuffed bytes can still go out after the
    // module asked for it.
    const size_t chunk = std::min(window, stuffed.size() - sent);
    const std::string answers = transfer(std::string_view(stuffed).substr(sent, chunk), 5s);
    if (answers.size() < chunk) return ::testing::AssertionFailure() << "transfers went unanswered";
    sent += chunk;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SpiMaster::read_until(std::string_view text, std::chrono::milliseconds deadline,
                                                 std::string* received) {
  const auto end = Clock::now() + deadline;
  size_t found;
  while ((found = pending_.find(text)) == std::string::npos) {
    if (Clock::now() >= end) {
      return ::testing::AssertionFailure()
             << "\"" << HexBytes(text) << "\" did not come; received: " << HexBytes(pending_);
    }
    if (!attention()) {
      read_attention(std::min(MsLeft(end), 1000));
      continue;
    }
    if (!clock_until_idle(end)) return ::testing::AssertionFailure() << "the link closed";
  }
  // What came before the text is consumed with it and handed to received; later bytes stay for the
  // next call.
  const size_t taken = found + text.size();
  if (received != nullptr) *received = pending_.substr(0, taken);
  pending_.erase(0, taken);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SpiMaster::expect(std::string_view text, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  while (pending_.size() < text.size() && Clock::now() < end) {
    if (!attention()) {
      read_attention(std::min(MsLeft(end), 1000));
      continue;
    }
    if (!clock_until_idle(end)) break;
  }
  // The text must stand at the very front. On a mismatch pending_ is left untouched, and bytes
  // beyond a match are kept.
  if (pending_.compare(0, text.size(), text) != 0) {
    return ::testing::AssertionFailure() << "expected " << HexBytes(text) << "; received " << HexBytes(pending_);
  }
  pending_.erase(0, text.size());
  return ::testing::AssertionSuccess();
}
