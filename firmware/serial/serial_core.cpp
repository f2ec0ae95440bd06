#include "firmware/serial/serial_core.h"

#include <cstring>

#include "firmware/app/app_main.h"
#include "firmware/commands/at_command_table.h"
#include "firmware/app/board.h"
#include "firmware/serial/command_events.h"
#include "firmware/config/config_record.h"
#include "firmware/serial/data_mode.h"
#include "firmware/serial/host_link.h"
#include "firmware/serial/messages.h"
#include "firmware/serial/parsers.h"
#include "firmware/app/system_monitor.h"

std::atomic<uint8_t> s2w_serial_mode{SERIAL_MODE_COMMAND};
std::atomic<uint8_t> data_mode_scid{NO_DATA_MODE_SOCKET};
std::atomic<uint8_t> data_mode_socket_flag{0};
std::atomic<uint8_t> escape_plus_count{0};
std::atomic<uint8_t> connect_acknowledged{0};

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
  const uint8_t mode = s2w_serial_mode.load();
  if (mode == SERIAL_MODE_COMMAND) {
    AtLineInput(byte);
  } else if (mode == SERIAL_MODE_DATA) {
    DataModeByte(byte);
  }
}

}  // namespace

void S2wHandleHostByte(uint8_t byte) {
  const uint8_t mode = s2w_serial_mode.load();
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

void DataModeCharInput(uint8_t byte) {
  if (s2w_serial_mode.load() != SERIAL_MODE_DATA) {
    PrintError("KVS2w_DataCharProcess : error 110");
    return;
  }
  if (data_mode_scid.load() == NO_DATA_MODE_SOCKET) return;
  KVS2w_DataCharProcess(byte);
}

void S2wMainLoop() {
  for (;;) {
    AppMonitorRefresh();
    uint8_t byte = 0;
    if (uart_receive_bytes(HOST_UART, &byte, 1, MAIN_LOOP_READ_TIMEOUT_MS) == HOST_READ_OK) {
      S2wHandleHostByte(byte);
      // In data mode the bytes already waiting follow in one batch.
      if (s2w_serial_mode.load() == SERIAL_MODE_DATA) DataModeHostBytesWaiting();
    } else {
      DrainCommandQueue();
    }
  }
}

void HostReadBytes(uint8_t* buffer, uint32_t count) { host_stdio_read(buffer, count); }

void HostWriteChar(char ch) { host_stdio_write(reinterpret_cast<const uint8_t*>(&ch), 1); }

void HostWriteBytes(const void* buffer, uint32_t count) {
  if (count == 0) return;
  host_stdio_write(static_cast<const uint8_t*>(buffer), count);
}
