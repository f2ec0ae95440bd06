// The DNS redirector's thread and the reply it builds in place of the query.
#include "firmware/web/dns_redirect.h"

#include <cstring>

#include "firmware/base/messages.h"
#include "firmware/net/tcp_udp_internal.h"

namespace {

// Wire layout of the one query shape accepted. The question ends at 12 + 21 + 4 = 37 bytes, and
// the answer goes straight after it, so a change to the fixed name moves every later offset.
constexpr size_t kHeaderSize = 12;
constexpr size_t kQuestionEnd = kHeaderSize + sizeof DNS_FIXED_NAME + 4;  // name, type, class
constexpr uint16_t kFlagResponse = 0x8000;
constexpr uint16_t kOpcodeMask = 0x7800;
constexpr uint16_t kReplyFlags = 0x8420;  // QR, AA, AD
constexpr uint8_t kAnswerTemplate[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4};
constexpr uint32_t kErrorPauseMs = 100;

// DNS fields travel high byte first. Going byte by byte gives the same result on any processor and
// puts no alignment demand on the packet: 0x84, 0x20 reads as 0x8420.
uint16_t read_u16(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }
void write_u16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

// The kit hands a thread one 32-bit argument; the one redirector of the one
// site is found here.
std::atomic<dns_redirect_state*> running_redirector{nullptr};

// Handles one packet per turn. Past the receive, each packet is either handed to the send or
// deleted, so a new exit from the loop body must do one of the two.
void dns_redirect_thread_main(uint32_t) {
  dns_redirect_state* state = running_redirector.load();
  while (state->stop.load() == 0) {
    wiced_packet_t* packet = nullptr;
    const int received = wiced_udp_receive(&state->socket, &packet, NET_WAIT_FOREVER_MS);
    if (received != NET_RESULT_SUCCESS) {
      // An interface gone down fails at once; do not spin on it.
      if (received != NET_RESULT_TIMEOUT) rtos_delay_ms(kErrorPauseMs);
      continue;
    }
    net_address sender{};
    uint16_t sender_port = 0;
    uint8_t* data = nullptr;
    uint16_t fragment = 0;
    uint16_t total = 0;
    net_udp_packet_get_info(packet, &sender, &sender_port);
    net_packet_get_data(packet, 0, &data, &fragment, &total);
    net_address own{};
    net_ip_get_ipv4_address(state->interface, &own);
    // The reply is written over the query and can be longer than it: 53 bytes against a shortest
    // accepted query of 37. The payload area must therefore hold the full reply from the packet's
    // start.
    const size_t room = NET_PACKET_PAYLOAD - packet->start;
    if (room < DNS_REPLY_SIZE || !DnsBuildRedirectReply(data, fragment, NetAddressToIpv4(own))) {
      net_packet_delete(packet);
      continue;
    }
    net_packet_set_data_end(packet, data + DNS_REPLY_SIZE);
    // A successful send takes the packet over; only a failed one leaves it to be deleted here.
    if (wiced_udp_send(&state->socket, &sender, sender_port, packet) != NET_RESULT_SUCCESS) net_packet_delete(packet);
  }
  net_udp_delete_socket(&state->socket);
}

}  // namespace

bool DnsBuildRedirectReply(uint8_t* buffer, size_t length, uint32_t address) {
  // The whole question must be there before any of it is read.
  if (length < kQuestionEnd) return false;
  const uint16_t flags = read_u16(buffer + 2);
  // The checks run before the first write, so a rejected packet is left unchanged.
  if ((flags & kFlagResponse) != 0 || (flags & kOpcodeMask) != 0 || read_u16(buffer + 4) == 0) return false;
  if (std::memcmp(buffer + kHeaderSize, DNS_FIXED_NAME, sizeof DNS_FIXED_NAME) != 0) return false;
  // Bytes 0 and 1, the query's ID, stay as received so that the client can match the reply.
  write_u16(buffer + 2, kReplyFlags);
  // The counts must describe the rewritten packet: one question, one answer, nothing more.
  // Whatever the query carried after byte 37 is overwritten or cut off at byte 53.
  write_u16(buffer + 4, 1);
  write_u16(buffer + 6, 1);
  write_u16(buffer + 8, 0);
  write_u16(buffer + 10, 0);
  std::memcpy(buffer + kQuestionEnd, kAnswerTemplate, sizeof kAnswerTemplate);
  uint8_t* answer = buffer + kQuestionEnd + sizeof kAnswerTemplate;
  // The address goes out top byte first: 0xC0A80101 becomes 192, 168, 1, 1.
  answer[0] = static_cast<uint8_t>(address >> 24);
  answer[1] = static_cast<uint8_t>(address >> 16);
  answer[2] = static_cast<uint8_t>(address >> 8);
  answer[3] = static_cast<uint8_t>(address);
  return true;
}
static_assert(kQuestionEnd + sizeof kAnswerTemplate + 4 == DNS_REPLY_SIZE);

int dns_redirect_start(dns_redirect_state* state, uint8_t interface) {
  state->stop.store(0);
  state->interface = interface;
  state->running = false;
  if (wiced_udp_create_socket(&state->socket, DNS_REDIRECT_PORT, interface) != NET_RESULT_SUCCESS) return -1;
  // Must be set before the thread exists, because the thread reads it once, as its first step, and
  // uses it unchecked.
  running_redirector.store(state);
  if (wiced_rtos_create_thread(&state->thread, DNS_THREAD_PRIORITY, "DNS thread", dns_redirect_thread_main,
                               DNS_THREAD_STACK_BYTES, 0) != RTOS_SUCCESS) {
    running_redirector.store(nullptr);
    PrintError("dns_redirect_start : DNS thread create error");
    net_udp_delete_socket(&state->socket);
    return -1;
  }
  state->running = true;
  return 0;
}

int dns_redirect_stop(dns_redirect_state* state) {
  if (!state->running) return 0;
  // Set before the shutdown, so that the loop finds the flag when its receive returns. The thread
  // deletes its own socket on the way out.
  state->stop.store(1);
  // The receive waits on the socket: shutting it ends the wait at once.
  const hostnet_socket_ref handle = NetHold(state->socket.handle);
  if (handle.get()) hostnet_socket_shutdown(handle.get());
  rtos_thread_wake(&state->thread);
  wiced_rtos_delete_thread(&state->thread);
  running_redirector.store(nullptr);
  state->running = false;
  return 0;
}
