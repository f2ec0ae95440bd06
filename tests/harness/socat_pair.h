// Two pseudo-terminals joined by socat, standing in for a serial cable
// between the module's device (end_a) and the host's (end_b).
#pragma once
#include <memory>
#include <string>

#include "tests/harness/child_process.h"
#include "tests/harness/stream_collector.h"

class SocatPair {
 public:
  SocatPair(std::string end_a, std::string end_b) : end_a_(std::move(end_a)), end_b_(std::move(end_b)) {}
  ~SocatPair() { stop(); }
  // Starts socat and waits until both links stand. False with the reason.
  bool start(std::string* error, std::chrono::milliseconds deadline = std::chrono::seconds(10));
  void stop();
  const std::string& end_a() const { return end_a_; }
  const std::string& end_b() const { return end_b_; }

 private:
  std::string end_a_, end_b_;
  std::unique_ptr<ChildProcess> process_;
  std::unique_ptr<StreamCollector> log_;
};

// Opens a terminal device read/write, non-blocking, raw; -1 on failure.
int open_raw_terminal(const std::string& path);
// Reads from fd until want bytes came or the deadline passed; returns them.
std::string read_bytes(int fd, size_t want, std::chrono::milliseconds deadline);
