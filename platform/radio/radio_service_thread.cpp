// Start and stop of a socket-serving thread, woken through an eventfd.
#include "platform/radio/radio_service_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

// The thread gets both descriptors by value, so serve uses them without the lock; the members are
// kept for stop to signal and close.
int radio_service_thread::start(int fd, std::function<void(int, int)> serve, std::string* error) {
  int stop_fd = eventfd(0, EFD_CLOEXEC);
  if (stop_fd < 0) {
    if (error) *error = std::string("eventfd: ") + std::strerror(errno);
    close(fd);
    return -1;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  fd_ = fd;
  stop_fd_ = stop_fd;
  // Any earlier thread must have been stopped: assigning over a joinable one terminates the
  // process.
  thread_ = std::thread(std::move(serve), fd, stop_fd);
  return 0;
}

void radio_service_thread::stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    uint64_t one = 1;
    if (write(stop_fd_, &one, sizeof one) != sizeof one) {
      // A first write to an eventfd cannot overflow it.
    }
    // Moved out so the join runs unlocked, and a second stop finds nothing joinable.
    thread = std::move(thread_);
  }
  thread.join();
  std::lock_guard<std::mutex> lock(mutex_);
  close(fd_);
  close(stop_fd_);
  fd_ = stop_fd_ = -1;
}

// Stays true after serve returns by itself, until stop takes the thread.
bool radio_service_thread::running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_.joinable();
}
