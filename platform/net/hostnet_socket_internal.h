// What the socket and TLS halves of the host network share.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/net/hostnet_socket.h"

struct hostnet_tls_session;

struct hostnet_socket {
  std::atomic<int> references{1};
  int fd = -1;       // the one descriptor of this socket's life
  int wake_fd = -1;  // eventfd, readable once the socket is shut
  std::atomic<bool> shut{false};
  uint8_t interface = 0;
  hostnet_socket_kind kind = hostnet_socket_kind::tcp;
  std::atomic<bool> bound{false};
  std::atomic<uint16_t> module_port{0};  // the port the module asked for (0: the system's)
  std::atomic<hostnet_tls_session*> tls{nullptr};
};

// The TLS half, called by the socket half for a socket that has a session.
int hostnet_tls_session_send(hostnet_socket* socket, const void* data, size_t length, uint32_t timeout_ms,
                             size_t* sent);
int hostnet_tls_session_receive(hostnet_socket* socket, void* buffer, size_t capacity, uint32_t timeout_ms,
                                size_t* received);
// Sends close_notify if the session is idle; never waits.
void hostnet_tls_session_goodbye(hostnet_tls_session* session);
void hostnet_tls_session_free(hostnet_tls_session* session);

// Polls the socket's descriptor for events together with its wake channel.
// HOSTNET_OK when ready, HOSTNET_TIMEOUT, HOSTNET_ABORTED or HOSTNET_ERROR.
int hostnet_socket_poll(hostnet_socket* socket, short events, const hostnet_deadline& deadline,
                        hostnet_socket* waker = nullptr);
