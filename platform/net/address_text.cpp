/*
 * Converts IPv4 and MAC addresses to text, and IPv4 text back to a number. The writers fill the
 * caller's buffer, which must have the full size, and return it for direct use in a call;
 * ipv4_from_text builds on ipv4_parse_prefix.
 */
#include "platform/net/address_text.h"

#include <cstdio>

char* ipv4_to_text(char out[IPV4_TEXT_SIZE], uint32_t address) {
  std::snprintf(out, IPV4_TEXT_SIZE, "%u.%u.%u.%u", (address >> 24) & 0xFFu, (address >> 16) & 0xFFu,
                (address >> 8) & 0xFFu, address & 0xFFu);
  return out;
}

bool ipv4_parse_prefix(const char* text, uint32_t* address, const char** end) {
  *address = 0;
  if (text == nullptr) return false;
  const char* p = text;
  uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (*p != '.') return false;
      ++p;
    }
    if (*p < '0' || *p > '9') return false;
    uint32_t number = 0;
    while (*p >= '0' && *p <= '9') {
      number = number * 10 + static_cast<uint32_t>(*p - '0');
      // Checked after each digit, so number never passes 2559 and cannot overflow, however long
      // the run of digits.
      if (number > 255) return false;
      ++p;
    }
    value = (value << 8) | number;
  }
  *address = value;
  if (end != nullptr) *end = p;
  return true;
}

bool ipv4_from_text(const char* text, uint32_t* address) {
  const char* end = nullptr;
  if (!ipv4_parse_prefix(text, address, &end) || *end != '\0') {
    *address = 0;
    return false;
  }
  return true;
}

char* mac_to_text(char out[MAC_TEXT_SIZE], const uint8_t mac[6]) {
  std::snprintf(out, MAC_TEXT_SIZE, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return out;
}
