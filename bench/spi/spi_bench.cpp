// Round trip of "AT\r" to its echo and "[OK]\r\n" through a module driven as
// SPI slave by a master on the --spi endpoint (waiting on the attention
// line, never polling), printed beside the same line through a module on its
// pty, measured in the same run. Goal: p99 within 1.3x of the pty.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/spi/spi_master.h"
#include "tests/harness/module_harness.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLines = 1000;
constexpr char kLine[] = "AT\r";
constexpr char kAnswer[] = "AT\r\n[OK]\r\n";

struct Percentiles {
  double p50_us;
  double p99_us;
};

Percentiles percentiles(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
  return {at(0.50), at(0.99)};
}

double time_us(const std::function<bool()>& round_trip, bool* ok) {
  const auto start = Clock::now();
  *ok = round_trip();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main() {
  // On the pty: a fresh store picks the UART on its first byte and restarts.
  ModuleHarness pty_module;
  if (!pty_module.start_on_uart()) {
    std::fprintf(stderr, "the pty module did not start: %s\n", pty_module.stderr_text().c_str());
    return 1;
  }
  pty_module.expect_nothing_more(500ms);

  // On SPI: the first SPI data byte picks SPI and restarts the module.
  ModuleHarness spi_module({.extra_args = {"--spi", "{dir}/spi"}});
  SpiMaster master;
  if (!spi_module.start() || !master.connect(spi_module.path_in_dir("spi")) || !master.send("\r") ||
      !master.read_until("[OK]\r\n") || !spi_module.wait_for_start(2) || !master.read_until(kBootBanner)) {
    std::fprintf(stderr, "the SPI module did not start: %s\n", spi_module.stderr_text().c_str());
    return 1;
  }

  // Turn about, so that a busy spell of the machine falls on both alike.
  std::vector<double> pty_us, spi_us;
  for (int i = 0; i < kLines; ++i) {
    bool ok = false;
    pty_us.push_back(time_us([&] { return pty_module.send(kLine) && pty_module.expect(kAnswer); }, &ok));
    if (!ok) {
      std::fprintf(stderr, "the pty module stopped answering\n");
      return 1;
    }
    spi_us.push_back(time_us([&] { return master.send(kLine) && master.expect(kAnswer); }, &ok));
    if (!ok) {
      std::fprintf(stderr, "the SPI module stopped answering\n");
      return 1;
    }
  }

  const Percentiles s = percentiles(spi_us), p = percentiles(pty_us);
  std::printf("AT round trip, %d lines each\n", kLines);
  std::printf("  %-14s p50 %8.1f us   p99 %8.1f us\n", "SPI endpoint", s.p50_us, s.p99_us);
  std::printf("  %-14s p50 %8.1f us   p99 %8.1f us\n", "pty endpoint", p.p50_us, p.p99_us);
  std::printf("  ratio          p50 %8.2f      p99 %8.2f   (goal: p99 ratio <= 1.3)\n", s.p50_us / p.p50_us,
              s.p99_us / p.p99_us);
  return 0;
}
