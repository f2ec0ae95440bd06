/*
 * Formats leveled messages into static buffers and passes the text to the host writer, or to a
 * sink that takes its place. The level check reads the record's byte through a registered pointer
 * before the lock is taken; formatting and output then run under one mutex, because the buffers
 * are shared between threads. Until a level source is set the leveled prints produce nothing, and
 * text for the host is dropped while no writer is set.
 */
#include "firmware/base/messages.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// A static object, so it exists before any thread can print.
std::recursive_mutex& print_mutex() {
  // Recursive because PrintAtLevel holds it while PrintFormatted takes it again.
  static std::recursive_mutex mutex;
  return mutex;
}

char print_buffer[PRINT_BUFFER_SIZE];
char air_debug_buffer[AIR_DEBUG_BUFFER_SIZE];

std::atomic<print_writer> host_writer{nullptr};
std::atomic<const uint8_t*> level_source{nullptr};
std::atomic<print_sink> sink{nullptr};

// Every printing thread asks while "+MMSG=" may change the level.
bool LevelReached(uint8_t level) {
  const uint8_t* const source = level_source.load();
  if (source == nullptr) return false;
  // The cast only serves atomic_ref, which needs a non-const type here; the byte is just read.
  return std::atomic_ref<uint8_t>(*const_cast<uint8_t*>(source)).load(std::memory_order_relaxed) >= level;
}

void WriteToHost(const char* text, int count) {
  const print_writer writer = host_writer.load();
  // The count test also keeps FormatClamped's -1 from becoming a huge unsigned length.
  if (writer != nullptr && count > 0) writer(text, static_cast<uint32_t>(count));
}

// Formats into buffer, never past it: the count returned is what the buffer
// holds, or -1 when formatting failed.
RAVIO_PRINTF(3, 0) int FormatClamped(char* buffer, size_t size, const char* format, va_list args) {
  const int wanted = std::vsnprintf(buffer, size, format, args);
  if (wanted < 0) return -1;
  // vsnprintf returns the length the whole text needs, so 300 characters for a 256-byte buffer are
  // reported as 255.
  return wanted < static_cast<int>(size) ? wanted : static_cast<int>(size) - 1;
}

RAVIO_PRINTF(2, 0) int PrintAtLevel(uint8_t level, const char* format, va_list args) {
  if (!LevelReached(level)) return 0;
  std::lock_guard<std::recursive_mutex> hold(print_mutex());
  return PrintFormatted(format, args);
}

}  // namespace

void PrintLock() { print_mutex().lock(); }
void PrintUnlock() { print_mutex().unlock(); }

void SetPrintHostWriter(print_writer writer) { host_writer.store(writer); }
void SetPrintLevelSource(const uint8_t* message_level) { level_source.store(message_level); }

void SetPrintSink(print_sink new_sink) {
  // Waits for a print in progress, which thus finishes with the old sink.
  std::lock_guard<std::recursive_mutex> hold(print_mutex());
  sink.store(new_sink);
}

bool PrintSinkSet() { return sink.load() != nullptr; }

int PrintFormatted(const char* format, va_list args) {
  std::lock_guard<std::recursive_mutex> hold(print_mutex());
  const int count = FormatClamped(print_buffer, sizeof print_buffer, format, args);
  if (count < 0) return -1;
  const print_sink current = sink.load();
  if (current == nullptr) {
    WriteToHost(print_buffer, count);
  } else {
    current(print_buffer, count);
  }
  return count;
}

int PrintReply(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = PrintAtLevel(LEVEL_REPLY, format, args);
  va_end(args);
  return count;
}

int PrintInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = PrintAtLevel(LEVEL_INFO, format, args);
  va_end(args);
  return count;
}

int PrintDebug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = PrintAtLevel(LEVEL_DEBUG, format, args);
  va_end(args);
  return count;
}

void PrintError(const char* format, ...) {
  if (!LevelReached(LEVEL_DEBUG)) return;
  std::lock_guard<std::recursive_mutex> hold(print_mutex());
  va_list args;
  va_start(args, format);
  PrintFormatted(format, args);
  va_end(args);
  // Printed separately, so the line end survives a cut message; the outer lock keeps other
  // threads' prints from coming between.
  PrintReply("\r\n");
}

void PrintAirDebug(const char* format, ...) {
  if (!LevelReached(LEVEL_DEBUG)) return;
  std::lock_guard<std::recursive_mutex> hold(print_mutex());
  va_list args;
  va_start(args, format);
  const int count = FormatClamped(air_debug_buffer, sizeof air_debug_buffer, format, args);
  va_end(args);
  WriteToHost(air_debug_buffer, count);
}
