/*
 * Bounds, trims and parses the fixed-size text buffers of script calls, and sleeps in slices that
 * watch the stop flag. TrimCopy chains the helpers: a null input becomes an empty view, is
 * trimmed, then passes through the bounded write.
 */
#include "tool/core/script/script_text.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "tool/core/script/script_engine.h"

void WriteScriptText(char* out, std::string_view text) {
  if (out == nullptr) return;
  size_t n = text.size() < kMaxScriptText ? text.size() : kMaxScriptText;
  // The source may lie inside out, as when TrimCopy gets one buffer for both, so the move must
  // tolerate overlap.
  if (n > 0) std::memmove(out, text.data(), n);
  out[n] = '\0';
}

std::string_view TrimBlanks(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

void TrimCopy(char* out, const char* in) { WriteScriptText(out, TrimBlanks(ArgText(in))); }

int32_t LeadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Stops long digit runs before int64 overflows; the value is already beyond both 32-bit
    // limits, so the clamps below settle the result.
    if (value > INT64_C(1) << 32) break;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

void ScriptSleep(int32_t ms) {
  // Sliced so that a stop request ends a long wait promptly.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
  while (!g_bStopScript.load()) {
    auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
  }
}
