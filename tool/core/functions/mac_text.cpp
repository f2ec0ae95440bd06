/*
 * Adds or subtracts one on the last three octets of a MAC address text. It works on a lower-case
 * copy, which replaces the caller's string only once an octet has absorbed the step.
 */
#include "tool/core/functions/mac_text.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t kMacTextLength = 17;
constexpr size_t kLowOctets[] = {15, 12, 9};  // least significant first

unsigned ReadOctet(const std::string& mac, size_t at) {
  // Read as "%x" would: the leading hexadecimal digits of the pair.
  char pair[3] = {mac[at], mac[at + 1], '\0'};
  return static_cast<unsigned>(std::strtoul(pair, nullptr, 16));
}

void WriteOctet(std::string* mac, size_t at, unsigned value) {
  char pair[3];
  std::snprintf(pair, sizeof pair, "%02x", value & 0xFF);
  (*mac)[at] = pair[0];
  (*mac)[at + 1] = pair[1];
}

}  // namespace

bool StepMacText(std::string* mac, int step) {
  std::string text = *mac;
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (text.size() != kMacTextLength) return false;
  const unsigned edge = step > 0 ? 0xFF : 0x00;
  // Stepping ...:00:ff up finds the last octet at its edge, writes 00 there and moves on to
  // position 12, which becomes 01 and ends the loop.
  for (size_t at : kLowOctets) {
    unsigned octet = ReadOctet(text, at);
    if (octet != edge) {
      WriteOctet(&text, at, step > 0 ? octet + 1 : octet - 1);
      *mac = text;
      return true;
    }
    WriteOctet(&text, at, step > 0 ? 0x00 : 0xFF);  // carry or borrow onwards
  }
  return false;
}
