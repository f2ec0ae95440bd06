// What the socket and TLS halves of the host network share.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/net/net_socket.h"

struct net_tls_session;

struct net_socket {
  std::atomic<int> references{1};
  int fd = -1;       // the one descriptor of this socket's life
  int wake_fd = -1;  // eventfd, readable once the socket is shut
  std::atomic<bool> shut{false};
  uint8_t interface = 0;
  net_socket_kind kind = net_socket_kind::tcp;
  std::atomic<bool> bound{false};
  std::atomic<uint16_t> module_port{0};  // the port the module asked for (0: the system's)
  std::atomic<net_tls_session*> tls{nullptr};
};

// The TLS half, called by the socket half for a socket that has a session.
int net_tls_session_send(net_socket* socket, const void* data, size_t length, uint32_t timeout_ms, size_t* sent);
int net_tls_session_receive(net_socket* socket, void* buffer, size_t capacity, uint32_t timeout_ms, size_t* received);
// Sends close_notify if the session is idle; never waits.
void net_tls_session_goodbye(net_tls_session* session);
void net_tls_session_free(net_tls_session* session);

// Polls the socket's descriptor for events together with its wake channel.
// NET_OK when ready, NET_TIMEOUT, NET_ABORTED or NET_ERROR.
int net_socket_poll(net_socket* socket, short events, const net_deadline& deadline);
