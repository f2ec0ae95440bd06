// "+USET=": the host UART's baud rate and framing, saved and applied at the
// next start.
#include <cstring>

#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/system_reboot.h"
#include "firmware/commands/at_commands.h"
#include "firmware/commands/mgmt_args.h"
#include "firmware/config/config_record.h"
#include "firmware/config/record_change.h"
#include "firmware/config/uart_settings.h"
#include "firmware/serial/status_notify.h"

namespace {

struct text_code {
  const char* text;
  uint16_t code;
};

constexpr text_code kParities[] = {{"N", 0}, {"n", 0}, {"E", 0x400}, {"e", 0x400}, {"O", 0x600}, {"o", 0x600}};
constexpr text_code kStopBits[] = {{"1", 0}, {"0.5", 0x1000}, {"2", 0x2000}, {"1.5", 0x3000}};
constexpr text_code kFlowControls[] = {{"N", 0}, {"HW", 0x300}};

template <size_t N>
bool CodeOf(const text_code (&table)[N], const char* text, uint16_t* code) {
  if (text == nullptr) return false;
  for (const text_code& row : table) {
    if (std::strcmp(row.text, text) == 0) {
      *code = row.code;
      return true;
    }
  }
  return false;
}

constexpr uint16_t WORD_LENGTH_8 = 0;
constexpr uint16_t WORD_LENGTH_9 = 0x1000;
constexpr uint16_t UART_MODE_RX_TX = 12;

}  // namespace

bool IsUartBaudSupported(uint32_t baud) { return baud >= UART_BAUD_MIN && baud <= UART_BAUD_MAX; }

int ParseUartSettings(char** cursor, uart_stored_settings* out) {
  const char* baud_field = NextParam(cursor);
  const char* parity_field = NextParam(cursor);
  const char* data_bits_field = NextParam(cursor);
  const char* stop_bits_field = NextParam(cursor);
  char* flow_field = NextParam(cursor);
  uart_stored_settings s{};
  // A rate the UART cannot make would leave the host without a link after
  // the restart.
  if (baud_field == nullptr || ParseDecimal(baud_field, &s.baud) != RESULT_OK || !IsUartBaudSupported(s.baud)) {
    return RESULT_INVALID_INPUT;
  }
  if (!CodeOf(kParities, parity_field, &s.parity)) return RESULT_INVALID_INPUT;
  if (data_bits_field == nullptr) return RESULT_INVALID_INPUT;
  if (std::strcmp(data_bits_field, "7") == 0 && s.parity != 0) {
    s.word_length = WORD_LENGTH_8;
  } else if (std::strcmp(data_bits_field, "8") == 0) {
    s.word_length = s.parity != 0 ? WORD_LENGTH_9 : WORD_LENGTH_8;
  } else {
    return RESULT_INVALID_INPUT;
  }
  if (!CodeOf(kStopBits, stop_bits_field, &s.stop_bits)) return RESULT_INVALID_INPUT;
  if (flow_field == nullptr) return RESULT_INVALID_INPUT;
  StrToUpper(flow_field);
  if (!CodeOf(kFlowControls, flow_field, &s.flow_control)) return RESULT_INVALID_INPUT;
  s.mode = UART_MODE_RX_TX;
  *out = s;
  return RESULT_OK;
}

uart_stored_settings StoredUartSettings(const app_config_record& r) {
  return uart_stored_settings{r.uart_baud,   r.uart_word_length, r.uart_stop_bits,
                              r.uart_parity, r.uart_mode,        r.uart_flow_control};
}

int KVCmd_USET(char* args) {
  if (IsQuery(args)) {
    char text[48];
    PrintReply("%s\r\n", UartSettingsToText(text, sizeof text, StoredUartSettings(g_app_config)));
    return RESULT_OK;
  }
  char* cursor = args;
  uart_stored_settings settings{};
  if (ParseUartSettings(&cursor, &settings) != RESULT_OK) return RESULT_INVALID_INPUT;
  const char* sixth = NextParam(&cursor);
  const bool restart = sixth == nullptr || std::strcmp(sixth, "W") != 0;
  const auto apply = [&settings](app_config_record& r) {
    r.uart_baud = settings.baud;
    r.uart_word_length = settings.word_length;
    r.uart_stop_bits = settings.stop_bits;
    r.uart_parity = settings.parity;
    r.uart_mode = settings.mode;
    r.uart_flow_control = settings.flow_control;
  };
  if (SaveRecordChange(apply, record_sections::app) != CONFIG_STORE_OK) return RESULT_ERROR;
  if (!restart) return RESULT_OK;
  KVS2w_StatusNotify(RESULT_OK);
  SystemReboot();
}
