// The DNS redirector beside the configuration web site: on UDP port 53 of the
// site's interface it answers queries for the module's one fixed host name
// with the interface's IPv4 address, and drops every other packet.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "firmware/net/tcp_udp_layer.h"
#include "platform/rtos/kit_rtos.h"

constexpr uint16_t DNS_REDIRECT_PORT = 53;
constexpr uint8_t DNS_THREAD_PRIORITY = 5;
constexpr uint32_t DNS_THREAD_STACK_BYTES = 1024;
constexpr size_t DNS_REPLY_SIZE = 53;
// The fixed host name in wire form: "config.ravio800.lan".
constexpr uint8_t DNS_FIXED_NAME[] = {6,   'c', 'o', 'n', 'f', 'i', 'g', 8,   'r', 'a', 'v',
                                      'i', 'o', '8', '0', '0', 3,   'l', 'a', 'n', 0};
static_assert(sizeof DNS_FIXED_NAME == 21);
// The same name as text: the site answers to it (and to its address) only.
constexpr char DNS_FIXED_HOST_NAME[] = "config.ravio800.lan";

// True when wire is text in DNS wire form (labels of one length byte each).
constexpr bool dns_wire_spells(const uint8_t* wire, size_t wire_size, const char* text) {
  size_t at = 0;
  size_t out = 0;
  while (at < wire_size && wire[at] != 0) {
    if (out > 0 && text[out++] != '.') return false;
    for (size_t i = 1; i <= wire[at]; ++i) {
      if (at + i >= wire_size || text[out++] != static_cast<char>(wire[at + i])) return false;
    }
    at += wire[at] + 1u;
  }
  return text[out] == '\0' && at + 1 == wire_size;
}
static_assert(dns_wire_spells(DNS_FIXED_NAME, sizeof DNS_FIXED_NAME, DNS_FIXED_HOST_NAME));

struct dns_redirect_state {
  std::atomic<uint8_t> stop{0};
  wiced_udp_socket_t socket;
  wiced_thread_t thread;
  uint8_t interface = 0;
  bool running = false;  // the thread exists
};

// 0 with the thread running; -1 when the socket or the thread could not be had
// (a failed thread start is reported and leaves nothing behind).
int dns_redirect_start(dns_redirect_state* state, uint8_t interface);
// Ends the thread and waits for it; nothing to do when none runs. 0.
int dns_redirect_stop(dns_redirect_state* state);

// Turns a query of length bytes in buffer (capacity at least
// DNS_REPLY_SIZE) into the reply for address; false when the packet is to
// be dropped (too short, an answer, another opcode, no question, another name).
bool DnsBuildRedirectReply(uint8_t* buffer, size_t length, uint32_t address);
