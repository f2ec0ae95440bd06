/*
 * Runs socat as a child that joins two pseudo-terminals, and offers helpers to open and read such
 * a terminal. start follows socat's stderr through a StreamCollector to learn when both links
 * stand; stop ends the child before it drops the collector.
 */
#include "tests/harness/socat_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

bool SocatPair::start(std::string* error, std::chrono::milliseconds deadline) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  ChildSpawn spawn;
  spawn.argv = {"/usr/bin/socat", "-d", "-d", "pty,raw,echo=0,link=" + end_a_, "pty,raw,echo=0,link=" + end_b_};
  spawn.stderr_fd = pipe_fds[1];
  process_ = std::make_unique<ChildProcess>();
  bool spawned = process_->spawn(spawn, error);
  // Only the child may hold the write end now, or the log would never end when socat exits.
  close(pipe_fds[1]);
  log_ = std::make_unique<StreamCollector>(pipe_fds[0]);
  if (!spawned) return false;
  // socat says this once both ends are open and linked.
  if (log_->wait_until(
          [](const std::string& text) { return text.find("starting data transfer loop") != std::string::npos; },
          deadline))
    return true;
  if (error != nullptr) *error = "socat did not come up: " + log_->text();
  return false;
}

void SocatPair::stop() {
  if (process_) process_->stop();
  process_.reset();
  log_.reset();
}

int open_raw_terminal(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct termios raw;
  if (tcgetattr(fd, &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
  }
  return fd;
}

std::string read_bytes(int fd, size_t want, std::chrono::milliseconds deadline) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + deadline;
  char buffer[4096];
  while (out.size() < want) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable = {fd, POLLIN, 0};
    // A timeout or a signal goes back to the loop's head, where the clock decides.
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    // Never asks for more than is still missing, so later bytes stay queued for the next call:
    // want 5000 reads at most 4096, then the rest.
    ssize_t count = read(fd, buffer, std::min(sizeof buffer, want - out.size()));
    if (count > 0) out.append(buffer, static_cast<size_t>(count));
    else if (count == 0 || (errno != EAGAIN && errno != EINTR)) break;
  }
  return out;
}
