// Everything the firmware prints goes through here: leveled prints under the
// one print lock, to the host or, while a sink is set, into the sink.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#define RAVIO_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

// Message levels a print needs (message_level of the record must reach it).
constexpr uint8_t LEVEL_REPLY = 1;
constexpr uint8_t LEVEL_INFO = 2;
constexpr uint8_t LEVEL_DEBUG = 3;

constexpr size_t PRINT_BUFFER_SIZE = 256;      // at most 255 characters per print
constexpr size_t AIR_DEBUG_BUFFER_SIZE = 100;  // at most 99 characters per air debug print

// Formats into the print buffer (cut at 255 characters) and writes to the
// host, or hands it to the sink while one is set. Characters written, or -1
// when formatting failed. Callers hold the print lock.
int PrintFormatted(const char* format, va_list args) RAVIO_PRINTF(1, 0);

// Print when message_level is at least 1, 2, 3 and 3. Outside text goes in as
// an argument ("%s"), never as the format.
int PrintReply(const char* format, ...) RAVIO_PRINTF(1, 2);
int PrintInfo(const char* format, ...) RAVIO_PRINTF(1, 2);
int PrintDebug(const char* format, ...) RAVIO_PRINTF(1, 2);
// Followed by "\r\n".
void PrintError(const char* format, ...) RAVIO_PRINTF(1, 2);
// Level 3, straight to the host even while a sink is set.
void PrintAirDebug(const char* format, ...) RAVIO_PRINTF(1, 2);

// The one lock of all printing; its owner may take it again. It exists from
// the first call on, so prints made during start-up are serialised too.
void PrintLock();
void PrintUnlock();
struct print_guard {
  print_guard() { PrintLock(); }
  ~print_guard() { PrintUnlock(); }
  print_guard(const print_guard&) = delete;
  print_guard& operator=(const print_guard&) = delete;
};

// Where printed text goes. The host writer is set by the host link, the
// level by the record's owner; both from the first print on.
using print_writer = void (*)(const void* text, uint32_t count);
void SetPrintHostWriter(print_writer writer);
void SetPrintLevelSource(const uint8_t* message_level);

// While set, every thread's PrintFormatted output goes into the sink instead
// of to the host (the air command's capture). Set and cleared under the print
// lock.
using print_sink = void (*)(const char* text, int count);
void SetPrintSink(print_sink sink);
bool PrintSinkSet();
