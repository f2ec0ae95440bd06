// The air command's capture: while its status is AIR_STATUS_CAPTURING every
// thread's print goes into air_reply_buffer instead of to the host.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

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

// Shows the status and sets the print sink to match: capturing sends
// prints into air_reply_buffer, any other status to the host.
void AirCaptureSetStatus(uint8_t status);
