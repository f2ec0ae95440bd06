// A thread that waits in the kernel for a serial line's modem lines to
// change and reports each change. The kernel's wait (TIOCMIWAIT) has no
// time-out and nothing to poll, so stopping breaks it with a signal.
#pragma once
#include <atomic>
#include <functional>
#include <thread>

class ModemLineWatch {
 public:
  // wait blocks until a change (0) or fails (-1 and errno; EINTR when a
  // signal broke it). onChange runs on the watch's thread after each change.
  ModemLineWatch(std::function<int()> wait, std::function<void()> onChange);
  ~ModemLineWatch();
  ModemLineWatch(const ModemLineWatch&) = delete;
  ModemLineWatch& operator=(const ModemLineWatch&) = delete;

  // Ends the thread: breaks a wait in progress and joins. Idempotent.
  void Stop();
  // False once the wait has failed for good (the device cannot wait, or hung up).
  bool Watching() const { return !ended_.load(); }

 private:
  void Run();

  std::function<int()> wait_;
  std::function<void()> onChange_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};
