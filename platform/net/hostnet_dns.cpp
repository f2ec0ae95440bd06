// One c-ares channel per lookup: lookups are rare, and a channel of its own
// keeps each lookup's servers and time-out apart from any other.
#include "platform/net/hostnet_dns.h"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/lan/lan_map.h"
#include "platform/net/hostnet_socket.h"

namespace {

constexpr uint16_t DNS_PORT = 53;

// The resolver's sockets are close-on-exec like every other descriptor of
// the module (a reset re-executes the process), and non-blocking: c-ares
// reads a socket until it would block, and leaves that to sockets made
// through these functions. A blocking one would wait in recvfrom for ever
// after a datagram it throws away (a wrong id, garbage), past any time-out.
ares_socket_t open_socket(int domain, int type, int protocol, void*) {
  return ::socket(domain, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
}
int close_socket(ares_socket_t fd, void*) { return close(fd); }
int connect_socket(ares_socket_t fd, const sockaddr* address, ares_socklen_t length, void*) {
  return connect(fd, address, length);
}
// c-ares reads until a read would block; a server that floods the port
// could keep it reading. Past the lookup's deadline every read "would
// block", so the lookup gets back to its loop and ends.
ares_ssize_t receive_from(ares_socket_t fd, void* buffer, size_t length, int flags, sockaddr* from,
                          ares_socklen_t* from_length, void* user_data) {
  const auto* deadline = static_cast<const hostnet_deadline*>(user_data);
  if (deadline != nullptr && hostnet_deadline_ms_left(*deadline) == 0) {
    errno = EAGAIN;
    return -1;
  }
  return recvfrom(fd, buffer, length, flags, from, from_length);
}
ares_ssize_t send_vector(ares_socket_t fd, const iovec* vector, int count, void*) { return writev(fd, vector, count); }
const ares_socket_functions cloexec_sockets = {open_socket, close_socket, connect_socket, receive_from, send_vector};

struct lookup_state {
  bool done = false;
  int status = ARES_ETIMEOUT;
  uint32_t address = 0;
};

// Every name is asked for, also one that reads as an address: the servers
// decide what it means.
void on_answer(void* arg, int status, int, unsigned char* answer, int length) {
  auto* state = static_cast<lookup_state*>(arg);
  state->done = true;
  state->status = status;
  if (status != ARES_SUCCESS) return;
  ares_addrttl addresses[4];
  int count = 4;
  if (ares_parse_a_reply(answer, length, nullptr, addresses, &count) != ARES_SUCCESS || count < 1) {
    state->status = ARES_ENODATA;
    return;
  }
  state->address = ntohl(addresses[0].ipaddr.s_addr);
}

void library_once() {
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

}  // namespace

int hostnet_dns_lookup(uint8_t interface, const uint32_t* servers, size_t server_count, const char* name,
                       uint32_t timeout_ms, uint32_t* address) {
  *address = 0;
  if (!name || !name[0]) return HOSTNET_ERROR;
  std::vector<ares_addr_port_node> nodes;
  for (size_t i = 0; i < server_count; ++i) {
    uint32_t host_address = 0;
    if (servers[i] == 0 || lan_to_host(interface, servers[i], &host_address) != LAN_OK) continue;
    ares_addr_port_node node{};
    node.family = AF_INET;
    node.addr.addr4.s_addr = htonl(host_address);
    node.udp_port = node.tcp_port = lan_host_port(DNS_PORT);
    nodes.push_back(node);
  }
  if (nodes.empty()) return HOSTNET_ERROR;
  for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].next = &nodes[i + 1];

  library_once();
  ares_options options{};
  options.ndomains = 0;  // no search domains from the host
  options.tries = 2;
  options.timeout =
      static_cast<int>(timeout_ms == HOSTNET_WAIT_FOREVER ? 5000 : (timeout_ms / 2 > 0 ? timeout_ms / 2 : 1));
  ares_channel channel = nullptr;
  int mask = ARES_OPT_DOMAINS | ARES_OPT_TRIES | ARES_OPT_TIMEOUTMS;
  if (ares_init_options(&channel, &options, mask) != ARES_SUCCESS) return HOSTNET_ERROR;
  hostnet_deadline deadline = hostnet_deadline_after(timeout_ms);
  ares_set_socket_functions(channel, &cloexec_sockets, &deadline);
  if (ares_set_servers_ports(channel, nodes.data()) != ARES_SUCCESS) {
    ares_destroy(channel);
    return HOSTNET_ERROR;
  }

  lookup_state state;
  ares_query(channel, name, ns_c_in, ns_t_a, on_answer, &state);
  while (!state.done) {
    uint32_t left = hostnet_deadline_ms_left(deadline);
    if (left == 0) break;
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    int count = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events) fds[count++] = {sockets[i], events, 0};
    }
    timeval cap{static_cast<time_t>(left / 1000), static_cast<suseconds_t>((left % 1000) * 1000)};
    timeval next{};
    timeval* wait = ares_timeout(channel, left == HOSTNET_WAIT_FOREVER ? nullptr : &cap, &next);
    int wait_ms = wait ? static_cast<int>(wait->tv_sec * 1000 + (wait->tv_usec + 999) / 1000) : 1000;
    poll(fds, static_cast<nfds_t>(count), wait_ms);
    bool any = false;
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      any = true;
      ares_process_fd(channel, (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD,
                      (fds[i].revents & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD);
    }
    if (!any) ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs and retries
  }
  ares_destroy(channel);  // ends a lookup still running; its callback sees ARES_EDESTRUCTION
  if (state.status == ARES_SUCCESS) {
    *address = state.address;
    return HOSTNET_OK;
  }
  return state.status == ARES_ETIMEOUT || state.status == ARES_EDESTRUCTION ? HOSTNET_TIMEOUT : HOSTNET_ERROR;
}
