// An SPI master for the module's --spi endpoint, written from the wire table
// of docs/spi-link.md: one answer byte per byte written, 0xF0 idle, 0xF1
// followed by a code (0x00 data 0xF0, 0x01 data 0xF1, 0x02 echo request,
// 0x03 resume, 0x04 stop), and the attention level as '1'/'0' bytes on
// PATH.attention.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

using namespace std::chrono_literals;

class SpiMaster {
 public:
  SpiMaster() = default;
  SpiMaster(const SpiMaster&) = delete;
  SpiMaster& operator=(const SpiMaster&) = delete;
  ~SpiMaster();

  // Connects to path and path.attention, retrying until the deadline.
  ::testing::AssertionResult connect(const std::string& path, std::chrono::milliseconds deadline = 10s);
  void disconnect();

  // Raw transfers: writes mosi and returns exactly one answer per byte
  // (fewer only when the deadline passed or the link closed). The answers
  // are also decoded into the received data.
  std::string transfer(std::string_view mosi, std::chrono::milliseconds deadline = 5s);

  // Sends data stuffed, at most `window` transfers in flight, and holds
  // back while the module asks it to stop.
  ::testing::AssertionResult send(std::string_view data, std::chrono::milliseconds deadline = 10s, size_t window = 32);
  // Clocks while the attention line asks for it until text has come; what
  // came up to and including it is taken (into *received when given).
  ::testing::AssertionResult read_until(std::string_view text, std::chrono::milliseconds deadline = 5s,
                                        std::string* received = nullptr);
  // The next data from the module must be exactly text.
  ::testing::AssertionResult expect(std::string_view text, std::chrono::milliseconds deadline = 5s);
  // Data received and not yet taken.
  const std::string& pending() const { return pending_; }
  void clear_pending() { pending_.clear(); }

  // The last attention level heard, after taking every notice waiting now.
  bool attention();
  // Waits until the attention socket reports level; false at the deadline.
  bool wait_attention(bool level, std::chrono::milliseconds deadline);

  // The module's flow notices seen so far, and whether it wants us stopped.
  int stops_seen() const { return stops_seen_; }
  int resumes_seen() const { return resumes_seen_; }
  bool module_wants_stop() const { return module_stopped_; }

  // 0xF0 and 0xF1 as escapes; other bytes as they are.
  static std::string Stuff(std::string_view data);

 private:
  void decode(uint8_t byte);
  // Clocks idle bytes in bursts until two idle answers end a burst.
  bool clock_until_idle(std::chrono::steady_clock::time_point end);
  bool read_attention(int timeout_ms);

  int link_fd_ = -1;
  int attention_fd_ = -1;
  bool attention_ = false;
  bool escape_ = false;
  bool module_stopped_ = false;
  int stops_seen_ = 0;
  int resumes_seen_ = 0;
  std::string pending_;
};

std::string HexBytes(std::string_view bytes);
// A stream connection to the local socket at path; -1 when refused.
int ConnectUnixSocket(const std::string& path);
