// Dotted-quad and MAC address texts: one way of reading and writing them for
// the host layer and the firmware.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t IPV4_TEXT_SIZE = 16;  // "255.255.255.255" and its NUL
constexpr size_t MAC_TEXT_SIZE = 18;   // "02:52:56:80:00:01" and its NUL

// "a.b.c.d" with the first number from the most significant byte.
char* ipv4_to_text(char out[IPV4_TEXT_SIZE], uint32_t address);
// Four decimal numbers of 0 to 255 joined by single dots, read from text on;
// *end is left just behind the fourth number. False, with *address 0, when
// text does not start with such an address.
bool ipv4_parse_prefix(const char* text, uint32_t* address, const char** end);
// The whole text is such an address.
bool ipv4_from_text(const char* text, uint32_t* address);
// The address whose dotted quad is octets[0].octets[1].octets[2].octets[3].
inline uint32_t ipv4_from_octets(const uint8_t octets[4]) {
  return (uint32_t{octets[0]} << 24) | (uint32_t{octets[1]} << 16) | (uint32_t{octets[2]} << 8) | octets[3];
}

// Six upper-case hex pairs joined by colons.
char* mac_to_text(char out[MAC_TEXT_SIZE], const uint8_t mac[6]);
