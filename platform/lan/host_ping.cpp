/*
 * Sends one ICMP echo to an IPv4 host and waits for its reply, using a datagram ICMP socket
 * instead of a raw one. Every call opens and closes its own socket, so concurrent calls share just
 * the sequence counter and the flag that limits the log message to one.
 */
#include "platform/lan/host_ping.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/lan/lan_ping.h"
#include "platform/system/platform_internal.h"

namespace {

constexpr size_t ECHO_PAYLOAD_SIZE = 32;

// Atomic, so calls on different threads draw different numbers; it wraps from 65535 to 0.
std::atomic<uint16_t> next_sequence{1};
std::atomic<bool> refusal_reported{false};

// Closes the descriptor on every way out.
struct socket_handle {
  int fd;
  ~socket_handle() {
    if (fd >= 0) close(fd);
  }
};

void report_refusal(int error) {
  // exchange returns the former value, so of several threads failing at once just one logs.
  if (refusal_reported.exchange(true)) return;
  platform_log(
      "ping: no ICMP datagram socket for hosts outside the air (%s); net.ipv4.ping_group_range "
      "must include group %u: such pings fail",
      strerror(error), static_cast<unsigned>(getegid()));
}

uint32_t ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

// host_address is in host byte order. elapsed_ms may be null; it stays 0 when the result is
// unreachable.
int host_ping(uint32_t host_address, uint32_t timeout_ms, uint32_t* elapsed_ms) {
  if (elapsed_ms) *elapsed_ms = 0;
  socket_handle sock{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP)};
  if (sock.fd < 0) {
    if (errno == EACCES || errno == EPERM) report_refusal(errno);
    return LAN_PING_UNREACHABLE;
  }
  // The kernel puts in the identifier (the socket's own) and the checksum,
  // and hands this socket only replies to it.
  uint8_t request[sizeof(icmphdr) + ECHO_PAYLOAD_SIZE] = {};
  icmphdr header{};
  header.type = ICMP_ECHO;
  const uint16_t sequence = next_sequence.fetch_add(1);
  header.un.echo.sequence = htons(sequence);
  std::memcpy(request, &header, sizeof header);
  for (size_t i = 0; i < ECHO_PAYLOAD_SIZE; ++i) request[sizeof header + i] = static_cast<uint8_t>(i);

  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(host_address);
  const auto started = std::chrono::steady_clock::now();
  if (sendto(sock.fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&target), sizeof target) < 0) {
    return LAN_PING_UNREACHABLE;
  }
  for (;;) {
    // The remaining time is worked out afresh each round, so signals and unrelated packets do not
    // stretch the wait: after 300 of 1000 ms, poll gets 700. A timeout of 0 sends the echo but
    // does not wait.
    const uint32_t waited = ms_since(started);
    if (waited >= timeout_ms) break;
    pollfd entry{sock.fd, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(timeout_ms - waited));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    uint8_t reply[sizeof request + 64];
    // Does not block if the packet poll announced is gone, which would overrun the timeout.
    const ssize_t got = recv(sock.fd, reply, sizeof reply, MSG_DONTWAIT);
    // The cast keeps the comparison signed; otherwise an error result of -1 would turn into a huge
    // size and pass.
    if (got < static_cast<ssize_t>(sizeof(icmphdr))) continue;
    icmphdr answer{};
    std::memcpy(&answer, reply, sizeof answer);
    // A late reply to an earlier echo of the same socket cannot come, but
    // the sequence is checked all the same.
    if (answer.type == ICMP_ECHOREPLY && ntohs(answer.un.echo.sequence) == sequence) {
      if (elapsed_ms) *elapsed_ms = ms_since(started);
      return LAN_PING_REPLY;
    }
  }
  if (elapsed_ms) *elapsed_ms = ms_since(started);
  return LAN_PING_TIMEOUT;
}
