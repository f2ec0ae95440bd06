// The host UART's settings as "+USET=" takes them and the record keeps them.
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
// Baud rate, parity, data bits, stop bits and flow control, cut from the
// text at *cursor (which is left after the fifth field). RESULT_OK, or
// RESULT_INVALID_INPUT with out untouched.
int ParseUartSettings(char** cursor, uart_stored_settings* out);
uart_stored_settings StoredUartSettings(const app_config_record& record);
