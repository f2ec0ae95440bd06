// "+SFORM=" (the header of received data), "+SDNAME=" (the host name for
// remote address 0.0.0.0) and "+SOPT2=" (accepted, no effect).
#include <cstring>

#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/commands/at_commands.h"
#include "firmware/commands/mgmt_args.h"
#include "firmware/config/config_record.h"
#include "firmware/sockets/received_data.h"

namespace {

// Start, Delim, End, Cls1, Cls2 when a value is not given.
constexpr char kSformDefaultChars[SFORM_CHAR_COUNT] = {'{', ',', '}', '\r', '\n'};

// The exact length matters as much as the digits: KVCmd_SFORM copies SFORM_FLAG_COUNT bytes from
// this text without measuring it again. A missing field arrives as null and is refused here.
bool IsSformFlagText(const char* text) {
  if (text == nullptr || std::strlen(text) != SFORM_FLAG_COUNT) return false;
  for (size_t i = 0; i < SFORM_FLAG_COUNT; ++i) {
    if (text[i] != '0' && text[i] != '1') return false;
  }
  return true;
}

}  // namespace

int KVCmd_SFORM(char* args) {
  if (IsQuery(args)) {
    const char* f = g_app_config.sform_flags;
    // Read as unsigned, so a character of 0x80 or above prints as two hex digits and is not
    // sign-extended to eight.
    const auto* c = reinterpret_cast<const unsigned char*>(g_app_config.sform_chars);
    PrintReply("%c%c%c%c%c%c%c%c%c,%02x,%02x,%02x,%02x,%02x", f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8],
               c[0], c[1], c[2], c[3], c[4]);
    return RESULT_OK;
  }
  char* cursor = args;
  const char* format = NextParam(&cursor);
  if (!IsSformFlagText(format)) return RESULT_INVALID_INPUT;
  char chars[SFORM_CHAR_COUNT];
  // The characters are gathered in a local array first, so a bad fifth field leaves the record as
  // it was. A field that is not given takes the default of its own position.
  for (size_t i = 0; i < SFORM_CHAR_COUNT; ++i) {
    const char* field = NextParam(&cursor);
    uint32_t value = 0;
    if (field == nullptr) {
      chars[i] = kSformDefaultChars[i];
    } else if (ParseHex(field, &value) == RESULT_OK) {
      // Only the low byte is kept: 17B is stored as 7B.
      chars[i] = static_cast<char>(value & 0xFFu);
    } else {
      return RESULT_INVALID_INPUT;
    }
  }
  // Held over both copies, so flags and characters change together for other holders of the guard.
  record_guard hold;
  std::memcpy(g_app_config.sform_flags, format, SFORM_FLAG_COUNT);
  std::memcpy(g_app_config.sform_chars, chars, SFORM_CHAR_COUNT);
  g_app_config.sform_chars[SFORM_CHAR_COUNT] = '\0';
  return RESULT_OK;
}

int KVCmd_SDNAME(char* args) {
  if (IsQuery(args)) {
    PrintReply("%s\r\n", g_app_config.domain_name);
    return RESULT_OK;
  }
  char* cursor = args;
  const char* name = NextParam(&cursor);
  // A name as long as the field is refused too, since its terminating zero needs the last byte.
  if (name == nullptr || name[0] == '\0' || std::strlen(name) >= sizeof g_app_config.domain_name) {
    return RESULT_INVALID_INPUT;
  }
  record_guard hold;
  ConfigTextSet(g_app_config.domain_name, name);
  return RESULT_OK;
}

int KVCmd_SOPT2(char*) { return RESULT_OK; }
