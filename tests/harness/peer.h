// Independent network peers of the socket tests (socat, the openssl command)
// on the module's simulated LAN: each runs as a child whose stdin the test
// writes and whose stdout it reads.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/stream_collector.h"

using namespace std::chrono_literals;

// The module's network 192.168.12.0/24 on a loopback subnet of this test
// process's own, so tests can run side by side.
struct TestNetwork {
  TestNetwork();
  std::string loopback;                    // "127.a.b.0"
  std::string host(int last_octet) const;  // the loopback twin of 192.168.12.<last_octet>
  std::string air() const;                 // an air file with one WPA2 network on it
};

constexpr char kSsid[] = "SockNet";
constexpr char kPassphrase[] = "sock-pass-1";

// A port that is free on host now (TCP and UDP).
uint16_t FreePort(const std::string& host);
// True once something accepts TCP connections at host:port.
// The path of a program in the usual folders.
std::string ProgramPath(const std::string& name);
bool WaitTcpListening(const std::string& host, uint16_t port, std::chrono::milliseconds deadline = 10s);
bool WaitUdpBound(const std::string& host, uint16_t port, std::chrono::milliseconds deadline = 10s);

// A TCP listener of the test's own at host:port (backlog 1); -1 when the
// address cannot be bound.
int TcpListen(const std::string& host, uint16_t port);
// The next connection to listener, or -1 when none comes within ms.
int TcpAcceptWithin(int listener, int ms);
// Writes all of data to fd, waiting while it is full; false when it stays
// full for seconds or fails.
bool WriteAll(int fd, const char* data, size_t length);

class Peer {
 public:
  explicit Peer(std::vector<std::string> argv, std::string working_dir = "");
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  bool write(const std::string& bytes);
  void close_input();
  // Everything the peer wrote to stdout so far.
  std::string output() const;
  // Waits until stdout holds at least count bytes.
  bool wait_output(size_t count, std::chrono::milliseconds deadline = 10s);
  bool wait_output_contains(const std::string& text, std::chrono::milliseconds deadline = 10s);
  // Some peers (dnsmasq) report on stderr only.
  bool wait_stderr_contains(const std::string& text, std::chrono::milliseconds deadline = 10s);
  bool wait_exit(std::chrono::milliseconds deadline = 10s);
  // After wait_exit: the wait status ("exit 0" is 0).
  int wait_status() const { return process_.wait_status(); }
  std::string stderr_text() const;

 private:
  ChildProcess process_;
  std::unique_ptr<StreamCollector> out_;
  std::unique_ptr<StreamCollector> err_;
  int in_fd_ = -1;
  bool started_ = false;
  std::string error_;
};
