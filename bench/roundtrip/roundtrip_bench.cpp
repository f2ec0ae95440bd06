// Round trip of "AT\r" to "[OK]\r\n" through the virtual module on its pty,
// printed beside the round trip of "AT\r" through a socat echo on a pty of
// the same kind, measured in the same run. Goal: p99 within 3x of the echo.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/harness/module_harness.h"
#include "tests/harness/socat_pair.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLines = 1000;
constexpr auto kReplyDeadline = std::chrono::seconds(5);

struct Percentiles {
  double p50_us;
  double p99_us;
};

Percentiles percentiles(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
  return {at(0.50), at(0.99)};
}

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 1000) <= 0) return false;
  }
  return true;
}

// Reads until the received text ends with reply; false on time-out.
bool read_reply(int fd, const std::string& reply) {
  std::string got;
  const auto deadline = Clock::now() + kReplyDeadline;
  char buffer[256];
  while (got.size() < reply.size() || got.compare(got.size() - reply.size(), reply.size(), reply) != 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

bool measure(int fd, const std::string& request, const std::string& reply, std::vector<double>* out) {
  for (int i = 0; i < kLines; ++i) {
    const auto start = Clock::now();
    if (!write_all(fd, request) || !read_reply(fd, reply)) return false;
    out->push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return true;
}

}  // namespace

int main() {
  // The module: a fresh store picks the UART on its first byte and restarts.
  ModuleHarness module;
  if (!module.start() || !module.send("\r") || !module.read_until("[OK]\r\n") || !module.wait_for_start(2)) {
    std::fprintf(stderr, "the module did not start: %s\n", module.stderr_text().c_str());
    return 1;
  }
  module.expect_nothing_more(500ms);
  std::vector<double> module_us;
  if (!measure(module.host_fd(), "AT\r", "[OK]\r\n", &module_us)) {
    std::fprintf(stderr, "the module stopped answering\n");
    return 1;
  }

  // The echo: socat joins a pty to cat.
  const std::string dir = make_temp_dir("ravio-bench-echo");
  const std::string echo_path = dir + "/echo";
  ChildProcess socat;
  std::string error;
  if (!socat.spawn({{"/usr/bin/socat", "pty,raw,echo=0,link=" + echo_path, "system:cat"}}, &error)) {
    std::fprintf(stderr, "socat: %s\n", error.c_str());
    return 1;
  }
  int echo_fd = -1;
  for (auto deadline = Clock::now() + std::chrono::seconds(10); echo_fd < 0 && Clock::now() < deadline;) {
    echo_fd = open_raw_terminal(echo_path);
    if (echo_fd < 0) usleep(10000);
  }
  std::vector<double> echo_us;
  const bool echo_ok = echo_fd >= 0 && measure(echo_fd, "AT\r", "AT\r", &echo_us);
  if (echo_fd >= 0) close(echo_fd);
  socat.stop();
  remove_tree(dir);
  if (!echo_ok) {
    std::fprintf(stderr, "the socat echo did not answer\n");
    return 1;
  }

  const Percentiles m = percentiles(module_us), e = percentiles(echo_us);
  std::printf("AT round trip over a pty, %d lines\n", kLines);
  std::printf("  %-14s p50 %8.1f us   p99 %8.1f us\n", "ravio800-fw", m.p50_us, m.p99_us);
  std::printf("  %-14s p50 %8.1f us   p99 %8.1f us\n", "socat echo", e.p50_us, e.p99_us);
  std::printf("  ratio          p50 %8.2f      p99 %8.2f   (goal: p99 ratio <= 3)\n", m.p50_us / e.p50_us,
              m.p99_us / e.p99_us);
  return 0;
}
