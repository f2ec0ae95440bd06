// Collects everything a child writes to one descriptor (its stderr, or its
// stdout in stdio mode) on a thread, so tests can wait on what it said.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class StreamCollector {
 public:
  // Takes ownership of fd (the read end of a pipe).
  explicit StreamCollector(int fd);
  StreamCollector(const StreamCollector&) = delete;
  StreamCollector& operator=(const StreamCollector&) = delete;
  ~StreamCollector();

  std::string text() const;
  bool ended() const;
  // Waits until done(text) holds, the stream ends or the deadline passes;
  // returns done(text) as it stands then.
  bool wait_until(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds deadline);
  // Waits until the writer closed its end.
  bool wait_end(std::chrono::milliseconds deadline);

 private:
  void run();

  int fd_;
  int wake_fd_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::string text_;
  bool ended_ = false;
  std::thread thread_;
};
