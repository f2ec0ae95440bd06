// Start-up of the application and the "Command queue" through which other
// threads hand work to the application thread.
#pragma once
#include <cstdint>

struct command_event {
  uint16_t code;
  uint16_t argument;
};
static_assert(sizeof(command_event) == 4);

constexpr uint32_t COMMAND_QUEUE_LENGTH = 20;

// Creates the "Command queue" once.
void CommandQueueInit();
// Callable from any thread; never waits. Codes 103 and 104 go in only when
// the queue is empty; a full queue drops the event.
void PostCommandEvent(uint16_t code, uint16_t argument);
// 0 with an event, non-zero when none came within timeout_ms.
int TakeCommandEvent(command_event* event, uint32_t timeout_ms);

// Orderly restart; does not return.
[[noreturn]] void SystemReboot();

// The boot banner's full text; its short form is status_code_text_table[0].
constexpr char BOOT_BANNER_TEXT[] = "\r\n[Ravio800 Ready]\r\n";
void PrintBootBanner();
