// The tool's diagnostic channel. Every component writes its diagnostics here;
// by default nothing is shown (as a debugger output with no debugger attached)
// unless QUORVEX_TRACE is set, which copies each text to stderr.
#pragma once
#include <functional>
#include <string>

constexpr int kDebugTraceMax = 8191;

// printf-style; the text is cut to kDebugTraceMax characters.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the receiver of traced texts (null restores the default). The
// receiver is called under a lock, one whole text at a time.
void SetDebugTraceSink(std::function<void(const std::string&)> sink);
