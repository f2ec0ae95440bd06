// UDP sockets of the module.
#include <cstring>

#include "firmware/net/tcp_udp_internal.h"

// Opens, uses and closes UDP sockets, each a handle slot that holds one reference to a host
// socket. Creating binds the socket before it reaches the slot, so other calls find either a bound
// socket or none. Sending and receiving check that the interface is up, then take their own hold
// on the handle, so a delete on another thread cannot free the socket under them. Packets change
// hands only on success: a sent one is freed here, a received one belongs to the caller.
int wiced_udp_create_socket(wiced_udp_socket_t* socket, uint16_t port, uint8_t interface) {
  socket->interface = interface & 1;
  // Emptied before the first check that can fail, so after a failed create the later calls find no
  // socket and return an error.
  socket->handle.store(nullptr);
  if (!NetInterfaceUp(socket->interface)) return NET_RESULT_NOT_UP;
  hostnet_socket_ref created = hostnet_socket_create(socket->interface, hostnet_socket_kind::udp);
  if (!created) return NET_RESULT_ERROR;
  if (hostnet_socket_bind(created.get(), port) != HOSTNET_OK) return NET_RESULT_ERROR;
  NetPut(socket->handle, std::move(created));
  return NET_RESULT_SUCCESS;
}

uint16_t net_udp_local_port(wiced_udp_socket_t* socket) {
  const hostnet_socket_ref handle = NetHold(socket->handle);
  return handle.get() ? hostnet_socket_local_port(handle.get()) : 0;
}

int wiced_udp_send(wiced_udp_socket_t* socket, const net_address* address, uint16_t port, wiced_packet_t* packet) {
  if (!NetInterfaceUp(socket->interface)) return NET_RESULT_NOT_UP;
  if (!packet || address->ip_version != NET_IPV4) return NET_RESULT_ERROR;
  const hostnet_socket_ref handle = NetHold(socket->handle);
  if (!handle.get()) return NET_RESULT_ERROR;
  if (hostnet_socket_send_to(handle.get(), NetAddressToIpv4(*address), port, packet->data + packet->start,
                             packet->end - packet->start) != HOSTNET_OK) {
    return NET_RESULT_ERROR;  // the packet stays with the caller
  }
  net_packet_delete(packet);
  return NET_RESULT_SUCCESS;
}

int wiced_udp_receive(wiced_udp_socket_t* socket, wiced_packet_t** packet, uint32_t timeout_ms) {
  *packet = nullptr;
  if (!NetInterfaceUp(socket->interface)) return NET_RESULT_NOT_UP;
  const hostnet_socket_ref handle = NetHold(socket->handle);
  if (!handle.get()) return NET_RESULT_ERROR;
  wiced_packet_t* received = nullptr;
  // The handle is passed as waker, so shutting the socket also ends a wait for a free packet. This
  // wait and the receive below each get the full timeout_ms: with 100, the call can take close to
  // 200 ms.
  int allocated = net_packet_allocate(NET_POOL_RX, 0, timeout_ms, &received, handle.get());
  if (allocated != NET_RESULT_SUCCESS) return allocated;
  size_t length = 0;
  uint32_t source = 0;
  uint16_t source_port = 0;
  int result = hostnet_socket_receive_from(handle.get(), received->data, NET_PACKET_PAYLOAD, timeout_ms, &length,
                                           &source, &source_port);
  if (result != HOSTNET_OK) {
    net_packet_delete(received);
    return result == HOSTNET_TIMEOUT || result == HOSTNET_ABORTED ? NET_RESULT_TIMEOUT : NET_RESULT_ERROR;
  }
  // The length can serve as the end offset because the packet was allocated with no header room,
  // so its data starts at 0.
  received->end = static_cast<uint16_t>(length);
  received->source_address = source;
  received->source_port = source_port;
  *packet = received;
  return NET_RESULT_SUCCESS;
}

int net_udp_delete_socket(wiced_udp_socket_t* socket) {
  // Taking the handle out first means that of two deletes only one gets the socket; the other
  // returns an error.
  const hostnet_socket_ref handle = NetTake(socket->handle);
  if (!handle) return NET_RESULT_ERROR;
  hostnet_socket_shutdown(handle.get());
  return NET_RESULT_SUCCESS;
}

int wiced_packet_create_udp(wiced_udp_socket_t*, uint16_t, wiced_packet_t** packet, uint8_t** data, uint16_t* room) {
  *packet = nullptr;
  *data = nullptr;
  *room = 0;
  wiced_packet_t* created = nullptr;
  int allocated = net_packet_allocate(NET_POOL_TX, NET_UDP_HEADER_ROOM, 1, &created);  // one tick
  if (allocated != NET_RESULT_SUCCESS) return allocated;
  *packet = created;
  *data = created->data + created->start;
  *room = static_cast<uint16_t>(NET_PACKET_PAYLOAD - created->start);
  return NET_RESULT_SUCCESS;
}

int net_udp_packet_get_info(wiced_packet_t* packet, net_address* address, uint16_t* port) {
  if (!packet) return NET_RESULT_ERROR;
  *address = NetAddressIpv4(packet->source_address);
  *port = packet->source_port;
  return NET_RESULT_SUCCESS;
}
