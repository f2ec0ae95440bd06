/*
 * Moves socket data both ways: received bytes to the host, and buffers out to the network. In data
 * mode received bytes go through untouched; otherwise a configured text header and closing are
 * built around them and the three parts are written under one print lock. A send first takes a
 * counted reference to the socket and a copy of its slot, so a close from another thread cannot
 * delete the socket during the call. Both directions refresh the slot's activity time, which the
 * idle close counts from.
 */
#include "firmware/sockets/received_data.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "firmware/base/messages.h"
#include "firmware/base/result_codes.h"
#include "firmware/config/config_record.h"
#include "firmware/net/tcp_udp_layer.h"
#include "firmware/serial/serial_core.h"
#include "firmware/sockets/socket_handle.h"
#include "platform/rtos/kit_rtos.h"

namespace {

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
  // vsnprintf returns the length the text needed, not what fitted, hence the clamp: 250 used plus
  // 10 wanted gives 260, cut to 255, the index of the final zero.
  used += static_cast<size_t>(wrote);
  if (used > sizeof out - 1) used = sizeof out - 1;
}

// A character element; value 0 adds nothing, as "%c" with 0 appended as text would.
void AppendChar(char (&out)[RECEIVE_HEADER_SIZE], size_t& used, char ch) {
  if (ch != '\0' && used < sizeof out - 1) {
    out[used++] = ch;
    out[used] = '\0';
  }
}

uint32_t Ipv4Of(const net_address& address) { return NetAddressToIpv4(address); }

}  // namespace

size_t BuildReceiveHeader(char (&out)[RECEIVE_HEADER_SIZE], const char flags[SFORM_FLAG_COUNT],
                          const char chars[SFORM_CHAR_COUNT], uint8_t scid, uint32_t ipv4, uint16_t port,
                          size_t length) {
  size_t used = 0;
  out[0] = '\0';
  const bool delimiters = FlagOn(flags, SFORM_DELIMITERS);
  if (FlagOn(flags, SFORM_START)) AppendChar(out, used, chars[SFORM_CHAR_START]);
  if (FlagOn(flags, SFORM_SCID)) Append(out, used, "%x", scid);
  if (delimiters) AppendChar(out, used, chars[SFORM_CHAR_DELIM]);
  if (FlagOn(flags, SFORM_ADDRESS)) {
    char text[IPV4_TEXT_SIZE];
    Append(out, used, "%s", ipv4_to_text(text, ipv4));
  }
  if (delimiters) AppendChar(out, used, chars[SFORM_CHAR_DELIM]);
  if (FlagOn(flags, SFORM_PORT)) Append(out, used, "%d", port);
  if (delimiters) AppendChar(out, used, chars[SFORM_CHAR_DELIM]);
  if (FlagOn(flags, SFORM_LENGTH)) Append(out, used, "%zu", length);
  if (FlagOn(flags, SFORM_END)) AppendChar(out, used, chars[SFORM_CHAR_END]);
  return used;
}

// Cls2 moves to the front when Cls1 is off or zero; two characters and the ending zero fill out
// exactly.
size_t BuildReceiveClosing(char (&out)[3], const char flags[SFORM_FLAG_COUNT], const char chars[SFORM_CHAR_COUNT]) {
  size_t used = 0;
  if (FlagOn(flags, SFORM_CLOSING_1) && chars[SFORM_CHAR_CLS1] != '\0') out[used++] = chars[SFORM_CHAR_CLS1];
  if (FlagOn(flags, SFORM_CLOSING_2) && chars[SFORM_CHAR_CLS2] != '\0') out[used++] = chars[SFORM_CHAR_CLS2];
  out[used] = '\0';
  return used;
}

char* Ipv4ToText(char (&target)[IPV4_TEXT_SIZE], net_address address) { return ipv4_to_text(target, Ipv4Of(address)); }

// --- Received data to the host ------------------------------------------------

int ReceivedDataOut(uint8_t scid, const uint8_t* data, size_t length, const net_address* remote_address,
                    const uint16_t* remote_port) {
  SocketSlotTouch(scid);
  if (SerialMode() == SERIAL_MODE_DATA) {
    HostWriteBytes(data, static_cast<uint32_t>(length));
    return 0;
  }
  socket_slot slot{};
  // The result can be ignored: the snapshot zeroes its copy first, so a slot that has just been
  // emptied gives a zero address and port 0.
  SocketSlotSnapshot(scid, &slot);
  const uint32_t ipv4 = Ipv4Of(remote_address != nullptr ? *remote_address : slot.remote_address);
  const uint16_t port = remote_port != nullptr ? *remote_port : slot.remote_port;
  char sform_flags[SFORM_FLAG_COUNT];
  char sform_chars[SFORM_CHAR_COUNT];
  std::memcpy(sform_flags, g_app_config.sform_flags, sizeof sform_flags);
  std::memcpy(sform_chars, g_app_config.sform_chars, sizeof sform_chars);
  char header[RECEIVE_HEADER_SIZE];
  const size_t header_length = BuildReceiveHeader(header, sform_flags, sform_chars, scid, ipv4, port, length);
  char closing[3];
  const size_t closing_length = BuildReceiveClosing(closing, sform_flags, sform_chars);
  // One packet's header, data and closing are never split by other output.
  PrintLock();
  HostWriteBytes(header, static_cast<uint32_t>(header_length));
  HostWriteBytes(data, static_cast<uint32_t>(length));
  HostWriteBytes(closing, static_cast<uint32_t>(closing_length));
  PrintUnlock();
  return 0;
}

// --- Network send -------------------------------------------------------------

namespace {

// TCP; with sent given, one packet at a time, so that *sent tells exactly
// what went.
int SendTcp(socket_handle* handle, const socket_slot& slot, const uint8_t* data, uint32_t length, uint32_t* sent) {
  int result = NET_RESULT_SUCCESS;
  if (sent == nullptr) {
    result = wiced_tcp_send_buffer(&handle->tcp_socket, data, static_cast<uint16_t>(length));
  }
  while (sent != nullptr && *sent < length) {
    wiced_packet_t* packet = nullptr;
    uint8_t* room_start = nullptr;
    uint16_t room = 0;
    // This packet is made just to learn how much one packet takes; it is deleted unused and the
    // chunk is sent from the buffer. With a room of 1460 each time, 3000 bytes go as 1460, 1460
    // and 80.
    result = wiced_packet_create_tcp(&handle->tcp_socket, static_cast<uint16_t>(length - *sent), &packet, &room_start,
                                     &room);
    // A room of 0 counts as a failure, since an empty chunk would never move *sent on and the loop
    // would not end.
    if (result != NET_RESULT_SUCCESS || room == 0) {
      net_packet_delete(packet);
      result = NET_RESULT_ERROR;
      break;
    }
    const uint16_t chunk = static_cast<uint16_t>(length - *sent < room ? length - *sent : room);
    net_packet_delete(packet);
    result = wiced_tcp_send_buffer(&handle->tcp_socket, data + *sent, chunk);
    // *sent then holds the total of the chunks before the failed one.
    if (result != NET_RESULT_SUCCESS) break;
    *sent += chunk;
  }
  if (result == NET_RESULT_SUCCESS) return 0;
  char address_text[IPV4_TEXT_SIZE];
  PrintError("KVNetwork_NetTx : wiced_tcp_send_buffer error (%d) %s:%d/%d", result,
             Ipv4ToText(address_text, slot.remote_address), slot.remote_port, slot.local_port);
  return EVENT_TCP_SEND_ERROR;
}

// UDP: a buffer longer than one datagram holds goes as several datagrams.
int SendUdp(socket_handle* handle, const socket_slot& slot, const uint8_t* data, uint32_t length, uint32_t* sent) {
  // sent is never null here: NetTx passes a local counter when its caller gave none. A length of 0
  // sends no datagram and returns 0.
  while (*sent < length) {
    wiced_packet_t* packet = nullptr;
    uint8_t* room_start = nullptr;
    uint16_t room = 0;
    if (wiced_packet_create_udp(&handle->udp_socket, static_cast<uint16_t>(length - *sent), &packet, &room_start,
                                &room) != NET_RESULT_SUCCESS ||
        room == 0) {
      net_packet_delete(packet);
      PrintError("UDP tx packet creation failed");
      return RESULT_ERROR;
    }
    const uint16_t chunk = static_cast<uint16_t>(length - *sent < room ? length - *sent : room);
    std::memcpy(room_start, data + *sent, chunk);
    net_packet_set_data_end(packet, room_start + chunk);
    if (wiced_udp_send(&handle->udp_socket, &slot.remote_address, slot.remote_port, packet) != NET_RESULT_SUCCESS) {
      PrintError("UDP tx packet failed");
      // A packet whose send failed is still this function's to delete; after a successful send it
      // is not touched again.
      net_packet_delete(packet);
      return RESULT_ERROR;
    }
    *sent += chunk;
  }
  return 0;
}

}  // namespace

namespace {

int NetTx(uint8_t scid, const uint8_t* data, uint32_t length, uint32_t* sent) {
  socket_slot slot{};
  // held keeps the handle alive until the return, and slot is a copy from the same moment, so a
  // close or reuse of the SCID meanwhile cannot change where this data goes.
  const socket_ref held = SocketSlotAcquire(scid, &slot);
  if (!held) return RESULT_INVALID_SCID;
  socket_handle* handle = held.get();
  // Counts as activity before the outcome is known, so a failed send also puts off the idle close.
  SocketSlotTouch(scid);
  int result = 0;
  if (slot.protocol == SOCKET_PROTOCOL_TCP) {
    // A server's slot is filled while it still listens; connected becomes 1 once AcceptClient has
    // stored the peer.
    if (slot.role == SOCKET_ROLE_SERVER && slot.connected == 0) {
      PrintError("KVNetwork_NetTx : no client on socket %d, %u bytes not sent", scid, length);
      result = RESULT_ERROR;
    } else {
      result = SendTcp(handle, slot, data, length, sent);
    }
  } else if (slot.protocol == SOCKET_PROTOCOL_UDP) {
    uint32_t datagram_bytes = 0;
    result = SendUdp(handle, slot, data, length, sent != nullptr ? sent : &datagram_bytes);
  }
  return result;
}

}  // namespace

int KVNetwork_NetTxCounted(uint8_t scid, const uint8_t* data, uint32_t length, uint32_t* sent) {
  *sent = 0;
  return NetTx(scid, data, length, sent);
}

int KVNetwork_NetTx(uint8_t scid, const uint8_t* data, uint32_t length) { return NetTx(scid, data, length, nullptr); }

void NetTxHold(uint8_t scid, bool hold) {
  socket_slot slot{};
  const socket_ref held = SocketSlotAcquire(scid, &slot);
  // Nothing happens on a free slot or a UDP one; the reference is dropped on return.
  if (held && slot.protocol == SOCKET_PROTOCOL_TCP) net_tcp_hold_output(&held.get()->tcp_socket, hold);
}
