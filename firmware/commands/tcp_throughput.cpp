/*
 * Runs a one-client TCP test on the calling thread and prints its progress.
 * TcpThroughputTestServer creates a socket, listens and waits for a client, looking at the host
 * UART after each accept timeout; the test kind then picks the receive or the send routine. That
 * routine also handles the ending: it disconnects and deletes the socket before it returns.
 * Sending borrows the shared transmit buffer and puts its held bytes back at the end.
 */
#include "firmware/commands/tcp_throughput.h"

#include <cstring>
#include <memory>

#include "firmware/base/board.h"
#include "firmware/base/messages.h"
#include "firmware/net/network_layer.h"
#include "firmware/net/tcp_udp_layer.h"
#include "firmware/serial/host_link.h"
#include "firmware/sockets/data_mode.h"

namespace {

constexpr uint8_t CHAR_CR = 13;

// Takes what the host typed while the server waits: true once a line ended.
bool HostGaveUp() {
  uint8_t byte = 0;
  // Bytes ahead of the CR are dropped, so text without a CR does not end the wait.
  while (uart_receive_bytes(HOST_UART, &byte, 1, 0) == HOST_READ_OK) {
    if (byte == CHAR_CR) return true;
  }
  return false;
}

void EndConnection(wiced_tcp_socket_t* socket) {
  net_tcp_disconnect(socket);
  net_tcp_delete_socket(socket);
}

void ReceiveUntilEnough(wiced_tcp_socket_t* socket) {
  uint32_t total = 0;
  for (;;) {
    wiced_packet_t* packet = nullptr;
    const int result = net_tcp_receive(socket, &packet, NET_WAIT_FOREVER_MS);
    if (result == NET_RESULT_SUCCESS) {
      uint8_t* data = nullptr;
      uint16_t fragment = 0, length = 0;
      net_packet_get_data(packet, 0, &data, &fragment, &length);
      PrintReply("TCP Throughput : Recv Loop (%d, %d, %d)\r\n", fragment, length, static_cast<int>(total));
      total += fragment;
      net_packet_delete(packet);
      // The limit is strict: at exactly 1000000 bytes the loop goes on. With fragments of 1460
      // bytes, 684 make 998640 and the 685th ends the test at 1000100.
      if (total > THROUGHPUT_RECEIVE_ENOUGH) {
        EndConnection(socket);
        PrintReply("TCP Throughput : Recv End (%d)\r\n", static_cast<int>(total));
        return;
      }
      continue;
    }
    // A timeout on a live connection is no failure and the wait resumes; without a connection it
    // falls through to the error exit, like the other results.
    if (result == NET_RESULT_TIMEOUT) {
      PrintReply("TCP Throughput : Error Pending - 100 \r\n");
      if (net_tcp_is_connected(socket)) {
        PrintReply("TCP Throughput : Error Pending - 110 \r\n");
        continue;
      }
    }
    if (packet != nullptr) net_packet_delete(packet);
    EndConnection(socket);
    PrintReply("TCP Throughput : Error 130 \r\n");
    PrintReply("TCP Throughput : Recv End (%d)\r\n", static_cast<int>(total));
    return;
  }
}

void SendBlocks(wiced_tcp_socket_t* socket) {
  // The transmit buffer is the block's scratch room; the bytes it held for
  // the data-mode socket are put back afterwards.
  s2w_tx_guard hold;
  static uint8_t held[S2W_TX_BUFFER_SIZE];
  const uint32_t held_length = s2w_tx_length;
  std::memcpy(held, s2w_tx_buffer, held_length);

  uint8_t line[TEST_LINE_LENGTH];
  FillTestLine(line);
  // 1400 is a multiple of 100, so 14 copies at offsets 0 to 1300 fill the block exactly; an uneven
  // ratio would write past its end.
  for (uint32_t offset = 0; offset < THROUGHPUT_SEND_BLOCK; offset += TEST_LINE_LENGTH) {
    std::memcpy(s2w_tx_buffer + offset, line, TEST_LINE_LENGTH);
  }
  uint32_t sent_bytes = 0;
  for (uint32_t sends = 1; sends <= THROUGHPUT_SEND_COUNT; ++sends) {
    if (wiced_tcp_send_buffer(socket, s2w_tx_buffer, THROUGHPUT_SEND_BLOCK) != NET_RESULT_SUCCESS) {
      PrintReply("TCP Throughput : Error 210 \r\n");
    }
    sent_bytes += THROUGHPUT_SEND_BLOCK;
    PrintReply("TCP Throughput : Send Loop (%d, %d)\r\n", static_cast<int>(sends), static_cast<int>(sent_bytes));
  }
  PrintReply("TCP Throughput : Send End (%d)\r\n", static_cast<int>(sent_bytes));
  EndConnection(socket);
  std::memcpy(s2w_tx_buffer, held, held_length);
}

}  // namespace

void FillTestLine(uint8_t (&line)[TEST_LINE_LENGTH]) {
  for (uint32_t i = 0; i < TEST_LINE_LENGTH - 2; ++i) line[i] = static_cast<uint8_t>('0' + (i + 1) % 10);
  line[TEST_LINE_LENGTH - 2] = '\r';
  line[TEST_LINE_LENGTH - 1] = '\n';
}

void TcpThroughputTestServer(int kind) {
  PrintReply("TCP Throughput Start \r\n");
  auto socket = std::make_unique<wiced_tcp_socket_t>();
  if (net_tcp_create_socket(socket.get(), NET_INTERFACE_STATION) != NET_RESULT_SUCCESS) {
    PrintReply("TCP Throughput : Error 101 \r\n");
    return;
  }
  if (net_tcp_listen(socket.get(), THROUGHPUT_TEST_PORT) != NET_RESULT_SUCCESS) {
    PrintReply("TCP Throughput : Error 105 \r\n");
    net_tcp_delete_socket(socket.get());
    return;
  }
  for (;;) {
    const int accepted = net_tcp_accept(socket.get());
    if (accepted == NET_RESULT_SUCCESS) break;
    // An accept timeout is the moment to poll the host. Other failures end the wait without
    // reading the UART, since || stops at the first true side.
    if (accepted != NET_RESULT_TIMEOUT || HostGaveUp()) {
      PrintReply("TCP Throughput : Error 120 \r\n");
      net_tcp_delete_socket(socket.get());
      return;
    }
  }
  PrintReply("TCP Throughput : Accepted \r\n");
  // Any kind other than 3 sends, not just 4.
  if (kind == THROUGHPUT_KIND_RECEIVE) {
    ReceiveUntilEnough(socket.get());
  } else {
    SendBlocks(socket.get());
  }
}
