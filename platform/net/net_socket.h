// Sockets of the simulated LAN: real Linux sockets on loopback, with every
// address that crosses this interface translated through the LAN map of the
// socket's interface (module address <-> loopback twin; ports below 1024 at
// port + offset). A destination the map refuses is unreachable.
//
// A socket is a reference-counted object holding one descriptor for its whole
// life (close-on-exec, non-blocking), so a descriptor number is never reused
// while any thread still holds the object. Every wait polls the descriptor
// together with the socket's wake channel: net_socket_shutdown, from any
// thread, ends every wait on the socket at once and for good; the descriptor
// is closed when the last reference goes.
//
// A socket with a TLS session (net_tls.h) sends and receives through it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/rtos/ref_handle.h"

constexpr int NET_OK = 0;
constexpr int NET_TIMEOUT = 2;  // nothing within the time-out
constexpr int NET_ERROR = -1;
constexpr int NET_CLOSED = -2;       // the peer ended the connection
constexpr int NET_ABORTED = -3;      // shut down by net_socket_shutdown
constexpr int NET_UNREACHABLE = -5;  // the LAN map refuses the destination

constexpr uint32_t NET_WAIT_FOREVER = 0xFFFFFFFFu;

enum class net_socket_kind : uint8_t { tcp, udp };

struct net_socket;
// Holders of a socket keep it through net_socket_ref; the last one to let go
// closes the descriptor.
void ref_retain(net_socket* socket);
void ref_release(net_socket* socket);
using net_socket_ref = ref_handle<net_socket>;

// A fresh socket of the interface (0 station, 1 access points); empty when
// the system refuses one.
net_socket_ref net_socket_create(uint8_t interface, net_socket_kind kind);

// Wakes every wait on the socket with NET_ABORTED and makes every later call
// fail the same way; a connection is shut in both directions (a TLS session
// first says goodbye when it can). Safe from any thread, any number of times.
void net_socket_shutdown(net_socket* socket);
bool net_socket_is_shut(const net_socket* socket);

uint8_t net_socket_interface(const net_socket* socket);

// Binds to the interface's own address; port 0 lets the system choose.
int net_socket_bind(net_socket* socket, uint16_t port);
// The bound port as the module sees it (0 when not bound).
uint16_t net_socket_local_port(const net_socket* socket);
bool net_socket_is_bound(const net_socket* socket);
int net_socket_listen(net_socket* socket, int backlog);
// Waits for a client on listener, woken by a shutdown of listener or of
// waker; the connection is a new socket.
int net_socket_accept(net_socket* listener, net_socket* waker, uint32_t timeout_ms, net_socket_ref* out);
int net_socket_connect(net_socket* socket, uint32_t address, uint16_t port, uint32_t timeout_ms);
// The connected peer, as the module sees it.
int net_socket_peer(const net_socket* socket, uint32_t* address, uint16_t* port);

// Sends all bytes within the time-out; sent tells how many went.
int net_socket_send(net_socket* socket, const void* data, size_t length, uint32_t timeout_ms, size_t* sent);
// Up to capacity bytes as soon as any arrive; NET_CLOSED at the peer's end.
int net_socket_receive(net_socket* socket, void* buffer, size_t capacity, uint32_t timeout_ms, size_t* received);

// One datagram each way. Of a datagram longer than capacity, the first
// capacity bytes are kept.
int net_socket_send_to(net_socket* socket, uint32_t address, uint16_t port, const void* data, size_t length);
int net_socket_receive_from(net_socket* socket, void* buffer, size_t capacity, uint32_t timeout_ms, size_t* received,
                            uint32_t* address, uint16_t* port);

// Waits until the descriptor is readable (or writable); for the TLS layer.
int net_socket_wait(net_socket* socket, bool for_write, uint32_t timeout_ms);

// A deadline in ms from now on the monotonic clock; NET_WAIT_FOREVER never
// passes. ms_left gives what remains (NET_WAIT_FOREVER for none, 0 once past).
struct net_deadline {
  bool forever = true;
  int64_t at_ms = 0;
};
net_deadline net_deadline_after(uint32_t timeout_ms);
uint32_t net_deadline_ms_left(const net_deadline& deadline);
