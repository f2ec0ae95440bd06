// Round trip of one command line over the air command (UDP, a peer on the
// module's subnet) against the same line typed on the module's pty, measured
// in the same run. An air command runs when the main loop pauses for 100 ms
// without a host byte, so up to that pause comes on top of the line's own
// work; packets are sent after a short pause, as a peer that is not
// streaming sends them. Goal: air p99 <= 2 x pty p99 + 100 ms.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/air_command/air_command_peer.h"
#include "tests/harness/module_harness.h"
#include "tests/harness/peer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPtyLines = 1000;
constexpr int kAirLines = 200;
constexpr double kMainLoopPauseUs = 100000;
constexpr char kLine[] = "AT+MMSG=?";
constexpr char kAnswer[] = "2\r\n[OK]\r\n";

struct Percentiles {
  double p50_us;
  double p99_us;
};

Percentiles percentiles(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
  return {at(0.50), at(0.99)};
}

double ElapsedUs(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

bool MeasurePty(ModuleHarness& module, std::vector<double>* out) {
  const std::string echo_and_answer = std::string(kLine) + "\r\n" + kAnswer;
  for (int i = 0; i < kPtyLines; ++i) {
    const auto start = Clock::now();
    if (!module.send(std::string(kLine) + "\r") || !module.expect(echo_and_answer)) return false;
    out->push_back(ElapsedUs(start));
  }
  return true;
}

// Each packet follows a pause of a few ms, longer than the main loop's 1 ms
// look for a further event: back to back, packets would be run at once
// while the loop works off the queue, and the pause it needs would not show.
bool MeasureAir(air_test::AirPeer& peer, std::vector<double>* out) {
  const std::string packet = air_test::AirPacket(std::string(kLine) + "\r");
  for (int i = 0; i < kAirLines; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + i % 17));
    const auto start = Clock::now();
    if (!peer.Send(packet) || peer.ReceiveDatagram(std::chrono::seconds(15)).value_or("") != kAnswer) return false;
    out->push_back(ElapsedUs(start));
  }
  return true;
}

bool Step(ModuleHarness& module, const std::string& line, const std::string& until) {
  return module.send(line + "\r") && module.read_until(until, std::chrono::seconds(15));
}

}  // namespace

int main() {
  TestNetwork network;
  ModuleHarness module({.air = network.air()});
  if (!module.start_on_uart() || !Step(module, std::string("AT+WSET=0,") + kSsid, "[OK]\r\n") ||
      !Step(module, std::string("AT+WSEC=0,WPA2,") + kPassphrase, "[OK]\r\n") ||
      !Step(module, "AT+WJOIN", "[OK]\r\n")) {
    std::fprintf(stderr, "the module did not join: %s\n", module.stderr_text().c_str());
    return 1;
  }
  const std::string module_host = network.host(101);
  const uint16_t port = FreePort(module_host);
  if (!Step(module, "AT+MAIRCMD=O,U," + std::to_string(port), "[OK]\r\n") || !WaitUdpBound(module_host, port)) {
    std::fprintf(stderr, "the air command daemon did not start\n");
    return 1;
  }
  module.expect_nothing_more(500ms);

  std::vector<double> pty_us;
  if (!MeasurePty(module, &pty_us)) {
    std::fprintf(stderr, "the module stopped answering on its pty\n");
    return 1;
  }
  air_test::AirPeer peer(SOCK_DGRAM, network.host(3));
  std::vector<double> air_us;
  if (!peer.ok() || !peer.Connect(module_host, port) || !MeasureAir(peer, &air_us)) {
    std::fprintf(stderr, "the air command stopped answering\n");
    return 1;
  }

  const Percentiles pty = percentiles(pty_us), air = percentiles(air_us);
  const double goal_us = 2 * pty.p99_us + kMainLoopPauseUs;
  std::printf("%s round trip: pty %d lines, air command (UDP) %d lines\n", kLine, kPtyLines, kAirLines);
  std::printf("  %-16s p50 %9.1f us   p99 %9.1f us\n", "pty", pty.p50_us, pty.p99_us);
  std::printf("  %-16s p50 %9.1f us   p99 %9.1f us\n", "air command", air.p50_us, air.p99_us);
  std::printf("  goal: air p99 <= 2 x pty p99 + 100 ms main-loop pause = %.1f us: %s\n", goal_us,
              air.p99_us <= goal_us ? "met" : "NOT met");
  return 0;
}
