// The shell's output text while a child floods it: 64 MiB in the 255-byte
// pieces the output thread reads, through the collecting write, beside the
// same pieces appended to a plain string (the least any keeping can cost),
// measured in the same run. Goal: within 4x of the plain append, whatever
// the flood's length (keeping the newest 1 MiB costs per byte, not per piece).
#include <chrono>
#include <cstdio>
#include <string>

#include "tool/core/functions/redirector.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kFlood = 64u << 20;
constexpr size_t kPiece = 255;

template <typename Take>
double seconds_for(Take take) {
  char piece[kPiece + 1];
  for (size_t i = 0; i < kPiece; ++i) piece[i] = (i % 2) ? '\n' : 'y';
  piece[kPiece] = '\0';
  const auto began = Clock::now();
  for (size_t done = 0; done < kFlood; done += kPiece) take(piece);
  return std::chrono::duration<double>(Clock::now() - began).count();
}

}  // namespace

int main() {
  std::string plain;
  const double plain_s = seconds_for([&](const char* piece) {
    plain += piece;
    if (plain.size() > 2 * CDemoRedirector::kMaxOutputText)
      plain.erase(0, plain.size() - CDemoRedirector::kMaxOutputText);
  });
  CDemoRedirector shell;
  shell.SetOutputEnabled(true);
  const double kept_s = seconds_for([&](const char* piece) { shell.WriteStdOut(piece); });
  const bool kept_newest = shell.OutputText().size() == CDemoRedirector::kMaxOutputText;
  std::printf("shell output, %zu MiB in %zu-byte pieces: kept %.1f MB/s, plain append %.1f MB/s, ratio %.2fx%s\n",
              kFlood >> 20, kPiece, kFlood / kept_s / 1e6, kFlood / plain_s / 1e6, kept_s / plain_s,
              kept_newest ? "" : " (kept text has the wrong size)");
  return kept_newest && kept_s / plain_s <= 4.0 ? 0 : 1;
}
