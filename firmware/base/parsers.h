// Argument tokenizer and value parsers shared by every command handler.
// Parsers return a result code: RESULT_OK (0) when the text is acceptable,
// RESULT_INVALID_INPUT (2) when it is not, so a handler can pass it on as is.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/net/address_text.h"
#include "platform/radio/radio_types.h"

// Cuts the next comma-separated field out of the writable text at *cursor and
// advances the cursor. Null means "not given" (end of text, an empty field, or
// a quoted field broken by a stray quote). A field in double quotes keeps its
// commas; the quotes are removed, a backslash is kept as it stands.
char* NextParam(char** cursor);

int ParseBool(const char* text, uint8_t* out);
int ParseDecimal(const char* text, uint32_t* out);
int ParseHex(const char* text, uint32_t* out);
// Blanks around the digits are allowed; no sign, no "0x". A value that does
// not fit 32 bits is refused, never wrapped.
int ParseNumber(const char* text, uint32_t* out, bool hexadecimal);
// ParseDecimal that also refuses a value above max, for fields narrower than
// 32 bits or with a range of their own. Out is left as it was on refusal.
int ParseDecimalMax(const char* text, uint32_t max, uint32_t* out);
int ParseIpv4(const char* text, uint8_t out[4]);
int ParseMac(const char* text, uint8_t out[6]);

// 0 when equal over n characters ignoring the case of a-z, else the
// difference of the first unequal pair.
int CompareNoCase(const char* a, const char* b, size_t n);
void StrToUpper(char* text);

// The security types the commands name, as the radio's values.
constexpr uint32_t SECURITY_OPEN = RADIO_SECURITY_OPEN;
constexpr uint32_t SECURITY_WEP = RADIO_SECURITY_WEP_OPEN;
constexpr uint32_t SECURITY_WPA_TKIP = RADIO_SECURITY_WPA_TKIP;
constexpr uint32_t SECURITY_WPA_AES = RADIO_SECURITY_WPA_AES;
constexpr uint32_t SECURITY_WPA2_TKIP = RADIO_SECURITY_WPA2_TKIP;
constexpr uint32_t SECURITY_WPA2_AES = RADIO_SECURITY_WPA2_AES;
constexpr uint32_t SECURITY_WPA2_MIXED = RADIO_SECURITY_WPA2_MIXED;
// Names are case-sensitive; -1 for an unknown name.
int32_t SecurityTypeFromName(const char* name);
// Longest name plus NUL.
constexpr size_t SECURITY_NAME_SIZE = 9;
// Writes the name, or an empty text for an unknown value.
char* SecurityTypeToName(char out[SECURITY_NAME_SIZE], uint32_t value);

// Up to 8 hexadecimal digits, stopping at the first other character.
uint32_t HexTextToU32(const char* text);
// Splits at ":" into at most six groups; bytes without a group stay 0.
uint8_t* MacTextToBytes(uint8_t out[6], const char* text);
char* MacBytesToText(char out[MAC_TEXT_SIZE], const uint8_t mac[6]);
// First number in the most significant byte. Expects text ParseIpv4 accepts.
uint32_t Ipv4TextToU32(const char* text);

// The USART1 fields of the record, in their stored order.
struct uart_stored_settings {
  uint32_t baud;
  uint16_t word_length;
  uint16_t stop_bits;
  uint16_t parity;
  uint16_t mode;
  uint16_t flow_control;
};
// "115200,N,8,1,N"; a code outside the known ones leaves its field empty.
char* UartSettingsToText(char* out, size_t out_size, const uart_stored_settings& settings);
