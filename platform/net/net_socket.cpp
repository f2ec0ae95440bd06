// Loopback sockets behind the module's TCP/UDP layer.
#include "platform/net/net_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/lan/lan_map.h"
#include "platform/net/net_socket_internal.h"

namespace {

// Steady clock, so a change of the system's wall time neither shortens nor stretches a running
// wait.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Address and port come in host byte order and are swapped here, so callers must not convert them
// first.
sockaddr_in host_endpoint(uint32_t host_address, uint16_t host_port) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_addr.s_addr = htonl(host_address);
  endpoint.sin_port = htons(host_port);
  return endpoint;
}

// Module destination -> host endpoint. 0.0.0.0 is nobody's address.
int destination(const net_socket* socket, uint32_t address, uint16_t port, sockaddr_in* out) {
  uint32_t host_address = 0;
  // Checked before the LAN map is asked: net_socket_bind passes 0 to the same lan_to_host to get
  // the interface's own address, so 0 has to be refused here as a destination.
  if (address == 0 || port == 0) return NET_UNREACHABLE;
  if (lan_to_host(socket->interface, address, &host_address) != LAN_OK) return NET_UNREACHABLE;
  *out = host_endpoint(host_address, lan_host_port(port));
  return NET_OK;
}

// Takes ownership of fd: it ends up in the new socket, or is closed here when no wake channel can
// be made. The caller must not close it after a null result. The new socket starts with one
// reference, which the caller adopts.
net_socket* wrap_descriptor(int fd, uint8_t interface, net_socket_kind kind) {
  int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    close(fd);
    return nullptr;
  }
  auto* socket = new net_socket;
  socket->fd = fd;
  socket->wake_fd = wake_fd;
  // Keeps the index to 0 or 1, the two interfaces there are.
  socket->interface = interface & 1;
  socket->kind = kind;
  return socket;
}

// Reads errno, so it must run directly after the failed call. A reset or broken pipe counts as the
// peer's end; any other error is NET_ERROR.
int errno_result() { return errno == EPIPE || errno == ECONNRESET ? NET_CLOSED : NET_ERROR; }

}  // namespace

// Callers with a retry loop take the deadline once, before the loop, so all rounds share one
// time-out. With the clock at 10000, a time-out of 5000 gives at_ms 15000. The empty braces keep
// the default forever = true.
net_deadline net_deadline_after(uint32_t timeout_ms) {
  if (timeout_ms == NET_WAIT_FOREVER) return {};
  return {false, now_ms() + timeout_ms};
}

// For at_ms 15000 this gives 3000 at clock 12000 and 0 from 15000 on. A finite deadline from
// net_deadline_after has at most 0xFFFFFFFE left, so its result is never mistaken for
// NET_WAIT_FOREVER.
uint32_t net_deadline_ms_left(const net_deadline& deadline) {
  if (deadline.forever) return NET_WAIT_FOREVER;
  int64_t left = deadline.at_ms - now_ms();
  return left <= 0 ? 0 : static_cast<uint32_t>(left);
}

// The wait shared by the calls below. NET_OK only means that the descriptor has something to
// report, which includes an error or hang-up; the caller learns which by repeating its own call or
// reading SO_ERROR.
int net_socket_poll(net_socket* socket, short events, const net_deadline& deadline) {
  for (;;) {
    if (socket->shut.load()) return NET_ABORTED;
    pollfd fds[2] = {{socket->fd, events, 0}, {socket->wake_fd, POLLIN, 0}};
    uint32_t left = net_deadline_ms_left(deadline);
    // poll takes a signed int and waits without end when it is negative, so large values are
    // capped: 3000000000 ms becomes 2147483647.
    int timeout = left == NET_WAIT_FOREVER ? -1 : static_cast<int>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left);
    int ready = poll(fds, 2, timeout);
    if (ready < 0) {
      // The next round works out the time left again from the deadline, so signals do not lengthen
      // the wait.
      if (errno == EINTR) continue;
      return NET_ERROR;
    }
    // Tested before the socket's own events, so a shutdown wins even when data is ready as well.
    if (fds[1].revents != 0 || socket->shut.load()) return NET_ABORTED;
    if (fds[0].revents != 0) return NET_OK;
    if (ready == 0 && left != NET_WAIT_FOREVER) return NET_TIMEOUT;
  }
}

net_socket_ref net_socket_create(uint8_t interface, net_socket_kind kind) {
  int type = (kind == net_socket_kind::tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC | SOCK_NONBLOCK;
  int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) return nullptr;
  if (kind == net_socket_kind::tcp) {
    // A server listens again on its port at once, and a client's fixed local
    // port is free again while the last connection sits in TIME_WAIT.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  return net_socket_ref::adopt(wrap_descriptor(fd, interface, kind));
}

void ref_retain(net_socket* socket) { socket->references.fetch_add(1); }

void ref_release(net_socket* socket) {
  // fetch_sub returns the count before the subtraction, so 1 marks the last holder. Only that
  // thread goes on to free the session, both descriptors and the object.
  if (socket->references.fetch_sub(1) != 1) return;
  if (net_tls_session* session = socket->tls.exchange(nullptr)) net_tls_session_free(session);
  close(socket->fd);
  close(socket->wake_fd);
  delete socket;
}

void net_socket_shutdown(net_socket* socket) {
  // The exchange lets only the first caller through. The flag is set before the wake-up is
  // written, so a woken thread already finds shut true.
  if (!socket || socket->shut.exchange(true)) return;
  // The goodbye has to go out before the descriptor is shut below, since nothing can be sent after
  // that.
  if (net_tls_session* session = socket->tls.load()) net_tls_session_goodbye(session);
  uint64_t one = 1;
  // Nothing here reads the eventfd back, so it stays readable and ends later polls too, not just
  // the ones waiting now.
  ssize_t written = write(socket->wake_fd, &one, sizeof one);
  (void)written;
  if (socket->kind == net_socket_kind::tcp) ::shutdown(socket->fd, SHUT_RDWR);
}

bool net_socket_is_shut(const net_socket* socket) { return socket->shut.load(); }

uint8_t net_socket_interface(const net_socket* socket) { return socket->interface; }

int net_socket_bind(net_socket* socket, uint16_t port) {
  if (socket->shut.load()) return NET_ABORTED;
  uint32_t host_address = 0;
  if (lan_to_host(socket->interface, 0, &host_address) != LAN_OK) return NET_UNREACHABLE;
  sockaddr_in endpoint = host_endpoint(host_address, lan_host_port(port));
  if (bind(socket->fd, reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint) != 0) return NET_ERROR;
  // Keeps the module's number, not the host's: the two differ where lan_host_port shifts the port,
  // and net_socket_local_port must report the one asked for.
  socket->module_port.store(port);
  socket->bound.store(true);
  return NET_OK;
}

uint16_t net_socket_local_port(const net_socket* socket) {
  if (!socket->bound.load()) return 0;
  // A stored 0 means that the system chose the port, in a bind to port 0 or in a connect without a
  // bind; the number is then read from the descriptor.
  if (uint16_t asked = socket->module_port.load()) return asked;
  sockaddr_in endpoint{};
  socklen_t length = sizeof endpoint;
  if (getsockname(socket->fd, reinterpret_cast<sockaddr*>(&endpoint), &length) != 0) return 0;
  return ntohs(endpoint.sin_port);
}

bool net_socket_is_bound(const net_socket* socket) { return socket->bound.load(); }

int net_socket_listen(net_socket* socket, int backlog) {
  if (socket->shut.load()) return NET_ABORTED;
  return listen(socket->fd, backlog) == 0 ? NET_OK : NET_ERROR;
}

int net_socket_accept(net_socket* listener, net_socket* waker, uint32_t timeout_ms, net_socket_ref* out) {
  out->reset();
  net_deadline deadline = net_deadline_after(timeout_ms);
  for (;;) {
    if (waker && waker->shut.load()) return NET_ABORTED;
    // Tried before the deadline is looked at, so a time-out of 0 still picks up a client that is
    // already queued.
    int fd = accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      *out = net_socket_ref::adopt(wrap_descriptor(fd, listener->interface, net_socket_kind::tcp));
      return *out ? NET_OK : NET_ERROR;
    }
    // ECONNABORTED means that one client left before it was accepted. The listener is still good,
    // so the loop waits for the next client.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED && errno != EINTR) return NET_ERROR;
    // Both wake channels count: the listener may be shared by the sockets
    // listening on one port, while the waker is the caller's own socket.
    pollfd fds[3] = {
        {listener->fd, POLLIN, 0}, {listener->wake_fd, POLLIN, 0}, {waker ? waker->wake_fd : -1, POLLIN, 0}};
    uint32_t left = net_deadline_ms_left(deadline);
    if (left == 0) return NET_TIMEOUT;
    int timeout = left == NET_WAIT_FOREVER ? -1 : static_cast<int>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left);
    int ready = poll(fds, waker ? 3 : 2, timeout);
    if (ready < 0 && errno != EINTR) return NET_ERROR;
    if (fds[1].revents != 0 || (waker && fds[2].revents != 0) || listener->shut.load()) return NET_ABORTED;
  }
}

int net_socket_connect(net_socket* socket, uint32_t address, uint16_t port, uint32_t timeout_ms) {
  if (socket->shut.load()) return NET_ABORTED;
  sockaddr_in endpoint{};
  if (int refused = destination(socket, address, port, &endpoint); refused != NET_OK) return refused;
  net_deadline deadline = net_deadline_after(timeout_ms);
  if (connect(socket->fd, reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint) != 0) {
    // The descriptor does not block, so a connect normally starts here and finishes in the
    // background; any other error is final.
    if (errno != EINPROGRESS) return NET_ERROR;
    int waited = net_socket_poll(socket, POLLOUT, deadline);
    if (waited != NET_OK) return waited;
    // A failed attempt makes the descriptor writable too. Only SO_ERROR tells a finished
    // connection from a refused one.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return NET_ERROR;
  }
  // A connected socket has a local port even without a bind, so net_socket_local_port may now look
  // it up.
  socket->bound.store(true);
  return NET_OK;
}

int net_socket_peer(const net_socket* socket, uint32_t* address, uint16_t* port) {
  sockaddr_in endpoint{};
  socklen_t length = sizeof endpoint;
  if (getpeername(socket->fd, reinterpret_cast<sockaddr*>(&endpoint), &length) != 0) return NET_ERROR;
  *address = lan_to_module(socket->interface, ntohl(endpoint.sin_addr.s_addr));
  *port = ntohs(endpoint.sin_port);
  return NET_OK;
}

int net_socket_send(net_socket* socket, const void* data, size_t length, uint32_t timeout_ms, size_t* sent) {
  // A socket with a session must not put plain bytes on the wire, so the whole call goes to the
  // TLS half.
  if (socket->tls.load()) return net_tls_session_send(socket, data, length, timeout_ms, sent);
  size_t done = 0;
  if (sent) *sent = 0;
  // One deadline covers all the pieces. If 2000 of 3000 bytes go out and the peer then stops
  // reading, the result is NET_TIMEOUT with sent at 2000.
  net_deadline deadline = net_deadline_after(timeout_ms);
  while (done < length) {
    if (socket->shut.load()) return NET_ABORTED;
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that would
    // end the process.
    ssize_t count = ::send(socket->fd, static_cast<const uint8_t*>(data) + done, length - done, MSG_NOSIGNAL);
    if (count > 0) {
      done += static_cast<size_t>(count);
      if (sent) *sent = done;
      continue;
    }
    if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return errno_result();
    int waited = net_socket_poll(socket, POLLOUT, deadline);
    if (waited != NET_OK) return waited;
  }
  return NET_OK;
}

int net_socket_receive(net_socket* socket, void* buffer, size_t capacity, uint32_t timeout_ms, size_t* received) {
  if (socket->tls.load()) return net_tls_session_receive(socket, buffer, capacity, timeout_ms, received);
  *received = 0;
  net_deadline deadline = net_deadline_after(timeout_ms);
  for (;;) {
    if (socket->shut.load()) return NET_ABORTED;
    ssize_t count = recv(socket->fd, buffer, capacity, 0);
    if (count > 0) {
      *received = static_cast<size_t>(count);
      return NET_OK;
    }
    // recv also gives 0 after the socket's own shutdown, so the flag decides between a local stop
    // and the peer's end.
    if (count == 0) return socket->shut.load() ? NET_ABORTED : NET_CLOSED;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return errno_result();
    int waited = net_socket_poll(socket, POLLIN, deadline);
    if (waited != NET_OK) return waited;
  }
}

int net_socket_send_to(net_socket* socket, uint32_t address, uint16_t port, const void* data, size_t length) {
  if (socket->shut.load()) return NET_ABORTED;
  sockaddr_in endpoint{};
  if (int refused = destination(socket, address, port, &endpoint); refused != NET_OK) return refused;
  for (;;) {
    ssize_t count =
        sendto(socket->fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint);
    // A datagram goes out whole or not at all, so there is no partial progress to track as in
    // net_socket_send. An empty datagram succeeds with a count of 0.
    if (count == static_cast<ssize_t>(length)) return NET_OK;
    if (count < 0 && errno == EINTR) continue;
    // A full send queue on loopback clears at once; a short wait keeps the
    // datagram instead of dropping it.
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int waited = net_socket_poll(socket, POLLOUT, net_deadline_after(1000));
      if (waited != NET_OK) return waited;
      continue;
    }
    return NET_ERROR;
  }
}

int net_socket_receive_from(net_socket* socket, void* buffer, size_t capacity, uint32_t timeout_ms, size_t* received,
                            uint32_t* address, uint16_t* port) {
  *received = 0;
  net_deadline deadline = net_deadline_after(timeout_ms);
  for (;;) {
    if (socket->shut.load()) return NET_ABORTED;
    sockaddr_in source{};
    socklen_t length = sizeof source;
    // MSG_TRUNC makes recvfrom return the datagram's real length, even beyond the buffer. 1500
    // bytes arriving for a capacity of 512 give count 1500, and received must be cut to 512.
    ssize_t count = recvfrom(socket->fd, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&source), &length);
    // Unlike on a TCP stream, 0 is a valid result here: an empty datagram, not the end of a
    // connection.
    if (count >= 0) {
      // A datagram longer than the buffer keeps its first part, as a
      // packet chain's first fragment would.
      *received = static_cast<size_t>(count) > capacity ? capacity : static_cast<size_t>(count);
      if (address) *address = lan_to_module(socket->interface, ntohl(source.sin_addr.s_addr));
      if (port) *port = ntohs(source.sin_port);
      return NET_OK;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return NET_ERROR;
    int waited = net_socket_poll(socket, POLLIN, deadline);
    if (waited != NET_OK) return waited;
  }
}

// Polls the descriptor itself and never turns to the session, so the TLS half can call it without
// coming back into its own send or receive.
int net_socket_wait(net_socket* socket, bool for_write, uint32_t timeout_ms) {
  return net_socket_poll(socket, for_write ? POLLOUT : POLLIN, net_deadline_after(timeout_ms));
}
