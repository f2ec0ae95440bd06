// Loopback sockets behind the module's TCP/UDP layer.
#include "platform/net/hostnet_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/lan/lan_map.h"
#include "platform/net/hostnet_socket_internal.h"

namespace {

// The steady clock keeps deadlines in place when the wall clock is set.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Takes both values in host byte order and stores them in network order, so callers must not swap
// them first.
sockaddr_in host_endpoint(uint32_t host_address, uint16_t host_port) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_addr.s_addr = htonl(host_address);
  endpoint.sin_port = htons(host_port);
  return endpoint;
}

// Module destination -> host endpoint. 0.0.0.0 is nobody's address.
int destination(const hostnet_socket* socket, uint32_t address, uint16_t port, sockaddr_in* out) {
  uint32_t host_address = 0;
  if (address == 0 || port == 0) return HOSTNET_UNREACHABLE;
  if (lan_to_host(socket->interface, address, &host_address) != LAN_OK) return HOSTNET_UNREACHABLE;
  *out = host_endpoint(host_address, lan_host_port(port));
  return HOSTNET_OK;
}

// Owns fd from the call on: when no eventfd can be had it closes fd and returns null, so a caller
// must not close it again.
hostnet_socket* wrap_descriptor(int fd, uint8_t interface, hostnet_socket_kind kind) {
  // The wake channel. hostnet_socket_shutdown writes to it and nothing in this file reads it back,
  // so it stays readable and ends later waits as well as the current ones.
  int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    close(fd);
    return nullptr;
  }
  auto* socket = new hostnet_socket;
  socket->fd = fd;
  socket->wake_fd = wake_fd;
  socket->interface = interface & 1;
  socket->kind = kind;
  return socket;
}

// Reads errno, so it must run straight after the failed call. A peer that is gone counts as
// closed, not as an error.
int errno_result() { return errno == EPIPE || errno == ECONNRESET ? HOSTNET_CLOSED : HOSTNET_ERROR; }

constexpr size_t MAX_SEND_PIECES = 16;

// Moves the message's vectors past count bytes that went out.
void skip_sent(msghdr& message, size_t count) {
  // With pieces of 10 and 20 bytes and count 15, the first piece is dropped and the second starts
  // 5 bytes in with 15 left. An empty piece at the front is stepped over without using up count,
  // so the loop still ends.
  while (count > 0 && message.msg_iovlen > 0) {
    iovec& first = message.msg_iov[0];
    const size_t taken = count < first.iov_len ? count : first.iov_len;
    first.iov_base = static_cast<uint8_t*>(first.iov_base) + taken;
    first.iov_len -= taken;
    count -= taken;
    if (first.iov_len == 0) {
      ++message.msg_iov;
      --message.msg_iovlen;
    }
  }
}

// Up to MAX_SEND_PIECES pieces of a plain connection, in as few sends as
// the socket's room allows.
int send_group(hostnet_socket* socket, const hostnet_piece* pieces, size_t count, const hostnet_deadline& deadline,
               size_t* sent) {
  iovec vectors[MAX_SEND_PIECES];
  size_t left = 0;
  for (size_t i = 0; i < count; ++i) {
    // iovec has no const form; sendmsg only reads the data.
    vectors[i] = {const_cast<void*>(pieces[i].data), pieces[i].length};
    left += pieces[i].length;
  }
  msghdr message{};
  message.msg_iov = vectors;
  message.msg_iovlen = count;
  // Counts bytes, not pieces, so a group of empty pieces succeeds without a send.
  while (left > 0) {
    if (socket->shut.load()) return HOSTNET_ABORTED;
    // MSG_NOSIGNAL turns a send to a closed connection into EPIPE; otherwise SIGPIPE would by
    // default end the process.
    const ssize_t written = ::sendmsg(socket->fd, &message, MSG_NOSIGNAL);
    if (written > 0) {
      *sent += static_cast<size_t>(written);
      left -= static_cast<size_t>(written);
      skip_sent(message, static_cast<size_t>(written));
      continue;
    }
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return errno_result();
    // The send is tried first and the wait comes only when the socket has no room. On a time-out
    // or a shutdown *sent already holds the bytes that went out.
    const int waited = hostnet_socket_poll(socket, POLLOUT, deadline);
    if (waited != HOSTNET_OK) return waited;
  }
  return HOSTNET_OK;
}

}  // namespace

hostnet_deadline hostnet_deadline_after(uint32_t timeout_ms) {
  if (timeout_ms == HOSTNET_WAIT_FOREVER) return {};
  // An absolute moment, not a duration: the loops that wait several times for one call then share
  // a single time budget.
  return {false, now_ms() + timeout_ms};
}

uint32_t hostnet_deadline_ms_left(const hostnet_deadline& deadline) {
  if (deadline.forever) return HOSTNET_WAIT_FOREVER;
  int64_t left = deadline.at_ms - now_ms();
  return left <= 0 ? 0 : static_cast<uint32_t>(left);
}

// Every wait for data or room in this file except accept's goes through here. HOSTNET_OK means any
// event on the descriptor, including an error or hang-up, so the caller must repeat its own call
// to learn what happened. A shutdown of the socket or of the waker wins over readiness.
int hostnet_socket_poll(hostnet_socket* socket, short events, const hostnet_deadline& deadline, hostnet_socket* waker) {
  for (;;) {
    if (socket->shut.load() || (waker && waker->shut.load())) return HOSTNET_ABORTED;
    // poll skips a negative descriptor, and the third entry's revents stays 0 without a waker, so
    // the test below needs no extra case.
    pollfd fds[3] = {{socket->fd, events, 0}, {socket->wake_fd, POLLIN, 0}, {waker ? waker->wake_fd : -1, POLLIN, 0}};
    uint32_t left = hostnet_deadline_ms_left(deadline);
    // Without the cap a large value would turn negative as an int, which poll takes as no limit at
    // all.
    int timeout = left == HOSTNET_WAIT_FOREVER ? -1 : static_cast<int>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left);
    // A spent deadline still polls once with time-out 0, so a socket that is ready gives
    // HOSTNET_OK even for a timeout_ms of 0.
    int ready = poll(fds, waker ? 3 : 2, timeout);
    if (ready < 0) {
      // A signal ended the wait early; the next pass works out the time left afresh.
      if (errno == EINTR) continue;
      return HOSTNET_ERROR;
    }
    if (fds[1].revents != 0 || fds[2].revents != 0 || socket->shut.load() || (waker && waker->shut.load())) {
      return HOSTNET_ABORTED;
    }
    if (fds[0].revents != 0) return HOSTNET_OK;
    if (ready == 0 && left != HOSTNET_WAIT_FOREVER) return HOSTNET_TIMEOUT;
  }
}

hostnet_socket_ref hostnet_socket_create(uint8_t interface, hostnet_socket_kind kind) {
  // Non-blocking is a must: the calls here try first and then wait in poll, where the wake channel
  // can end the wait. A blocking recv would not notice it.
  int type = (kind == hostnet_socket_kind::tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC | SOCK_NONBLOCK;
  int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) return nullptr;
  if (kind == hostnet_socket_kind::tcp) {
    // A server listens again on its port at once, and a client's fixed local
    // port is free again while the last connection sits in TIME_WAIT.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  return hostnet_socket_ref::adopt(wrap_descriptor(fd, interface, kind));
}

void ref_retain(hostnet_socket* socket) { socket->references.fetch_add(1); }

void ref_release(hostnet_socket* socket) {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference; from
  // 2 the socket lives on.
  if (socket->references.fetch_sub(1) != 1) return;
  // The session goes before the descriptor it runs over is closed.
  if (hostnet_tls_session* session = socket->tls.exchange(nullptr)) hostnet_tls_session_free(session);
  close(socket->fd);
  close(socket->wake_fd);
  delete socket;
}

// Ends the waits of other threads but leaves both descriptors open. They are closed in
// ref_release, so a thread still inside a call cannot meet a descriptor number that was reused.
void hostnet_socket_shutdown(hostnet_socket* socket) {
  // The exchange lets only the first caller go on. The flag is set before the wake-up, so a woken
  // thread finds it set.
  if (!socket || socket->shut.exchange(true)) return;
  // Comes before ::shutdown, while the connection can still carry data.
  if (hostnet_tls_session* session = socket->tls.load()) hostnet_tls_session_goodbye(session);
  // An eventfd takes writes of exactly eight bytes; any non-zero value makes it readable.
  uint64_t one = 1;
  ssize_t written = write(socket->wake_fd, &one, sizeof one);
  (void)written;
  if (socket->kind == hostnet_socket_kind::tcp) ::shutdown(socket->fd, SHUT_RDWR);
}

bool hostnet_socket_is_shut(const hostnet_socket* socket) { return socket->shut.load(); }

uint8_t hostnet_socket_interface(const hostnet_socket* socket) { return socket->interface; }

// Binds to the interface's own address, so it fails with HOSTNET_UNREACHABLE until the interface
// has a network and an address in it.
int hostnet_socket_bind(hostnet_socket* socket, uint16_t port) {
  if (socket->shut.load()) return HOSTNET_ABORTED;
  uint32_t host_address = 0;
  if (lan_to_host(socket->interface, 0, &host_address) != LAN_OK) return HOSTNET_UNREACHABLE;
  sockaddr_in endpoint = host_endpoint(host_address, lan_host_port(port));
  if (bind(socket->fd, reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint) != 0) return HOSTNET_ERROR;
  // Keeps the port as the module asked for it: with an offset of 8000, port 80 is bound at 8080
  // but still reported as 80. It is stored before bound, so a thread that sees bound also sees the
  // port.
  socket->module_port.store(port);
  socket->bound.store(true);
  return HOSTNET_OK;
}

uint16_t hostnet_socket_local_port(const hostnet_socket* socket) {
  if (!socket->bound.load()) return 0;
  // 0 here means that port 0 was asked for or that connect bound the socket by itself; the
  // system's pick is then read back from the descriptor.
  if (uint16_t asked = socket->module_port.load()) return asked;
  sockaddr_in endpoint{};
  socklen_t length = sizeof endpoint;
  if (getsockname(socket->fd, reinterpret_cast<sockaddr*>(&endpoint), &length) != 0) return 0;
  return ntohs(endpoint.sin_port);
}

bool hostnet_socket_is_bound(const hostnet_socket* socket) { return socket->bound.load(); }

// Expects hostnet_socket_bind first: the system gives an unbound TCP socket a port of its own
// choice on every host address.
int hostnet_socket_listen(hostnet_socket* socket, int backlog) {
  if (socket->shut.load()) return HOSTNET_ABORTED;
  return listen(socket->fd, backlog) == 0 ? HOSTNET_OK : HOSTNET_ERROR;
}

// Takes a waiting connection at once and polls only when there is none. A timeout_ms of 0
// therefore makes one attempt and returns HOSTNET_TIMEOUT. The new socket takes over the
// listener's interface.
int hostnet_socket_accept(hostnet_socket* listener, hostnet_socket* waker, uint32_t timeout_ms,
                          hostnet_socket_ref* out) {
  out->reset();
  hostnet_deadline deadline = hostnet_deadline_after(timeout_ms);
  for (;;) {
    if (waker && waker->shut.load()) return HOSTNET_ABORTED;
    // The flags are given again because Linux does not pass them on from the listener to the
    // accepted socket.
    int fd = accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      *out = hostnet_socket_ref::adopt(wrap_descriptor(fd, listener->interface, hostnet_socket_kind::tcp));
      // Empty when wrap_descriptor failed, which has closed the connection already.
      return *out ? HOSTNET_OK : HOSTNET_ERROR;
    }
    // ECONNABORTED means that a peer gave up before it was accepted; the listener is fine and
    // waits for the next one.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED && errno != EINTR) return HOSTNET_ERROR;
    // Both wake channels count: the listener may be shared by the sockets
    // listening on one port, while the waker is the caller's own socket.
    pollfd fds[3] = {
        {listener->fd, POLLIN, 0}, {listener->wake_fd, POLLIN, 0}, {waker ? waker->wake_fd : -1, POLLIN, 0}};
    uint32_t left = hostnet_deadline_ms_left(deadline);
    if (left == 0) return HOSTNET_TIMEOUT;
    int timeout = left == HOSTNET_WAIT_FOREVER ? -1 : static_cast<int>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left);
    int ready = poll(fds, waker ? 3 : 2, timeout);
    if (ready < 0 && errno != EINTR) return HOSTNET_ERROR;
    // After an interrupted poll the revents are still 0 from their initialisation, so the loop
    // just tries again.
    if (fds[1].revents != 0 || (waker && fds[2].revents != 0) || listener->shut.load()) return HOSTNET_ABORTED;
  }
}

int hostnet_socket_connect(hostnet_socket* socket, uint32_t address, uint16_t port, uint32_t timeout_ms) {
  if (socket->shut.load()) return HOSTNET_ABORTED;
  sockaddr_in endpoint{};
  if (int refused = destination(socket, address, port, &endpoint); refused != HOSTNET_OK) return refused;
  hostnet_deadline deadline = hostnet_deadline_after(timeout_ms);
  if (connect(socket->fd, reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint) != 0) {
    // A non-blocking connect normally reports EINPROGRESS and finishes in the background; any
    // other error is final.
    if (errno != EINPROGRESS) return HOSTNET_ERROR;
    int waited = hostnet_socket_poll(socket, POLLOUT, deadline);
    if (waited != HOSTNET_OK) return waited;
    int error = 0;
    socklen_t length = sizeof error;
    // Becoming writable only says that the attempt is over. SO_ERROR tells a connection from a
    // refusal.
    if (getsockopt(socket->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return HOSTNET_ERROR;
  }
  // connect gives an unbound socket a local port, and this lets hostnet_socket_local_port look it
  // up.
  socket->bound.store(true);
  return HOSTNET_OK;
}

// Fails on a socket that is not connected and then leaves both outputs untouched.
int hostnet_socket_peer(const hostnet_socket* socket, uint32_t* address, uint16_t* port) {
  sockaddr_in endpoint{};
  socklen_t length = sizeof endpoint;
  if (getpeername(socket->fd, reinterpret_cast<sockaddr*>(&endpoint), &length) != 0) return HOSTNET_ERROR;
  *address = lan_to_module(socket->interface, ntohl(endpoint.sin_addr.s_addr));
  *port = ntohs(endpoint.sin_port);
  return HOSTNET_OK;
}

int hostnet_socket_send(hostnet_socket* socket, const void* data, size_t length, uint32_t timeout_ms, size_t* sent) {
  // A single piece takes the same path as many, so plain and TLS sending are told apart in one
  // place.
  const hostnet_piece whole{data, length};
  return hostnet_socket_send_pieces(socket, &whole, 1, timeout_ms, sent);
}

// One deadline covers all the pieces. *sent is the total over the groups, kept up to date on
// failure too, so the caller can tell how much of the data went out.
int hostnet_socket_send_pieces(hostnet_socket* socket, const hostnet_piece* pieces, size_t count, uint32_t timeout_ms,
                               size_t* sent) {
  size_t done = 0;
  if (sent) *sent = 0;
  const hostnet_deadline deadline = hostnet_deadline_after(timeout_ms);
  for (size_t first = 0; first < count;) {
    const bool tls = socket->tls.load();
    // A TLS record per piece, as the pieces were sized for.
    const size_t group = tls ? 1 : std::min(count - first, MAX_SEND_PIECES);
    // 40 pieces go out as groups of 16, 16 and 8 on a plain connection, and one at a time over
    // TLS. The TLS call gets only the time left, not the full time-out again.
    size_t group_sent = 0;
    const int result = tls ? hostnet_tls_session_send(socket, pieces[first].data, pieces[first].length,
                                                      hostnet_deadline_ms_left(deadline), &group_sent)
                           : send_group(socket, pieces + first, group, deadline, &group_sent);
    done += group_sent;
    if (sent) *sent = done;
    if (result != HOSTNET_OK) return result;
    first += group;
  }
  return HOSTNET_OK;
}

// While held, TCP_CORK keeps back segments that are not full; releasing it sends the rest. Linux
// sends corked data after 200 ms anyway. Other kinds of socket have nothing to hold and report
// success.
int hostnet_socket_hold_output(hostnet_socket* socket, bool hold) {
  if (socket->kind != hostnet_socket_kind::tcp) return HOSTNET_OK;
  const int cork = hold ? 1 : 0;
  return setsockopt(socket->fd, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork) == 0 ? HOSTNET_OK : errno_result();
}

int hostnet_socket_receive(hostnet_socket* socket, void* buffer, size_t capacity, uint32_t timeout_ms,
                           size_t* received) {
  // A TLS connection must not be read with recv below: that would take encrypted records away from
  // the session.
  if (socket->tls.load()) return hostnet_tls_session_receive(socket, buffer, capacity, timeout_ms, received);
  *received = 0;
  hostnet_deadline deadline = hostnet_deadline_after(timeout_ms);
  for (;;) {
    if (socket->shut.load()) return HOSTNET_ABORTED;
    ssize_t count = recv(socket->fd, buffer, capacity, 0);
    if (count > 0) {
      *received = static_cast<size_t>(count);
      return HOSTNET_OK;
    }
    // hostnet_socket_shutdown also makes recv return 0, so the flag tells a local shutdown from a
    // peer that closed.
    if (count == 0) return socket->shut.load() ? HOSTNET_ABORTED : HOSTNET_CLOSED;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return errno_result();
    int waited = hostnet_socket_poll(socket, POLLIN, deadline);
    if (waited != HOSTNET_OK) return waited;
  }
}

int hostnet_socket_send_to(hostnet_socket* socket, uint32_t address, uint16_t port, const void* data, size_t length) {
  if (socket->shut.load()) return HOSTNET_ABORTED;
  sockaddr_in endpoint{};
  if (int refused = destination(socket, address, port, &endpoint); refused != HOSTNET_OK) return refused;
  for (;;) {
    ssize_t count =
        sendto(socket->fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint);
    // A datagram goes out whole or not at all, so there is no remainder to send as on a stream.
    if (count == static_cast<ssize_t>(length)) return HOSTNET_OK;
    if (count < 0 && errno == EINTR) continue;
    // A full send queue on loopback clears at once; a short wait keeps the
    // datagram instead of dropping it.
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Each full queue gets a fresh second, since this call has no time-out of its own.
      int waited = hostnet_socket_poll(socket, POLLOUT, hostnet_deadline_after(1000));
      if (waited != HOSTNET_OK) return waited;
      continue;
    }
    return HOSTNET_ERROR;
  }
}

int hostnet_socket_receive_from(hostnet_socket* socket, void* buffer, size_t capacity, uint32_t timeout_ms,
                                size_t* received, uint32_t* address, uint16_t* port) {
  *received = 0;
  hostnet_deadline deadline = hostnet_deadline_after(timeout_ms);
  for (;;) {
    if (socket->shut.load()) return HOSTNET_ABORTED;
    sockaddr_in source{};
    socklen_t length = sizeof source;
    // MSG_TRUNC makes recvfrom return the datagram's real length, even beyond capacity, so the
    // count has to be cut down before it is reported: 1500 bytes into a buffer of 1024 give 1024.
    // The rest of the datagram is lost.
    ssize_t count = recvfrom(socket->fd, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&source), &length);
    // Unlike on a stream, 0 is a valid result here: an empty datagram.
    if (count >= 0) {
      // A datagram longer than the buffer keeps its first part, as a
      // packet chain's first fragment would.
      *received = static_cast<size_t>(count) > capacity ? capacity : static_cast<size_t>(count);
      if (address) *address = lan_to_module(socket->interface, ntohl(source.sin_addr.s_addr));
      if (port) *port = ntohs(source.sin_port);
      return HOSTNET_OK;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return HOSTNET_ERROR;
    int waited = hostnet_socket_poll(socket, POLLIN, deadline);
    if (waited != HOSTNET_OK) return waited;
  }
}

// Waits without reading or writing. HOSTNET_OK can also stand for a pending error or hang-up,
// which the next call on the socket reports.
int hostnet_socket_wait(hostnet_socket* socket, bool for_write, uint32_t timeout_ms) {
  return hostnet_socket_poll(socket, for_write ? POLLOUT : POLLIN, hostnet_deadline_after(timeout_ms));
}
