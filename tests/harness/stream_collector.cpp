/*
 * Drains a descriptor on its own thread into one string and wakes waiters on each new piece. An
 * eventfd breaks the thread's endless poll so that the destructor can join it before closing both
 * descriptors. lock_ guards the text and the end flag.
 */
#include "tests/harness/stream_collector.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

StreamCollector::StreamCollector(int fd) : fd_(fd), wake_fd_(eventfd(0, EFD_CLOEXEC)), thread_([this] { run(); }) {}

StreamCollector::~StreamCollector() {
  uint64_t one = 1;
  ssize_t ignored = write(wake_fd_, &one, sizeof one);
  (void)ignored;
  thread_.join();
  close(fd_);
  close(wake_fd_);
}

void StreamCollector::run() {
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno == EINTR) continue;
    // Checked before the read, so destruction does not wait for the writer; bytes still in the
    // pipe are dropped.
    if (fds[1].revents & POLLIN) break;
    ssize_t count = read(fd_, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    std::lock_guard lock(lock_);
    if (count <= 0) {
      ended_ = true;
      changed_.notify_all();
      break;
    }
    text_.append(buffer, static_cast<size_t>(count));
    changed_.notify_all();
  }
  std::lock_guard lock(lock_);
  ended_ = true;
  changed_.notify_all();
}

std::string StreamCollector::text() const {
  std::lock_guard lock(lock_);
  return text_;
}

bool StreamCollector::ended() const {
  std::lock_guard lock(lock_);
  return ended_;
}

bool StreamCollector::wait_until(const std::function<bool(const std::string&)>& done,
                                 std::chrono::milliseconds deadline) {
  std::unique_lock lock(lock_);
  // done runs with lock_ held, so it must not call back into this collector.
  changed_.wait_for(lock, deadline, [&] { return ended_ || done(text_); });
  return done(text_);
}

bool StreamCollector::wait_end(std::chrono::milliseconds deadline) {
  std::unique_lock lock(lock_);
  return changed_.wait_for(lock, deadline, [&] { return ended_; });
}
