/*
 * Builds the text that frames a block of received data, a header and a closing, and turns IPv4
 * addresses into dotted text. Both builders take a row of flags that selects the parts and a row
 * of characters to insert, and write into the caller's buffer, returning the length used. The
 * header grows through two append helpers that share a running length and keep the text
 * terminated.
 */
#include "firmware/received_data.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "firmware/config_record.h"
#include "firmware/messages.h"
#include "firmware/serial_core.h"
#include "firmware/socket_table.h"
#include "platform/kit_rtos.h"

// Used by Ipv4ToText when it gets no target; the next such call overwrites the text.
char ipv4_text_buffer[IPV4_TEXT_SIZE];

namespace {

// Flags are text: the character '1' is on, and any other value, even the number 1, is off.
bool FlagOn(const char flags[SFORM_FLAG_COUNT], sform_flag_index index) { return flags[index] == '1'; }

// Appends formatted text, never past the buffer.
void Append(char (&out)[RECEIVE_HEADER_SIZE], size_t& used, const char* format, ...) RAVIO_PRINTF(3, 4);
void Append(char (&out)[RECEIVE_HEADER_SIZE], size_t& used, const char* format, ...) {
  if (used >= sizeof out - 1) return;
  va_list args;
  va_start(args, format);
  const int wrote = std::vsnprintf(out + used, sizeof out - used, format, args);
  va_end(args);
  if (wrote <= 0) return;
  used += static_cast<size_t>(wrote);
  // vsnprintf returns the length it wanted, not what fitted, so a cut text must be clamped to the
  // terminator's position.
  if (used > sizeof out - 1) used = sizeof out - 1;
}

// A character element; value 0 adds nothing, as "%c" with 0 appended as text would.
void AppendChar(char (&out)[RECEIVE_HEADER_SIZE], size_t& used, char ch) {
  if (ch != '\0' && used < sizeof out - 1) {
    out[used++] = ch;
    out[used] = '\0';
  }
}

uint32_t Ipv4Of(const net_address& address) {
  uint32_t value = 0;
  std::memcpy(&value, address.ip, sizeof value);
  return value;
}

}  // namespace

size_t BuildReceiveHeader(char (&out)[RECEIVE_HEADER_SIZE], const char flags[SFORM_FLAG_COUNT],
                          const char chars[SFORM_CHAR_COUNT], uint8_t scid, uint32_t ipv4, uint16_t port,
                          size_t length) {
  size_t used = 0;
  out[0] = '\0';
  const bool delimiters = FlagOn(flags, SFORM_DELIMITERS);
  if (FlagOn(flags, SFORM_START)) AppendChar(out, used, chars[SFORM_CHAR_START]);
  if (FlagOn(flags, SFORM_SCID)) Append(out, used, "%x", scid);
  // Delimiters do not depend on the neighbouring fields: without the address the header reads
  // "[1,,5000,12]", so fields keep their positions.
  if (delimiters) AppendChar(out, used, chars[SFORM_CHAR_DELIM]);
  if (FlagOn(flags, SFORM_ADDRESS)) {
    Append(out, used, "%u.%u.%u.%u", (ipv4 >> 24) & 0xFFu, (ipv4 >> 16) & 0xFFu, (ipv4 >> 8) & 0xFFu, ipv4 & 0xFFu);
  }
  if (delimiters) AppendChar(out, used, chars[SFORM_CHAR_DELIM]);
  if (FlagOn(flags, SFORM_PORT)) Append(out, used, "%d", port);
  if (delimiters) AppendChar(out, used, chars[SFORM_CHAR_DELIM]);
  if (FlagOn(flags, SFORM_LENGTH)) Append(out, used, "%zu", length);
  if (FlagOn(flags, SFORM_END)) AppendChar(out, used, chars[SFORM_CHAR_END]);
  return used;
}

size_t BuildReceiveClosing(char (&out)[3], const char flags[SFORM_FLAG_COUNT], const char chars[SFORM_CHAR_COUNT]) {
  size_t used = 0;
  // A zero character is skipped, so the second closing character may land first.
  if (FlagOn(flags, SFORM_CLOSING_1) && chars[SFORM_CHAR_CLS1] != '\0') out[used++] = chars[SFORM_CHAR_CLS1];
  if (FlagOn(flags, SFORM_CLOSING_2) && chars[SFORM_CHAR_CLS2] != '\0') out[used++] = chars[SFORM_CHAR_CLS2];
  out[used] = '\0';
  return used;
}

char* Ipv4ToText(char* target, net_address address) {
  char* const out = target != nullptr ? target : ipv4_text_buffer;
  const uint32_t ipv4 = Ipv4Of(address);
  std::snprintf(out, IPV4_TEXT_SIZE, "%u.%u.%u.%u", (ipv4 >> 24) & 0xFFu, (ipv4 >> 16) & 0xFFu, (ipv4 >> 8) & 0xFFu,
                ipv4 & 0xFFu);
  return out;
}
