// The socket manager's data path: received data written to the host (raw in
// data mode, framed by the "+SFORM=" header in command mode) and the send of
// a buffer on a socket id.
#pragma once
#include <cstddef>
#include <cstdint>

#include "firmware/net/network_layer.h"
#include "platform/net/address_text.h"

constexpr size_t RECEIVE_HEADER_SIZE = 256;
constexpr size_t SFORM_FLAG_COUNT = 9;
constexpr size_t SFORM_CHAR_COUNT = 5;

enum sform_flag_index : uint8_t {
  SFORM_START = 0,
  SFORM_SCID = 1,
  SFORM_DELIMITERS = 2,
  SFORM_ADDRESS = 3,
  SFORM_PORT = 4,
  SFORM_LENGTH = 5,
  SFORM_END = 6,
  SFORM_CLOSING_1 = 7,
  SFORM_CLOSING_2 = 8,
};
enum sform_char_index : uint8_t {
  SFORM_CHAR_START,
  SFORM_CHAR_DELIM,
  SFORM_CHAR_END,
  SFORM_CHAR_CLS1,
  SFORM_CHAR_CLS2
};

// The header of one received packet as text (a character of value 0 adds
// nothing); flags are '1' on, anything else off. Returns its length.
size_t BuildReceiveHeader(char (&out)[RECEIVE_HEADER_SIZE], const char flags[SFORM_FLAG_COUNT],
                          const char chars[SFORM_CHAR_COUNT], uint8_t scid, uint32_t ipv4, uint16_t port,
                          size_t length);
// What follows the data: Cls1 and/or Cls2; returns its length (0-2).
size_t BuildReceiveClosing(char (&out)[3], const char flags[SFORM_FLAG_COUNT], const char chars[SFORM_CHAR_COUNT]);

// Writes what a socket thread received: raw while the host link is in data
// mode, else framed, under the print lock. TCP sockets and UDP servers pass
// no address; UDP clients pass the datagram's source. 0.
int ReceivedDataOut(uint8_t scid, const uint8_t* data, size_t length, const net_address* remote_address = nullptr,
                    const uint16_t* remote_port = nullptr);

// Sends a buffer on a socket id: a TCP stream, or one UDP datagram to the
// slot's remote. 0 sent, 3 no such socket, 11 TCP send failure, 1 UDP
// failure (also data that does not fit one datagram, and data for a TCP
// server with no client).
int KVNetwork_NetTx(uint8_t scid, const uint8_t* data, uint32_t length);
// The same, telling in *sent how many bytes went before a failure.
int KVNetwork_NetTxCounted(uint8_t scid, const uint8_t* data, uint32_t length, uint32_t* sent);

// While the host's data keeps coming, a TCP socket's sends may be held and
// pushed together on the release; other sockets send as they are given.
void NetTxHold(uint8_t scid, bool hold);

// The dotted quad into the caller's own buffer (socket threads print at the
// same time); returns the text.
char* Ipv4ToText(char (&target)[IPV4_TEXT_SIZE], net_address address);
