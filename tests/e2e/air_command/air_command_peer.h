// A network peer of the air command: a UDP or TCP socket of this test on a
// loopback address (inside the module's simulated LAN or outside it) that
// sends packets to the module's daemon and reads its replies.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace air_test {

inline constexpr char kAirPrefix[] = "Gfrmp411RrbUrt:";

inline std::string AirPacket(const std::string& lines) { return kAirPrefix + lines; }

inline sockaddr_in Endpoint(const std::string& host, uint16_t port) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  inet_pton(AF_INET, host.c_str(), &endpoint.sin_addr);
  endpoint.sin_port = htons(port);
  return endpoint;
}

class AirPeer {
 public:
  // type SOCK_DGRAM or SOCK_STREAM, bound to local_host on a port of the
  // system's choice.
  AirPeer(int type, const std::string& local_host) {
    fd_ = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    const sockaddr_in local = Endpoint(local_host, 0);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) Close();
  }
  ~AirPeer() { Close(); }
  AirPeer(const AirPeer&) = delete;
  AirPeer& operator=(const AirPeer&) = delete;

  bool ok() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // UDP: the module's address for send and receive. TCP: a connection.
  bool Connect(const std::string& host, uint16_t port) {
    const sockaddr_in remote = Endpoint(host, port);
    return fd_ >= 0 && connect(fd_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0;
  }

  bool Send(const std::string& bytes) {
    return fd_ >= 0 && send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // UDP: the next datagram (possibly empty), or nothing by the deadline.
  std::optional<std::string> ReceiveDatagram(std::chrono::milliseconds deadline) {
    if (!WaitReadable(deadline)) return std::nullopt;
    char buffer[2048];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  }

  // TCP: bytes until want of them arrived, the peer closed or the deadline.
  std::string ReceiveStream(size_t want, std::chrono::milliseconds deadline) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (got.size() < want) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !WaitReadable(left)) break;
      char buffer[2048];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  bool WaitReadable(std::chrono::milliseconds deadline) {
    pollfd p{fd_, POLLIN, 0};
    return fd_ >= 0 && poll(&p, 1, static_cast<int>(deadline.count())) > 0;
  }

  int fd_ = -1;
};

// True once the UDP socket bound at host:port holds no datagram that its
// owner has not taken (read from the kernel's socket table).
inline bool UdpQueueDrained(const std::string& host, uint16_t port, std::chrono::milliseconds deadline) {
  in_addr address{};
  inet_pton(AF_INET, host.c_str(), &address);
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "%08X:%04X", address.s_addr, port);
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      if (local == wanted && queues.size() > 9 && queues.substr(9) == "00000000") return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace air_test
