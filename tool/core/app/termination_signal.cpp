/*
 * Turns SIGTERM into a byte on a pipe that a main loop can watch. The handler only writes;
 * WatchTerminationSignal sets up the pipe before the handler that uses it, and
 * TakeTerminationRequest drains it.
 */
#include "tool/core/app/termination_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {

int g_terminationPipe[2] = {-1, -1};

// Only async-signal-safe calls here: write and errno.
void OnTerminationSignal(int) {
  // The handler can interrupt code that is about to check errno, so write must not leave its own
  // value there.
  const int saved = errno;
  const char byte = 'T';
  [[maybe_unused]] ssize_t n = ::write(g_terminationPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

int WatchTerminationSignal() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    // Non-blocking at both ends: a full pipe cannot stall the handler, and draining ends once the
    // pipe is empty.
    if (::pipe2(g_terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, nullptr) != 0) {
      ::close(g_terminationPipe[0]);
      ::close(g_terminationPipe[1]);
      g_terminationPipe[0] = g_terminationPipe[1] = -1;
    }
  });
  return g_terminationPipe[0];
}

bool TakeTerminationRequest(int fd) {
  bool arrived = false;
  char drain[16];
  ssize_t n;
  while ((n = ::read(fd, drain, sizeof drain)) > 0 || (n < 0 && errno == EINTR)) arrived = arrived || n > 0;
  return arrived;
}
