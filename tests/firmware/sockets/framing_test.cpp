// The header and closing characters that frame received data in command
// mode, from the "+SFORM=" settings to the exact bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "firmware/sockets/received_data.h"

namespace {

struct framing_case {
  const char* flags;
  char chars[SFORM_CHAR_COUNT];
  uint8_t scid;
  uint32_t ipv4;
  uint16_t port;
  size_t length;
  std::string header;
  std::string closing;
};

std::string Header(const framing_case& c) {
  char out[RECEIVE_HEADER_SIZE];
  const size_t used = BuildReceiveHeader(out, c.flags, c.chars, c.scid, c.ipv4, c.port, c.length);
  EXPECT_EQ(used, std::strlen(out));
  return std::string(out, used);
}

std::string Closing(const framing_case& c) {
  char out[3];
  const size_t used = BuildReceiveClosing(out, c.flags, c.chars);
  return std::string(out, used);
}

constexpr uint32_t kPeer = 0xC0A80C02;  // 192.168.12.2

net_address Ipv4Address(uint32_t value) {
  net_address address{};
  address.ip_version = NET_IPV4;
  std::memcpy(address.ip, &value, sizeof value);
  return address;
}

TEST(ReceiveFraming, FlagsAndCharactersGiveExactBytes) {
  const framing_case cases[] = {
      // The defaults.
      {"111111111", {'{', ',', '}', '\r', '\n'}, 0, kPeer, 5000, 5, "{0,192.168.12.2,5000,5}", "\r\n"},
      // Nothing on: the bare data.
      {"000000000", {'{', ',', '}', '\r', '\n'}, 0, kPeer, 5000, 5, "", ""},
      // No delimiters, and a closing character of value 0 adds nothing.
      {"110001110", {'{', ';', '}', '\0', '\n'}, 0, kPeer, 5000, 5, "{05}", ""},
      // Cls2 alone.
      {"111111101", {'{', ',', '}', '\r', '\n'}, 3, kPeer, 5000, 5, "{3,192.168.12.2,5000,5}", "\n"},
      // The delimiter flag puts all three delimiters in, whatever is off.
      {"001000000", {'{', ',', '}', '\r', '\n'}, 0, kPeer, 5000, 5, ",,,", ""},
      // SCID in lower-case hexadecimal, ports and lengths in decimal.
      {"011111000", {'<', '|', '>', 'x', 'y'}, 7, 0x0A000001, 65535, 1460, "7|10.0.0.1|65535|1460", ""},
      // Any flag character but '1' is off.
      {"1x2 1000y", {'A', ',', 'B', 'C', 'D'}, 1, kPeer, 80, 1, "A80", ""},
  };
  for (const framing_case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(Header(c), c.header);
    EXPECT_EQ(Closing(c), c.closing);
  }
}

TEST(ReceiveFraming, AddressTextIsDottedDecimalInTheCallersBuffer) {
  char text[IPV4_TEXT_SIZE];
  char other[IPV4_TEXT_SIZE];
  EXPECT_STREQ(Ipv4ToText(text, Ipv4Address(0xFFFFFFFF)), "255.255.255.255");
  EXPECT_STREQ(Ipv4ToText(other, Ipv4Address(kPeer)), "192.168.12.2");
  EXPECT_STREQ(text, "255.255.255.255");
}

}  // namespace
