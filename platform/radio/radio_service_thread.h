// A thread that serves one socket of the simulated air (the soft AP's DHCP
// server, the control socket) until it is stopped: serve(fd, stop_fd) polls
// both and returns once stop_fd becomes readable.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class radio_service_thread {
 public:
  // Takes fd over (closed by stop, or at once when starting fails). 0 or -1.
  int start(int fd, std::function<void(int fd, int stop_fd)> serve, std::string* error);
  // Wakes the thread, waits for it and closes the socket. Callers must not
  // hold a lock that serve takes.
  void stop();
  bool running();

 private:
  std::mutex mutex_;
  std::thread thread_;
  int fd_ = -1;
  int stop_fd_ = -1;
};
