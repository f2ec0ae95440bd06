// Everything the firmware says to the host: leveled prints, the status
// printer for result and event codes, and the capture of output into an air
// command's reply.
#pragma once
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "firmware/serial/result_codes.h"

#define RAVIO_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

// Message levels a print needs (message_level of the record must reach it).
constexpr uint8_t LEVEL_REPLY = 1;
constexpr uint8_t LEVEL_INFO = 2;
constexpr uint8_t LEVEL_DEBUG = 3;

constexpr size_t PRINT_BUFFER_SIZE = 256;      // at most 255 characters per print
constexpr size_t AIR_DEBUG_BUFFER_SIZE = 100;  // at most 99 characters per air debug print

// Formats into the print buffer (cut at 255 characters) and writes to the
// host, or appends to the air reply while a capture runs. Characters written,
// or -1 when formatting failed. Callers hold the print lock.
int PrintFormatted(const char* format, va_list args) RAVIO_PRINTF(1, 0);

// Print when message_level is at least 1, 2, 3 and 3. Outside text goes in as
// an argument ("%s"), never as the format.
int PrintReply(const char* format, ...) RAVIO_PRINTF(1, 2);
int PrintInfo(const char* format, ...) RAVIO_PRINTF(1, 2);
int PrintDebug(const char* format, ...) RAVIO_PRINTF(1, 2);
// Followed by "\r\n".
void PrintError(const char* format, ...) RAVIO_PRINTF(1, 2);
// Level 3, straight to the host even while a capture runs.
void PrintAirDebug(const char* format, ...) RAVIO_PRINTF(1, 2);

// The one lock of all printing; its owner may take it again. It exists from
// the first call on, so prints made during start-up are serialised too.
void PrintLock();
void PrintUnlock();

// Prints a result (0-5) or an event (6-13). The form without an argument
// gives the "%x" of CONNECT, DISCONNECT and LISTEN the socket id 0.
void KVS2w_StatusNotify(int code);
void KVS2w_StatusNotifyArg(int code, uint32_t argument);

constexpr int STATUS_MESSAGE_COUNT = 14;
constexpr int STATUS_SHORT_TEXT_COUNT = 10;
// Full texts by code.
extern const char* const status_message_table[STATUS_MESSAGE_COUNT];
// Short forms by code - 5; index 0 is the short boot banner.
extern const char* const status_code_text_table[STATUS_SHORT_TEXT_COUNT];

// Air command capture. While the status is AIR_STATUS_CAPTURING every thread's
// PrintFormatted output goes into air_reply_buffer instead of to the host.
enum air_command_status : uint8_t {
  AIR_STATUS_IDLE = 0,
  AIR_STATUS_WAITING = 1,
  AIR_STATUS_POSTED = 2,
  AIR_STATUS_CAPTURING = 3,
  AIR_STATUS_DONE = 4,
};
constexpr size_t AIR_REPLY_SIZE = 1460;
// Output past this many characters is marked by dots instead of kept.
constexpr size_t AIR_REPLY_KEPT = 1450;
extern std::atomic<uint8_t> g_aircmd_status;
// NUL-terminated, at most AIR_REPLY_SIZE - 1 characters; written under the print lock.
extern char air_reply_buffer[AIR_REPLY_SIZE];
