/*
 * Formats leveled text and sends it to the host, or appends it to the air reply while a capture
 * runs. The leveled prints check the level, take the one recursive print lock and format into a
 * shared static buffer, so the lock stays held until the bytes are handed on. Status codes take
 * the same path: the notifier first updates the data-mode state, then picks a full, short or empty
 * text by the configured event format and prints it.
 */
#include "firmware/serial/messages.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "firmware/app/board.h"
#include "firmware/config/config_record.h"
#include "firmware/serial/data_mode.h"
#include "firmware/net/network_layer.h"
#include "firmware/serial/serial_core.h"
#include "firmware/wifi/wifi_radio_settings.h"
#include "platform/rtos/kit_rtos.h"
#include "platform/radio/radio_wifi.h"
#include "platform/net/address_text.h"

std::atomic<uint8_t> g_aircmd_status{AIR_STATUS_IDLE};
char air_reply_buffer[AIR_REPLY_SIZE];

// Indexed directly by code, so the order of the entries must follow the code values.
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

// These texts hold no "%x", so the argument passed along with them is ignored. Code 6, for
// example, picks index 1, "[1]".
const char* const status_code_text_table[STATUS_SHORT_TEXT_COUNT] = {
    "\r\n[0]\r\n", "\r\n[1]\r\n", "\r\n[2]\r\n", "\r\n[3]\r\n", "\r\n[4]\r\n",
    "\r\n[5]\r\n", "\r\n[6]\r\n", "\r\n[7]\r\n", "\r\n[8]\r\n", "",
};

namespace {

void PrintAddressLine(const char* label, uint32_t address) {
  char text[IPV4_TEXT_SIZE];
  PrintInfo("  %s: %s\r\n", label, ipv4_to_text(text, address));
}

// The interface's address and gateway after a link-up event; a station also
// gets its RF interference mode again.
void PrintLinkUpAddresses() {
  // Mode 0 is handled as the station and mode 1 as the soft AP; in other modes nothing is printed
  // or applied.
  const uint8_t wifi_mode = g_app_config.wifi_mode;
  if (wifi_mode != 0 && wifi_mode != 1) return;
  const uint8_t interface = wifi_mode == 0 ? NET_INTERFACE_STATION : NET_INTERFACE_SOFTAP;
  if (g_app_config.event_format[9] == '1') {
    PrintAddressLine("IP Addr    ", net_interface_ipv4_address(interface));
    PrintAddressLine("Gateway    ", net_interface_gateway(interface));
  }
  if (wifi_mode == 0) ApplyStoredRfMode();
}

// A static object, so it exists before any thread can print.
std::recursive_mutex& print_mutex() {
  // Recursive because the prints nest: PrintAtLevel holds it while PrintFormatted takes it again.
  static std::recursive_mutex mutex;
  return mutex;
}

char print_buffer[PRINT_BUFFER_SIZE];
// Kept apart from print_buffer: CaptureIntoAirReply may call PrintAirDebug while it is still
// reading its text out of print_buffer.
char air_debug_buffer[AIR_DEBUG_BUFFER_SIZE];

// Every printing thread asks while "+MMSG=" may change the level.
bool LevelReached(uint8_t level) {
  return std::atomic_ref<uint8_t>(g_app_config.message_level).load(std::memory_order_relaxed) >= level;
}

// Formats into buffer, never past it: the count returned is what the buffer
// holds, or -1 when formatting failed.
RAVIO_PRINTF(3, 0) int FormatClamped(char* buffer, size_t size, const char* format, va_list args) {
  const int wanted = std::vsnprintf(buffer, size, format, args);
  if (wanted < 0) return -1;
  // vsnprintf returns the length the whole text would need: 300 wanted in a 256-byte buffer gives
  // 255 here, leaving out the NUL.
  return wanted < static_cast<int>(size) ? wanted : static_cast<int>(size) - 1;
}

// Appends after what the reply already holds. With 1448 characters held and 15 to add, 2 are kept,
// 9 become dots up to 1459, and the last 4 each send a dot to the host through PrintAirDebug,
// which bypasses the capture and so cannot recurse into it.
void CaptureIntoAirReply(const char* text, int count) {
  size_t held = strnlen(air_reply_buffer, AIR_REPLY_SIZE - 1);
  for (int i = 0; i < count; ++i) {
    if (held < AIR_REPLY_KEPT) {
      air_reply_buffer[held++] = text[i];
    } else if (held < AIR_REPLY_SIZE - 1) {
      air_reply_buffer[held++] = '.';
    } else {
      PrintAirDebug(".");
    }
  }
  air_reply_buffer[held] = '\0';
}

RAVIO_PRINTF(2, 0) int PrintAtLevel(uint8_t level, const char* format, va_list args) {
  // Checked before the lock, so a suppressed print never waits behind a thread that is writing.
  if (!LevelReached(level)) return 0;
  std::lock_guard<std::recursive_mutex> hold(print_mutex());
  return PrintFormatted(format, args);
}

// The bound keeps the comparison inside the field even when the stored name fills it without a
// NUL.
bool IsKeldrim() { return std::strncmp(g_app_config.customer, "KELDRIM", sizeof g_app_config.customer) == 0; }

}  // namespace

void PrintLock() { print_mutex().lock(); }
void PrintUnlock() { print_mutex().unlock(); }

int PrintFormatted(const char* format, va_list args) {
  std::lock_guard<std::recursive_mutex> hold(print_mutex());
  const int count = FormatClamped(print_buffer, sizeof print_buffer, format, args);
  if (count < 0) return -1;
  if (g_aircmd_status.load() != AIR_STATUS_CAPTURING) {
    HostWriteBytes(print_buffer, static_cast<uint32_t>(count));
  } else {
    CaptureIntoAirReply(print_buffer, count);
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
  // Held across both prints, so no other thread's text gets between the message and its line end.
  std::lock_guard<std::recursive_mutex> hold(print_mutex());
  va_list args;
  va_start(args, format);
  PrintFormatted(format, args);
  va_end(args);
  PrintReply("\r\n");
}

void PrintAirDebug(const char* format, ...) {
  if (!LevelReached(LEVEL_DEBUG)) return;
  std::lock_guard<std::recursive_mutex> hold(print_mutex());
  va_list args;
  va_start(args, format);
  const int count = FormatClamped(air_debug_buffer, sizeof air_debug_buffer, format, args);
  va_end(args);
  if (count > 0) HostWriteBytes(air_debug_buffer, static_cast<uint32_t>(count));
}

void KVS2w_StatusNotify(int code) { KVS2w_StatusNotifyArg(code, 0); }

void KVS2w_StatusNotifyArg(int code, uint32_t argument) {
  // Forgets the data-mode socket when it is the one that closed; this runs before the range check
  // and whatever the message level.
  if (code == EVENT_DISCONNECT && data_mode_socket_flag.load() != 0 &&
      data_mode_scid.load() == argument) {
    data_mode_scid.store(NO_DATA_MODE_SOCKET);
  }
  if (code < RESULT_OK || code > EVENT_NO_TEXT) {
    PrintError("KVS2w_StatusNotify error 100 : %d", code);
    return;
  }
  // An acknowledgement belongs to one connection, so it must not carry over into the next.
  if (code == EVENT_CONNECT || code == EVENT_DISCONNECT) connect_acknowledged.store(0);
  // The host types commands as soon as it reads this text: command mode
  // comes first, or a line typed right after it would be taken for data.
  if ((code == EVENT_DISCONNECT && data_mode_socket_flag.load() == 0) || code == RESULT_INVALID_SCID) {
    s2w_serial_mode.store(SERIAL_MODE_COMMAND);
    SetGpio12High();
    S2wTxDiscard();
  }

  const char* text = "";
  if (code <= RESULT_MODE_STATUS) {
    text = status_message_table[code];
  } else if (code <= EVENT_LISTEN) {
    // One format character per event, at code - 5: '0' silent, '1' full text, '2' short form. Any
    // other character prints an error and leaves the text empty.
    switch (g_app_config.event_format[code - 5]) {
      case '0': text = ""; break;
      case '1': text = status_message_table[code]; break;
      case '2': text = status_code_text_table[code - 5]; break;
      default: PrintError("ProcessSimpleMessage error 2 \r\n"); break;
    }
  } else {
    PrintError("ProcessSimpleMessage error 1 \r\n");
  }

  const uint8_t delay_ms = g_app_config.event_delay;
  if (delay_ms != 0) {
    // Holding the lock through the pause keeps other threads' prints out of the silence before the
    // text; the second pause comes after the unlock, so others may print then.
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

  // Comes last so that the address lines follow the event text.
  if (code == EVENT_LINK_UP) PrintLinkUpAddresses();
}
