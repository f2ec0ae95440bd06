// The status printer: result codes (0-5) and events (6-13) as the record's
// event format wants them, and what other rooms have it do after the text.
#pragma once
#include <cstdint>

#include "firmware/base/result_codes.h"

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

// What a status print sets off beside its text; the application registers
// them at start, and a hook left null does nothing.
struct status_notify_hooks {
  // After the link-up event's text: the interface's addresses and the
  // stored RF mode.
  void (*link_up)();
  // Before the text of DISCONNECT without a data-mode socket, or of result
  // 3: back to command mode, the data-mode pin off, the transmit buffer
  // dropped.
  void (*leave_data_mode)();
};
void SetStatusNotifyHooks(const status_notify_hooks& hooks);
