// Sockets of the simulated LAN: real Linux sockets on loopback, with every
// address that crosses this interface translated through the LAN map of the
// socket's interface (module address <-> loopback twin; ports below 1024 at
// port + offset). A destination the map refuses is unreachable.
//
// A socket is a reference-counted object holding one descriptor for its whole
// life (close-on-exec, non-blocking), so a descriptor number is never reused
// while any thread still holds the object. Every wait polls the descriptor
// together with the socket's wake channel: hostnet_socket_shutdown, from any
// thread, ends every wait on the socket at once and for good; the descriptor
// is closed when the last reference goes.
//
// A socket with a TLS session (hostnet_tls.h) sends and receives through it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/rtos/ref_handle.h"

constexpr int HOSTNET_OK = 0;
constexpr int HOSTNET_TIMEOUT = 2;  // nothing within the time-out
constexpr int HOSTNET_ERROR = -1;
constexpr int HOSTNET_CLOSED = -2;       // the peer ended the connection
constexpr int HOSTNET_ABORTED = -3;      // shut down by hostnet_socket_shutdown
constexpr int HOSTNET_UNREACHABLE = -5;  // the LAN map refuses the destination

constexpr uint32_t HOSTNET_WAIT_FOREVER = 0xFFFFFFFFu;

enum class hostnet_socket_kind : uint8_t { tcp, udp };

struct hostnet_socket;
// Holders of a socket keep it through hostnet_socket_ref; the last one to let go
// closes the descriptor.
void ref_retain(hostnet_socket* socket);
void ref_release(hostnet_socket* socket);
using hostnet_socket_ref = ref_handle<hostnet_socket>;

// A fresh socket of the interface (0 station, 1 access points); empty when
// the system refuses one.
hostnet_socket_ref hostnet_socket_create(uint8_t interface, hostnet_socket_kind kind);

// Wakes every wait on the socket with HOSTNET_ABORTED and makes every later call
// fail the same way; a connection is shut in both directions (a TLS session
// first says goodbye when it can). Safe from any thread, any number of times.
void hostnet_socket_shutdown(hostnet_socket* socket);
bool hostnet_socket_is_shut(const hostnet_socket* socket);

uint8_t hostnet_socket_interface(const hostnet_socket* socket);

// Binds to the interface's own address; port 0 lets the system choose.
int hostnet_socket_bind(hostnet_socket* socket, uint16_t port);
// The bound port as the module sees it (0 when not bound).
uint16_t hostnet_socket_local_port(const hostnet_socket* socket);
bool hostnet_socket_is_bound(const hostnet_socket* socket);
int hostnet_socket_listen(hostnet_socket* socket, int backlog);
// Waits for a client on listener, woken by a shutdown of listener or of
// waker; the connection is a new socket.
int hostnet_socket_accept(hostnet_socket* listener, hostnet_socket* waker, uint32_t timeout_ms,
                          hostnet_socket_ref* out);
int hostnet_socket_connect(hostnet_socket* socket, uint32_t address, uint16_t port, uint32_t timeout_ms);
// The connected peer, as the module sees it.
int hostnet_socket_peer(const hostnet_socket* socket, uint32_t* address, uint16_t* port);

// Sends all bytes within the time-out; sent tells how many went.
int hostnet_socket_send(hostnet_socket* socket, const void* data, size_t length, uint32_t timeout_ms, size_t* sent);
// The same for several pieces sent as one stream in one call: the peer may
// be woken once for all of them rather than once for each.
struct hostnet_piece {
  const void* data;
  size_t length;
};
int hostnet_socket_send_pieces(hostnet_socket* socket, const hostnet_piece* pieces, size_t count, uint32_t timeout_ms,
                               size_t* sent);
// While held, a TCP connection's sends are gathered into full segments and
// its peer is not woken for each; the release pushes what is gathered. A
// held connection still sends within the host stack's own short limit.
// Other sockets: no effect.
int hostnet_socket_hold_output(hostnet_socket* socket, bool hold);
// Up to capacity bytes as soon as any arrive; HOSTNET_CLOSED at the peer's end.
int hostnet_socket_receive(hostnet_socket* socket, void* buffer, size_t capacity, uint32_t timeout_ms,
                           size_t* received);

// One datagram each way. Of a datagram longer than capacity, the first
// capacity bytes are kept.
int hostnet_socket_send_to(hostnet_socket* socket, uint32_t address, uint16_t port, const void* data, size_t length);
int hostnet_socket_receive_from(hostnet_socket* socket, void* buffer, size_t capacity, uint32_t timeout_ms,
                                size_t* received, uint32_t* address, uint16_t* port);

// Waits until the descriptor is readable (or writable); for the TLS layer.
int hostnet_socket_wait(hostnet_socket* socket, bool for_write, uint32_t timeout_ms);

// A deadline in ms from now on the monotonic clock; HOSTNET_WAIT_FOREVER never
// passes. ms_left gives what remains (HOSTNET_WAIT_FOREVER for none, 0 once past).
struct hostnet_deadline {
  bool forever = true;
  int64_t at_ms = 0;
};
hostnet_deadline hostnet_deadline_after(uint32_t timeout_ms);
uint32_t hostnet_deadline_ms_left(const hostnet_deadline& deadline);
