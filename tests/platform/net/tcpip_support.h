// What the TCP/IP tests share beside the harness's peers, free ports and
// waits: a simulated LAN of their own on a loopback subnet picked from the
// process id (tests run side by side), attached in this process, and
// certificates made by openssl req.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/harness/file_text.h"
#include "tests/harness/peer.h"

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

// Runs a command to its end; true on exit status 0.
bool run_command(const std::vector<std::string>& argv, std::string* output = nullptr);

// Certificates for the TLS tests, in dir: ca.pem/ca.key (the root authority),
// server.pem/server.key (signed by it, for the name "peer.ravio.test"),
// other_ca.pem and stranger.pem/stranger.key (the same name, another
// authority).
bool make_certificates(const TempDir& dir, std::string* error);
