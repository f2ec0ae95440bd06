// The host UART's settings as "+USET=" and the serial settings page take
// them and the record keeps them.
#pragma once
#include <cstdint>

#include "firmware/base/parsers.h"
#include "firmware/config/config_record.h"

// USART1 runs from a 60 MHz clock with 16 times oversampling and a 12-bit
// divider: these are the rates it can produce.
constexpr uint32_t UART_CLOCK_HZ = 60000000;
constexpr uint32_t UART_BAUD_MAX = UART_CLOCK_HZ / 16;
constexpr uint32_t UART_BAUD_MIN = (UART_CLOCK_HZ + 16 * 4096 - 1) / (16 * 4096);

bool IsUartBaudSupported(uint32_t baud);

// The five settings as texts: baud rate, parity (N, E, O in any case), data
// bits (7 or 8), stop bits (1, 0.5, 2, 1.5) and flow control (N or HW in any
// case). A null or empty text is a missing one.
struct uart_setting_texts {
  const char* baud;
  const char* parity;
  const char* data_bits;
  const char* stop_bits;
  const char* flow_control;
};
// The texts in the record's encodings: RESULT_OK, or RESULT_INVALID_INPUT
// with out untouched.
int UartSettingsFromTexts(const uart_setting_texts& texts, uart_stored_settings* out);
// The five fields cut from the text at *cursor (which is left after the
// fifth field), checked and encoded as UartSettingsFromTexts does.
int ParseUartSettings(char** cursor, uart_stored_settings* out);

// Puts the settings into the running record and saves the application
// section; USART1 takes them at the next start. RESULT_OK, or RESULT_ERROR
// when the store refused, with the running record as it was.
int SaveUartSettings(const uart_stored_settings& settings);

uart_stored_settings StoredUartSettings(const app_config_record& record);
