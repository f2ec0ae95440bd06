#include "firmware/app/command_line.h"

#include <cstring>

#include "firmware/app/command_dispatch.h"
#include "firmware/base/board.h"
#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/system_monitor.h"
#include "firmware/commands/at_command_table.h"
#include "firmware/config/config_record.h"
#include "firmware/serial/host_link.h"
#include "firmware/serial/serial_core.h"
#include "firmware/serial/status_notify.h"
#include "firmware/sockets/data_mode.h"

namespace {

constexpr uint8_t CHAR_BACKSPACE = 8;
constexpr uint8_t CHAR_LF = 10;
constexpr uint8_t CHAR_CR = 13;

// Command line state; used only on the application thread (the main loop and
// air command lines, which the main loop itself runs).
char at_line_buffer[AT_LINE_SIZE];
uint32_t at_line_length = 0;
char previous_line[AT_LINE_SIZE];

int DispatchLine(char* line) {
  if (CompareNoCase(line, "AT", 2) != 0) return RESULT_INVALID_INPUT;
  char* const after_at = line + 2;
  if (*after_at == '\0') return RESULT_OK;
  const at_command_entry* row = FindAtCommand(after_at);
  if (row == nullptr) return RESULT_INVALID_INPUT;
  return row->handler(after_at + std::strlen(row->name));
}

void RunLine() { KVS2w_StatusNotify(DispatchLine(at_line_buffer)); }

void CommandModeByte(uint8_t byte);

// The escape's "+" count and its expiry are decided under the transmit
// buffer's lock; a byte that finds the module back in command mode is a
// command byte.
void DataModeByte(uint8_t byte) {
  if (!DataModeHostByte(byte)) CommandModeByte(byte);
}

void CommandModeByte(uint8_t byte) {
  if (g_app_config.echo != 1 || byte == CHAR_LF) {
    AtLineInput(byte);
    return;
  }
  if (byte == CHAR_CR) {
    HostWriteBytes("\r\n", 2);
  } else {
    HostWriteChar(static_cast<char>(byte));
  }
  // A socket may have entered data mode while the echo went out.
  const uint8_t mode = SerialMode();
  if (mode == SERIAL_MODE_COMMAND) {
    AtLineInput(byte);
  } else if (mode == SERIAL_MODE_DATA) {
    DataModeByte(byte);
  }
}

}  // namespace

void S2wHandleHostByte(uint8_t byte) {
  const uint8_t mode = SerialMode();
  if (mode == SERIAL_MODE_COMMAND) {
    CommandModeByte(byte);
  } else if (mode == SERIAL_MODE_DATA) {
    DataModeByte(byte);
  }
}

void AtLineInput(uint8_t ch) {
  if (ch == CHAR_LF) return;
  if (ch == CHAR_BACKSPACE) {
    if (at_line_length > 0) --at_line_length;
    return;
  }
  if (ch == '/' && at_line_length == 1 && (at_line_buffer[0] == 'A' || at_line_buffer[0] == 'a')) {
    at_line_length = 0;
    std::memcpy(at_line_buffer, previous_line, AT_LINE_SIZE);
    RunLine();
    return;
  }
  if (ch == CHAR_CR) {
    if (at_line_length == 0) return;
    at_line_buffer[at_line_length] = '\0';
    std::memcpy(previous_line, at_line_buffer, at_line_length + 1);
    at_line_length = 0;
    RunLine();
    std::memset(at_line_buffer, 0, AT_LINE_SIZE);
    return;
  }
  if (at_line_length < AT_LINE_SIZE - 1) at_line_buffer[at_line_length++] = static_cast<char>(ch);
}

void AtLineDiscard() {
  at_line_length = 0;
  std::memset(at_line_buffer, 0, AT_LINE_SIZE);
}

void S2wMainLoop() {
  for (;;) {
    AppMonitorRefresh();
    uint8_t byte = 0;
    if (uart_receive_bytes(HOST_UART, &byte, 1, MAIN_LOOP_READ_TIMEOUT_MS) == HOST_READ_OK) {
      S2wHandleHostByte(byte);
      // In data mode the bytes already waiting follow in one batch.
      if (SerialMode() == SERIAL_MODE_DATA) DataModeHostBytesWaiting(S2wHandleHostByte);
    } else {
      DrainCommandQueue();
    }
  }
}
