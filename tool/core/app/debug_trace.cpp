/*
 * Formats each diagnostic on the caller's stack, then passes it under one lock to the installed
 * receiver or, without one, optionally to stderr.
 */
#include "tool/core/app/debug_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_traceLock;
std::function<void(const std::string&)> g_traceSink;

}  // namespace

void DebugTrace(const char* format, ...) {
  char text[kDebugTraceMax + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);

  std::lock_guard<std::mutex> hold(g_traceLock);
  if (g_traceSink) {
    g_traceSink(text);
    return;
  }
  // Read once, at the first trace that finds no receiver; later changes to the environment have no
  // effect.
  static const bool to_stderr = std::getenv("QUORVEX_TRACE") != nullptr;
  if (to_stderr) {
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
  }
}

void SetDebugTraceSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> hold(g_traceLock);
  g_traceSink = std::move(sink);
}
