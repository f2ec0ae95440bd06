/*
 * Turns a result or event code into the text the host reads and updates the connection state that
 * goes with it. A call first settles data mode and the acknowledgement flag, then picks a text,
 * prints it, and for link-up runs a hook last. The two hooks are atomics filled at start, so this
 * code calls into the application without depending on it.
 */
#include "firmware/serial/status_notify.h"

#include <atomic>
#include <cstring>

#include "firmware/base/messages.h"
#include "firmware/config/config_record.h"
#include "firmware/serial/serial_core.h"
#include "platform/rtos/kit_rtos.h"

const char* const status_message_table[STATUS_MESSAGE_COUNT] = {
    "[OK]\r\n",
    "[ERROR]\r\n",
    "[ERROR: INVALID INPUT]\r\n",
    "[ERROR: INVALID SCID]\r\n",
    "[ERROR: WiFi Status]\r\n",
    "[ERROR: Mode Status]\r\n",
    "\r\n[CONNECT %x]\r\n",
    "\r\n[DISCONNECT %x]\r\n",
    "\r\n[Link-Up Event]\r\n",
    "\r\n[Link-Down Event]\r\n",
    "\r\n[Reset Event]\r\n",
    "\r\n[TCP Send Error]\r\n",
    "\r\n[P2P Fail Event]\r\n",
    "\r\n[LISTEN %x]\r\n",
};

const char* const status_code_text_table[STATUS_SHORT_TEXT_COUNT] = {
    "\r\n[0]\r\n", "\r\n[1]\r\n", "\r\n[2]\r\n", "\r\n[3]\r\n", "\r\n[4]\r\n",
    "\r\n[5]\r\n", "\r\n[6]\r\n", "\r\n[7]\r\n", "\r\n[8]\r\n", "",
};

namespace {

std::atomic<void (*)()> link_up_hook{nullptr};
std::atomic<void (*)()> leave_data_mode_hook{nullptr};

// One load serves both the null test and the call, so a hook replaced in between cannot turn into
// a null call.
void RunHook(const std::atomic<void (*)()>& hook) {
  const auto action = hook.load();
  if (action != nullptr) action();
}

bool IsKeldrim() { return std::strncmp(g_app_config.customer, "KELDRIM", sizeof g_app_config.customer) == 0; }

}  // namespace

void SetStatusNotifyHooks(const status_notify_hooks& hooks) {
  link_up_hook.store(hooks.link_up);
  leave_data_mode_hook.store(hooks.leave_data_mode);
}

// A DISCONNECT sent this way counts as socket 0, so it also detaches a data-mode socket with SCID
// 0.
void KVS2w_StatusNotify(int code) { KVS2w_StatusNotifyArg(code, 0); }

void KVS2w_StatusNotifyArg(int code, uint32_t argument) {
  // Comes before the flag test further down, which must judge the state after this socket is gone.
  if (code == EVENT_DISCONNECT && DataModeSocketFlag() != 0 && DataModeScid() == argument) {
    SetDataModeScid(NO_DATA_MODE_SOCKET);
  }
  if (code < RESULT_OK || code > EVENT_NO_TEXT) {
    PrintError("KVS2w_StatusNotify error 100 : %d", code);
    return;
  }
  if (code == EVENT_CONNECT || code == EVENT_DISCONNECT) SetConnectAcknowledged(0);
  // The host types commands as soon as it reads this text: command mode
  // comes first, or a line typed right after it would be taken for data.
  if ((code == EVENT_DISCONNECT && DataModeSocketFlag() == 0) || code == RESULT_INVALID_SCID) {
    RunHook(leave_data_mode_hook);
  }

  const char* text = "";
  if (code <= RESULT_MODE_STATUS) {
    text = status_message_table[code];
  } else if (code <= EVENT_LISTEN) {
    // The record holds one digit per event: DISCONNECT, code 7, reads event_format[2], and a '2'
    // there prints "[2]". Suppressed text skips neither the pauses nor the hooks.
    switch (g_app_config.event_format[code - 5]) {
      case '0': text = ""; break;
      case '1': text = status_message_table[code]; break;
      case '2': text = status_code_text_table[code - 5]; break;
      default: PrintError("ProcessSimpleMessage error 2 \r\n"); break;
    }
  } else {
    PrintError("ProcessSimpleMessage error 1 \r\n");
  }

  // With event_delay 50 the caller is held for 100 ms: 50 under the print lock before the text, 50
  // after its release.
  const uint8_t delay_ms = g_app_config.event_delay;
  if (delay_ms != 0) {
    PrintLock();
    rtos_delay_ms(delay_ms);
  }
  // The texts are the status tables' own constants, never outside text; the
  // argument fills their "%x".
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (IsKeldrim() || code <= EVENT_CONNECT) {
    PrintInfo(text, argument);
  } else {
    PrintReply(text, argument);
  }
#pragma GCC diagnostic pop
  if (delay_ms != 0) {
    PrintUnlock();
    rtos_delay_ms(delay_ms);
  }

  if (code == EVENT_LINK_UP) RunHook(link_up_hook);
}
