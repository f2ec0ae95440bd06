/*
 * Turns command text into fields and values. NextParam cuts fields in place, and its null for an
 * omitted field can go straight into the value parsers: the number parsers read it as 0, while the
 * bool, IPv4 and MAC parsers refuse it. The converters further down give no error code and return
 * whatever they could read. Letters and digits are tested as plain ASCII, independent of the
 * locale.
 */
#include "firmware/base/parsers.h"

#include <cstdio>
#include <cstring>

#include "firmware/base/result_codes.h"
#include "platform/net/address_text.h"

namespace {

// The C locale's blanks, spelled out so no locale can widen them.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// -1 for anything that is not a hexadecimal digit (':' and its neighbours
// included, which a range test on '0'..'?' would let through).
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

bool OnlyBlanksLeft(const char* p) { return *SkipBlanks(p) == '\0'; }

}  // namespace

// Ends each field by writing a NUL into the caller's text, so the returned pointer lives as long
// as that text. For a,,"b,c" successive calls give a, null, then b,c. An empty field moves the
// cursor past its comma, while at the end of the text the cursor stays on the NUL; that tells the
// two nulls apart.
char* NextParam(char** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  char* const at = *cursor;
  if (*at == '\0') return nullptr;

  char* first = at;
  while (IsBlank(*first)) ++first;
  const bool quoted = (*first == '"');
  // Blanks are skipped only to look for a quote. An unquoted field keeps its leading blanks, which
  // the number, bool and IPv4 parsers skip themselves.
  char* const start = quoted ? first + 1 : at;

  if (quoted && *start == '\0') {
    *cursor = start;
    return nullptr;
  }

  if (!quoted) {
    char* end = start;
    while (*end != '\0' && *end != ',') ++end;
    if (end == start) {  // empty field: a comma right at the start
      *cursor = end + 1;
      return nullptr;
    }
    if (*end == ',') {
      *end = '\0';
      *cursor = end + 1;
    } else {
      *cursor = end;
    }
    return start;
  }

  // Quoted: find the closing quote and the end of the field before writing
  // anything, so a refused field leaves the text as it was.
  char* closing = nullptr;
  char* end = start;
  for (; *end != '\0'; ++end) {
    // A comma ends the field only after the closing quote; with no closing quote the field runs to
    // the end of the text, commas included.
    if (*end == ',' && closing != nullptr) break;
    // For the first character end[-1] is the opening quote, so it can always be read.
    if (*end == '"' && end[-1] != '\\') {
      // The cursor has not moved either, so another call meets the same field again.
      if (closing != nullptr) return nullptr;  // a second closing quote
      closing = end;
    }
  }
  // Anything between the closing quote and the comma is dropped: "ab"x gives ab.
  if (closing != nullptr) *closing = '\0';
  if (*end == ',') {
    *end = '\0';
    *cursor = end + 1;
  } else {
    *cursor = end;
  }
  return start;
}

// Null or blank text counts as 0 and succeeds, so a caller that needs a value must check for its
// presence first. On refusal the output is 0.
int ParseNumber(const char* text, uint32_t* out, bool hexadecimal) {
  *out = 0;
  if (text == nullptr) return RESULT_OK;
  const char* p = SkipBlanks(text);
  if (*p == '\0') return RESULT_OK;

  const uint32_t base = hexadecimal ? 16 : 10;
  // 64 bits wide so that a digit too many shows before anything wraps: 4294967296 reaches
  // 429496729 * 10 + 6, one above UINT32_MAX, and is refused.
  uint64_t value = 0;
  if (hexadecimal && HexDigitValue(*p) < 0) return RESULT_INVALID_INPUT;
  for (;; ++p) {
    const int digit = hexadecimal ? HexDigitValue(*p) : (IsDecimalDigit(*p) ? *p - '0' : -1);
    if (digit < 0) break;
    value = value * base + static_cast<uint64_t>(digit);
    if (value > UINT32_MAX) return RESULT_INVALID_INPUT;
  }
  if (!OnlyBlanksLeft(p)) return RESULT_INVALID_INPUT;
  *out = static_cast<uint32_t>(value);
  return RESULT_OK;
}

int ParseDecimal(const char* text, uint32_t* out) { return ParseNumber(text, out, false); }
int ParseHex(const char* text, uint32_t* out) { return ParseNumber(text, out, true); }

int ParseDecimalMax(const char* text, uint32_t max, uint32_t* out) {
  // Parsed into a local because ParseNumber clears its output at once. Null or blank text passes
  // as 0 whatever max is.
  uint32_t value = 0;
  if (ParseDecimal(text, &value) != RESULT_OK || value > max) return RESULT_INVALID_INPUT;
  *out = value;
  return RESULT_OK;
}

int ParseBool(const char* text, uint8_t* out) {
  if (text == nullptr) return RESULT_INVALID_INPUT;
  const char* p = SkipBlanks(text);
  // Blanks may lead but not follow. Empty text fails on p[0], so p[1] is not read beyond the NUL.
  if ((p[0] != '0' && p[0] != '1') || p[1] != '\0') return RESULT_INVALID_INPUT;
  *out = static_cast<uint8_t>(p[0] - '0');
  return RESULT_OK;
}

int ParseIpv4(const char* text, uint8_t out[4]) {
  std::memset(out, 0, 4);
  if (text == nullptr) return RESULT_INVALID_INPUT;
  uint32_t address = 0;
  const char* end = nullptr;
  if (!ipv4_parse_prefix(SkipBlanks(text), &address, &end) || !OnlyBlanksLeft(end)) return RESULT_INVALID_INPUT;
  for (int part = 0; part < 4; ++part) out[part] = static_cast<uint8_t>(address >> (24 - 8 * part));
  return RESULT_OK;
}

// Takes groups of one or two digits separated by a colon or a space. A refusal can leave the
// groups read so far in the output, so use it only after RESULT_OK.
int ParseMac(const char* text, uint8_t out[6]) {
  std::memset(out, 0, 6);
  if (text == nullptr || *text == '\0') return RESULT_INVALID_INPUT;
  const char* p = text;
  int groups = 0;
  while (*p != '\0') {
    if (HexDigitValue(*p) < 0) return RESULT_INVALID_INPUT;
    uint32_t value = 0;
    int digits = 0;
    while (HexDigitValue(*p) >= 0) {
      if (++digits > 2) return RESULT_INVALID_INPUT;
      value = value * 16 + static_cast<uint32_t>(HexDigitValue(*p));
      ++p;
    }
    if (*p != '\0' && *p != ':' && *p != ' ') return RESULT_INVALID_INPUT;
    // Surplus groups are counted but not stored, which keeps the write in bounds until the count
    // is checked below.
    if (groups < 6) out[groups] = static_cast<uint8_t>(value);
    ++groups;
    if (*p != '\0') ++p;  // the one separator; the next group must follow or the text end
  }
  if (groups != 6) return RESULT_INVALID_INPUT;
  bool all_zero = true;
  bool all_ones = true;
  for (int i = 0; i < 6; ++i) {
    all_zero = all_zero && out[i] == 0x00;
    all_ones = all_ones && out[i] == 0xFF;
  }
  // The all-zero and the broadcast address are refused although they are well formed.
  return (all_zero || all_ones) ? RESULT_INVALID_INPUT : RESULT_OK;
}

int CompareNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char ca = UpperAscii(a[i]);
    const char cb = UpperAscii(b[i]);
    if (ca != cb) return static_cast<unsigned char>(ca) - static_cast<unsigned char>(cb);
    // Both texts end here, so nothing is read past their NULs when n is larger than their length.
    if (ca == '\0') return 0;
  }
  return 0;
}

void StrToUpper(char* text) {
  for (; *text != '\0'; ++text) *text = UpperAscii(*text);
}

namespace {
struct security_name_row {
  const char* name;
  uint32_t value;
};
// Looked up in this order both ways.
constexpr security_name_row kSecurityNames[] = {
    {"OPEN", SECURITY_OPEN},          {"WEP", SECURITY_WEP},         {"WPA2AES", SECURITY_WPA2_AES},
    {"WPA2TKIP", SECURITY_WPA2_TKIP}, {"WPA2", SECURITY_WPA2_MIXED}, {"WPA", SECURITY_WPA_TKIP},
    {"WPAAES", SECURITY_WPA_AES},
};
}  // namespace

int32_t SecurityTypeFromName(const char* name) {
  if (name == nullptr) return -1;
  for (const auto& row : kSecurityNames) {
    // The whole name must match, so WPA is not taken for WPA2.
    if (std::strcmp(row.name, name) == 0) return static_cast<int32_t>(row.value);
  }
  return -1;
}

char* SecurityTypeToName(char out[SECURITY_NAME_SIZE], uint32_t value) {
  out[0] = '\0';
  for (const auto& row : kSecurityNames) {
    if (row.value == value) {
      std::snprintf(out, SECURITY_NAME_SIZE, "%s", row.name);
      break;
    }
  }
  return out;
}

uint32_t HexTextToU32(const char* text) {
  uint32_t value = 0;
  for (int i = 0; i < 8; ++i) {
    const int digit = HexDigitValue(text[i]);
    // The NUL is no digit either, so short text ends the loop; 1F:20 gives 0x1F.
    if (digit < 0) break;
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return value;
}

uint8_t* MacTextToBytes(uint8_t out[6], const char* text) {
  std::memset(out, 0, 6);
  if (text == nullptr) return out;
  const char* p = text;
  for (int group = 0; group < 6 && *p != '\0'; ++group) {
    // Only the low byte of a group is kept. The text 0:1A:2 gives 00 1A 02 and leaves the last
    // three bytes 0.
    out[group] = static_cast<uint8_t>(HexTextToU32(p));
    const char* colon = std::strchr(p, ':');
    if (colon == nullptr) break;
    p = colon + 1;
  }
  return out;
}

char* MacBytesToText(char out[MAC_TEXT_SIZE], const uint8_t mac[6]) { return mac_to_text(out, mac); }

uint32_t Ipv4TextToU32(const char* text) {
  uint32_t address = 0;
  ipv4_parse_prefix(text != nullptr ? SkipBlanks(text) : nullptr, &address, nullptr);
  return address;
}

char* UartSettingsToText(char* out, size_t out_size, const uart_stored_settings& settings) {
  const char* parity = "";
  switch (settings.parity) {
    case 0: parity = "N"; break;
    case 0x400: parity = "E"; break;
    case 0x600: parity = "O"; break;
    default: break;
  }
  const char* data_bits = "";
  if (settings.word_length == 0x1000) {
    data_bits = "8";
  } else if (settings.word_length == 0) {
    // With word length 0 a parity setting costs one data bit: parity 0x400 shows 7, parity 0 shows
    // 8.
    data_bits = settings.parity == 0 ? "8" : "7";
  }
  const char* stop_bits = "";
  switch (settings.stop_bits) {
    case 0: stop_bits = "1"; break;
    case 0x1000: stop_bits = "0.5"; break;
    case 0x2000: stop_bits = "2"; break;
    case 0x3000: stop_bits = "1.5"; break;
    default: break;
  }
  const char* flow = "";
  switch (settings.flow_control) {
    case 0: flow = "N"; break;
    case 0x300: flow = "HW"; break;
    default: break;
  }
  std::snprintf(out, out_size, "%u,%s,%s,%s,%s", static_cast<unsigned>(settings.baud), parity, data_bits, stop_bits,
                flow);
  return out;
}
