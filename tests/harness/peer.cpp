/*
 * Gives the socket tests a loopback subnet, free ports, plain TCP helpers and child programs to
 * talk to. TestNetwork picks the subnet and writes it into the air text, FreePort finds a port on
 * one of its hosts, and the two waits poll the kernel's socket tables until a listener or a UDP
 * socket shows up. Peer runs a program with its standard streams on pipes: the test writes stdin
 * directly, while one StreamCollector each gathers stdout and stderr.
 */
#include "tests/harness/peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// The result stays in network byte order, ready for s_addr and for the socket table's text form
// below.
uint32_t ParseAddress(const std::string& text) {
  in_addr address{};
  inet_pton(AF_INET, text.c_str(), &address);
  return address.s_addr;
}

bool BindFree(int type, const std::string& host, uint16_t port) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_addr.s_addr = ParseAddress(host);
  endpoint.sin_port = htons(port);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint) == 0;
  close(fd);
  return free;
}

}  // namespace

// The process id chooses two octets: the first runs from 150 to 199, the second from 0 to 249. Pid
// 12345 gives 12345 % 50 = 45 and 12345 / 50 = 246, so 127.195.246.0. Pids that differ by a
// multiple of 12500 share a subnet.
TestNetwork::TestNetwork() {
  const unsigned pid = static_cast<unsigned>(getpid());
  loopback = "127." + std::to_string(150 + pid % 50) + "." + std::to_string((pid / 50) % 250) + ".0";
}

// Cuts the final 0 and appends the octet, so loopback must keep ending in .0.
std::string TestNetwork::host(int last_octet) const {
  return loopback.substr(0, loopback.size() - 1) + std::to_string(last_octet);
}

std::string TestNetwork::air() const {
  return std::string("[radio]\njoin_ms = 5\nhandshake_ms = 5\n\n[[ap]]\nssid = \"") + kSsid +
         "\"\nchannel = 6\nsecurity = \"WPA2AES\"\npassphrase = \"" + kPassphrase +
         "\"\nnetwork = \"192.168.12.0/24\"\nloopback = \"" + loopback +
         "/24\"\nlease = { address = \"192.168.12.101\", netmask = \"255.255.255.0\", gateway = \"192.168.12.1\", "
         "dns = [\"192.168.12.2\"] }\n";
}

// Port 0 in the first bind lets the kernel choose, and getsockname tells which port it took. That
// port must then also bind for UDP; if not, another round tries a new one. Returns 0 after 100
// failed rounds.
uint16_t FreePort(const std::string& host) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_addr.s_addr = ParseAddress(host);
    socklen_t length = sizeof endpoint;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&endpoint), &length) == 0) {
      port = ntohs(endpoint.sin_port);
    }
    close(fd);
    if (port != 0 && BindFree(SOCK_DGRAM, host, port)) return port;
  }
  return 0;
}

// Read from the kernel's socket table, so a peer that takes one client only
// is not used up by a probe.
namespace {

bool WaitInSocketTable(const char* table_path, const char* state_wanted, const std::string& host, uint16_t port,
                       std::chrono::milliseconds deadline) {
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "%08X:%04X", ParseAddress(host), port);
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream table(table_path);
    std::string line;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (local == wanted && state == state_wanted) return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace

bool WaitTcpListening(const std::string& host, uint16_t port, std::chrono::milliseconds deadline) {
  return WaitInSocketTable("/proc/net/tcp", "0A", host, port, deadline);
}

bool WaitUdpBound(const std::string& host, uint16_t port, std::chrono::milliseconds deadline) {
  // UDP has no listening state; 07 is what an unconnected UDP socket shows.
  return WaitInSocketTable("/proc/net/udp", "07", host, port, deadline);
}

int TcpListen(const std::string& host, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // Allows the bind while earlier connections on this port are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int TcpAcceptWithin(int listener, int ms) {
  pollfd ready{listener, POLLIN, 0};
  if (poll(&ready, 1, ms) <= 0) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

bool WriteAll(int fd, const char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = write(fd, data + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    // Reached on a full descriptor or an interrupted call. The five seconds limit each wait, not
    // the whole transfer, so slow but steady progress does not time out.
    pollfd writable{fd, POLLOUT, 0};
    if (poll(&writable, 1, 5000) <= 0) return false;
  }
  return true;
}

std::string ProgramPath(const std::string& name) {
  for (const char* folder : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/", "/usr/local/bin/"}) {
    const std::string path = folder + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return name;
}

Peer::Peer(std::vector<std::string> argv, std::string working_dir) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  ChildSpawn spawn;
  if (!argv.empty()) argv[0] = ProgramPath(argv[0]);
  spawn.argv = std::move(argv);
  spawn.working_dir = std::move(working_dir);
  spawn.stdin_fd = in_pipe[0];
  spawn.stdout_fd = out_pipe[1];
  spawn.stderr_fd = err_pipe[1];
  started_ = process_.spawn(spawn, &error_);
  // The parent must drop its copies of the child's ends: while it holds a write end, the
  // collectors would never see end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  in_fd_ = in_pipe[1];
  out_ = std::make_unique<StreamCollector>(out_pipe[0]);
  err_ = std::make_unique<StreamCollector>(err_pipe[0]);
}

Peer::~Peer() {
  // Ends the child's stdin first, then stops it, while the collectors still exist to drain its
  // output.
  close_input();
  process_.stop(2s);
}

bool Peer::write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(in_fd_, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

void Peer::close_input() {
  if (in_fd_ >= 0) close(in_fd_);
  // The -1 makes a second call, such as the destructor's, do nothing.
  in_fd_ = -1;
}

std::string Peer::output() const { return out_ ? out_->text() : ""; }
std::string Peer::stderr_text() const { return err_ ? err_->text() : ""; }

bool Peer::wait_output(size_t count, std::chrono::milliseconds deadline) {
  return out_->wait_until([count](const std::string& text) { return text.size() >= count; }, deadline);
}

namespace {

bool WaitContains(StreamCollector& stream, const std::string& text, std::chrono::milliseconds deadline) {
  return stream.wait_until([&text](const std::string& all) { return all.find(text) != std::string::npos; }, deadline);
}

}  // namespace

bool Peer::wait_output_contains(const std::string& text, std::chrono::milliseconds deadline) {
  return WaitContains(*out_, text, deadline);
}

bool Peer::wait_stderr_contains(const std::string& text, std::chrono::milliseconds deadline) {
  return WaitContains(*err_, text, deadline);
}

bool Peer::wait_exit(std::chrono::milliseconds deadline) { return process_.wait_exit(deadline); }
