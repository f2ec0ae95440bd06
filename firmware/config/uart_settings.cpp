/*
 * Turns five setting texts into the encoded values the record keeps, saves them and reads them
 * back out of a record. ParseUartSettings cuts the texts from a command line and hands them to
 * UartSettingsFromTexts, which writes its result only after the last check has passed. Saving is a
 * separate call that goes through SaveRecordChange.
 */
#include "firmware/config/uart_settings.h"

#include <cstddef>
#include <cstring>

#include "firmware/base/result_codes.h"
#include "firmware/config/record_change.h"

namespace {

struct text_code {
  const char* text;
  uint16_t code;
};

constexpr text_code kParities[] = {{"N", 0}, {"n", 0}, {"E", 0x400}, {"e", 0x400}, {"O", 0x600}, {"o", 0x600}};
constexpr text_code kStopBits[] = {{"1", 0}, {"0.5", 0x1000}, {"2", 0x2000}, {"1.5", 0x3000}};
// Compared without regard to case.
constexpr text_code kFlowControls[] = {{"N", 0}, {"HW", 0x300}};

// Searches the table row by row and writes code only on a match, so a null or unknown text leaves
// it as it was.
template <size_t N>
bool CodeOf(const text_code (&table)[N], const char* text, bool any_case, uint16_t* code) {
  if (text == nullptr) return false;
  for (const text_code& row : table) {
    // Over the row's NUL too, so a longer text is no match.
    const size_t compared = std::strlen(row.text) + 1;
    const bool same = any_case ? CompareNoCase(row.text, text, compared) == 0 : std::strcmp(row.text, text) == 0;
    if (same) {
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

// Both ends count: the clock and divider give 916 to 3750000 baud.
bool IsUartBaudSupported(uint32_t baud) { return baud >= UART_BAUD_MIN && baud <= UART_BAUD_MAX; }

int UartSettingsFromTexts(const uart_setting_texts& texts, uart_stored_settings* out) {
  uart_stored_settings s{};
  // A rate the UART cannot make would leave the host without a link after
  // the restart.
  if (texts.baud == nullptr || ParseDecimal(texts.baud, &s.baud) != RESULT_OK || !IsUartBaudSupported(s.baud)) {
    return RESULT_INVALID_INPUT;
  }
  if (!CodeOf(kParities, texts.parity, false, &s.parity)) return RESULT_INVALID_INPUT;
  if (texts.data_bits == nullptr) return RESULT_INVALID_INPUT;
  // The word length counts the parity bit: 7 data bits with parity fill the 8-bit word, and 8 with
  // parity need the 9-bit one. 7 without parity matches neither branch and is refused.
  if (std::strcmp(texts.data_bits, "7") == 0 && s.parity != 0) {
    s.word_length = WORD_LENGTH_8;
  } else if (std::strcmp(texts.data_bits, "8") == 0) {
    s.word_length = s.parity != 0 ? WORD_LENGTH_9 : WORD_LENGTH_8;
  } else {
    return RESULT_INVALID_INPUT;
  }
  if (!CodeOf(kStopBits, texts.stop_bits, false, &s.stop_bits)) return RESULT_INVALID_INPUT;
  if (!CodeOf(kFlowControls, texts.flow_control, true, &s.flow_control)) return RESULT_INVALID_INPUT;
  s.mode = UART_MODE_RX_TX;
  *out = s;
  return RESULT_OK;
}

int ParseUartSettings(char** cursor, uart_stored_settings* out) {
  uart_setting_texts texts{};
  // Each call moves the cursor past one field, so the order of these calls is the order of the
  // fields in the text.
  texts.baud = NextParam(cursor);
  texts.parity = NextParam(cursor);
  texts.data_bits = NextParam(cursor);
  texts.stop_bits = NextParam(cursor);
  texts.flow_control = NextParam(cursor);
  return UartSettingsFromTexts(texts, out);
}

int SaveUartSettings(const uart_stored_settings& settings) {
  // SaveRecordChange runs this twice, on a copy and then on the live record, so it must do nothing
  // but assign the same values each time.
  const auto apply = [&settings](app_config_record& r) {
    r.uart_baud = settings.baud;
    r.uart_word_length = settings.word_length;
    r.uart_stop_bits = settings.stop_bits;
    r.uart_parity = settings.parity;
    r.uart_mode = settings.mode;
    r.uart_flow_control = settings.flow_control;
  };
  return SaveRecordChange(apply, record_sections::app) == CONFIG_STORE_OK ? RESULT_OK : RESULT_ERROR;
}

uart_stored_settings StoredUartSettings(const app_config_record& r) {
  // The values are matched by position, so this order must follow the members of
  // uart_stored_settings.
  return uart_stored_settings{r.uart_baud,   r.uart_word_length, r.uart_stop_bits,
                              r.uart_parity, r.uart_mode,        r.uart_flow_control};
}
