// Data-mode throughput of the virtual module: host bytes on its pty relayed
// to a TCP peer, and TCP bytes relayed to the pty, beside socat relaying
// between a pty of the same kind and TCP, measured in the same run, with
// the SHA-256 of every transfer checked. Then the serial side paced at
// 1843200 baud, which the relay must keep up with.
// Each direction runs in rounds taken in turn with socat, so that a busy
// spell of a shared machine falls on both alike; the median round counts.
// On a virtual machine one round's ratio ranges from about half to one and a
// half as threads land on shared or separate processors, so the median is
// taken over many short rounds and the spread is shown beside it.
// Serial to TCP, the module sends its buffer at every 1461st byte and holds
// the rest of a transfer for the nagle time (100 ms by default), a wait the
// protocol sets and no relay speed can shorten: both relays are timed to the
// last full buffer's bytes, and the rest's wait is shown apart.
// Goals: no byte lost; serial to TCP at least 0.8x socat, TCP to serial at
// least 1.0x; the paced line rate held.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/module_harness.h"
#include "tests/harness/peer.h"
#include "tests/harness/socat_pair.h"
#include "tests/harness/test_data.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kTransferBytes = 8u << 20;
constexpr int kRounds = 15;
constexpr double kPacedBaud = 1843200;
constexpr double kPacedSeconds = 3;
constexpr auto kDeadline = std::chrono::seconds(120);
// The module's data-mode send point: a buffer goes out at its 1461st byte.
constexpr size_t kSendPoint = 1461;

// Writes data at bytes_per_second (0: as fast as it goes).
bool WritePaced(int fd, const std::string& data, double bytes_per_second) {
  const auto start = Clock::now();
  constexpr size_t kSlice = 1024;
  for (size_t done = 0; done < data.size(); done += kSlice) {
    const size_t length = std::min(kSlice, data.size() - done);
    if (bytes_per_second > 0) {
      std::this_thread::sleep_until(start + std::chrono::duration<double>(done / bytes_per_second));
    }
    if (!WriteAll(fd, data.data() + done, length)) return false;
  }
  return true;
}

// Reads count bytes; *timed_at, when given, is when the first timed bytes
// had all arrived.
std::string ReadCount(int fd, size_t count, size_t timed = 0, Clock::time_point* timed_at = nullptr) {
  std::string got;
  got.reserve(count);
  char buffer[65536];
  const auto deadline = Clock::now() + kDeadline;
  while (got.size() < count && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
    if (timed_at != nullptr && got.size() >= timed && n > 0 && got.size() - static_cast<size_t>(n) < timed) {
      *timed_at = Clock::now();
    }
  }
  return got;
}

struct Transfer {
  bool whole = false;
  size_t timed_bytes = 0;
  double seconds = 0;       // until the timed bytes were in
  double rest_seconds = 0;  // from then until the last byte
  double bytes_per_second() const { return seconds > 0 ? timed_bytes / seconds : 0; }
};

// One direction: data written into from (at pace bytes a second, 0: as
// fast as it goes), read out of to; the rate counts the first timed bytes
// (all of them when 0).
Transfer Relay(int from, int to, const std::string& data, size_t timed, double pace = 0) {
  Transfer result;
  result.timed_bytes = timed > 0 ? timed : data.size();
  std::string received;
  Clock::time_point timed_at{};
  const auto start = Clock::now();
  std::thread reader([&] { received = ReadCount(to, data.size(), result.timed_bytes, &timed_at); });
  WritePaced(from, data, pace);
  reader.join();
  const auto end = Clock::now();
  if (timed_at == Clock::time_point{}) timed_at = end;
  result.seconds = std::chrono::duration<double>(timed_at - start).count();
  result.rest_seconds = std::chrono::duration<double>(end - timed_at).count();
  result.whole = received.size() == data.size() && Sha256(received) == Sha256(data);
  return result;
}

bool Command(ModuleHarness& module, const std::string& line, const std::string& until) {
  return module.send(line + "\r") && module.read_until(until, 10s);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// kRounds of the module's relay and socat's in turn; true when every
// transfer arrived whole.
// timed: the bytes the rates count (0: all); the module's wait for the rest
// is shown when they are fewer.
bool CompareRelays(const char* direction, int module_from, int module_to, int socat_from, int socat_to,
                   const std::string& data, double goal, size_t timed = 0) {
  std::vector<double> module_rates, socat_rates, ratios, rest_ms;
  bool whole = true;
  for (int round = 0; round < kRounds; ++round) {
    const Transfer module = Relay(module_from, module_to, data, timed);
    const Transfer socat = Relay(socat_from, socat_to, data, timed);
    whole = whole && module.whole && socat.whole;
    module_rates.push_back(module.bytes_per_second() / 1e6);
    socat_rates.push_back(socat.bytes_per_second() / 1e6);
    ratios.push_back(socat.bytes_per_second() > 0 ? module.bytes_per_second() / socat.bytes_per_second() : 0);
    rest_ms.push_back(module.rest_seconds * 1e3);
  }
  const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf("  %-16s ravio800-fw %8.2f MB/s   socat %8.2f MB/s   %s   ratio %5.2f (goal >= %.1f; rounds %.2f-%.2f)\n",
              direction, Median(module_rates), Median(socat_rates), whole ? "sha ok" : "LOST", Median(ratios), goal,
              *lowest, *highest);
  if (timed > 0 && timed < data.size()) {
    std::printf("  %-16s the last %zu bytes followed %.0f ms later (the nagle time)\n", "", data.size() - timed,
                Median(rest_ms));
  }
  return whole;
}

}  // namespace

int main() {
  const TestNetwork network;
  ModuleHarness module({.air = network.air(), .control = true});
  if (!module.start() || !module.send("\r") || !module.read_until("[OK]\r\n") || !module.wait_for_start(2) ||
      !module.read_until("[Ravio800 Ready]\r\n") || !Command(module, std::string("AT+WSET=0,") + kSsid, "[OK]\r\n") ||
      !Command(module, std::string("AT+WSEC=0,WPA2,") + kPassphrase, "[OK]\r\n") ||
      !Command(module, "AT+WJOIN", "[Link-Up Event]\r\n") || !module.read_until("[OK]\r\n")) {
    std::fprintf(stderr, "the module did not join: %s\n", module.stderr_text().c_str());
    return 1;
  }
  const std::string peer_host = network.host(2);
  const uint16_t port = FreePort(peer_host);
  const int listener = TcpListen(peer_host, port);
  // CONNECT may come before or after the command's result.
  std::string opened;
  if (listener < 0 || !module.send("AT+SCON=O,TCN,192.168.12.2," + std::to_string(port) + ",,1\r") ||
      !module.read_until("[CONNECT 0]\r\n", 10s, &opened) ||
      (opened.find("[OK]\r\n") == std::string::npos && !module.read_until("[OK]\r\n"))) {
    std::fprintf(stderr, "the data-mode socket did not open\n");
    return 1;
  }
  const int module_peer = TcpAcceptWithin(listener, 10000);
  if (module_peer < 0) {
    std::fprintf(stderr, "the module did not connect\n");
    return 1;
  }
  module.expect_nothing_more(300ms);

  // The same relay by socat: a pty joined to a TCP connection.
  const std::string dir = make_temp_dir("ravio-bench-datamode");
  const std::string pty_path = dir + "/relay";
  Peer socat(
      {"socat", "-b", "65536", "pty,raw,echo=0,link=" + pty_path, "TCP:" + peer_host + ":" + std::to_string(port)});
  const int socat_peer = TcpAcceptWithin(listener, 10000);
  int socat_fd = -1;
  for (auto end = Clock::now() + std::chrono::seconds(10); socat_fd < 0 && Clock::now() < end;) {
    socat_fd = open_raw_terminal(pty_path);
    if (socat_fd < 0) usleep(10000);
  }
  if (socat_peer < 0 || socat_fd < 0) {
    std::fprintf(stderr, "the socat relay did not start: %s\n", socat.stderr_text().c_str());
    return 1;
  }

  const std::string up = RandomBytes(kTransferBytes, 1);
  const std::string down = RandomBytes(kTransferBytes, 2);
  std::printf("Data-mode throughput, %zu MB a round, median of %d rounds each way\n", kTransferBytes >> 20, kRounds);
  const bool up_whole = CompareRelays("serial to TCP", module.host_fd(), module_peer, socat_fd, socat_peer, up, 0.8,
                                      up.size() - up.size() % kSendPoint);
  const bool down_whole =
      CompareRelays("TCP to serial", module_peer, module.host_fd(), socat_peer, socat_fd, down, 1.0);

  // Paced as a UART at 1843200 baud (ten bits a byte).
  const double line_rate = kPacedBaud / 10;
  const std::string paced = RandomBytes(static_cast<size_t>(line_rate * kPacedSeconds), 3);
  const Transfer paced_run = Relay(module.host_fd(), module_peer, paced, 0, line_rate);
  const double held = paced.size() / (paced_run.seconds + paced_run.rest_seconds) / line_rate;
  const bool paced_whole = paced_run.whole;
  std::printf("  paced %.0f baud  %s, %.1f%% of the line rate held (goal: >= 95%%, the nagle time included)\n",
              kPacedBaud, paced_whole ? "sha ok" : "LOST", held * 100);

  close(socat_fd);
  close(socat_peer);
  close(module_peer);
  close(listener);
  remove_tree(dir);
  return up_whole && down_whole && paced_whole ? 0 : 1;
}
