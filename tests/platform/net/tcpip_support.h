// What the TCP/IP tests share: a simulated LAN of their own on a loopback
// subnet picked from the process id (tests run side by side), free ports,
// real peers (socat, openssl, dnsmasq) started as children whose output is
// collected, and certificates made by openssl req.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/stream_collector.h"

using namespace std::chrono_literals;

uint32_t ipv4(const std::string& text);
std::string ipv4_text(uint32_t address);

// The station's network 192.168.12.0/24 on 127.A.B.0/24; the module's own
// address 192.168.12.101. Attaches interface 0 (and, with the same map,
// interface 1 as the soft AP at 192.168.12.1).
class TestLan {
 public:
  TestLan();
  ~TestLan();
  // Loopback twin of a module address of the network ("192.168.12.2").
  std::string host(const std::string& module_address) const;
  uint32_t loopback_base() const { return loopback_; }

 private:
  uint32_t loopback_;
};

// A port nobody listens on at the host address right now (TCP and UDP).
uint16_t free_port(const std::string& host_address);

// A child with its stdin writable and its stdout and stderr collected.
class Peer {
 public:
  explicit Peer(std::vector<std::string> argv);
  ~Peer();
  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  void write(const std::string& bytes);
  void close_input();
  std::string output() const { return out_->text(); }
  std::string errors() const { return err_->text(); }
  bool wait_output(const std::string& text, std::chrono::milliseconds deadline = 10s);
  bool wait_errors(const std::string& text, std::chrono::milliseconds deadline = 10s);
  bool wait_exit(std::chrono::milliseconds deadline = 10s) { return child_.wait_exit(deadline); }

 private:
  ChildProcess child_;
  int input_ = -1;
  std::unique_ptr<StreamCollector> out_, err_;
  bool started_ = false;
  std::string error_;
};

// Waits until something accepts TCP connections at host:port.
bool wait_tcp_listening(const std::string& host, uint16_t port, std::chrono::milliseconds deadline = 10s);

// A temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
// Runs a command to its end; true on exit status 0.
bool run_command(const std::vector<std::string>& argv, std::string* output = nullptr);

// Certificates for the TLS tests, in dir: ca.pem/ca.key (the root authority),
// server.pem/server.key (signed by it, for the name "peer.ravio.test"),
// other_ca.pem and stranger.pem/stranger.key (the same name, another
// authority).
bool make_certificates(const TempDir& dir, std::string* error);
