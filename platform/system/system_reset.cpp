// Starts, resets by re-execution and exits. The same process image is loaded
// again over itself (same pid), keeping the host-link descriptors open; the
// start number and reset cause ride along in the environment.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system/platform_internal.h"
#include "platform/system/system.h"
#include "platform/uart/spi_endpoint_internal.h"

extern char** environ;

namespace {

// Borrowed from main(), whose argv lasts as long as the process; execve passes it on unchanged.
char** saved_argv = nullptr;
uint32_t start_number = 1;
platform_reset_cause start_cause = RESET_CAUSE_POWER_ON;
// Never cleared: a reset ends in a new image or in platform_exit.
std::atomic<bool> reset_under_way{false};

// The '=' test keeps a longer name with the same beginning from matching. It is reached only when
// the prefix matched, so text[length] is within the string.
bool has_prefix(const char* text, const char* name) {
  size_t length = strlen(name);
  return strncmp(text, name, length) == 0 && text[length] == '=';
}

void release_at_exit() {
  host_uart_release_for_exit();
  spi_endpoint_release_for_exit();
}

void release_on_signal(int signal_number) {
  host_uart_release_for_exit();
  spi_endpoint_release_for_exit();
  // With the default action back, the raised signal ends the process as killed by that signal,
  // which is what its parent then sees. It is blocked while this handler runs and takes effect on
  // return.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

void platform_system_init(int, char** argv) {
  saved_argv = argv;
  const char* handoff = getenv(PLATFORM_START_ENV);
  long pid = 0;
  unsigned number = 0, cause = 0;
  // With our pid 4711, "4711:2:1" makes this start 2 after a software reset. The pid survives
  // execve, but a child that merely inherited the entry has another one and counts from 1.
  if (handoff != nullptr && sscanf(handoff, "%ld:%u:%u", &pid, &number, &cause) == 3 && pid == getpid() && number > 1 &&
      cause <= RESET_CAUSE_WATCHDOG) {
    start_number = number;
    start_cause = static_cast<platform_reset_cause>(cause);
  }
  unsetenv(PLATFORM_START_ENV);
}

void platform_install_exit_handlers() {
  // Covers exit() only; platform_exit uses _exit, which skips atexit handlers, and so releases
  // both links itself.
  atexit(release_at_exit);
  struct sigaction action {};
  action.sa_handler = release_on_signal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

const char* platform_reset_cause_text(platform_reset_cause cause) {
  switch (cause) {
    case RESET_CAUSE_POWER_ON: return "power-on";
    case RESET_CAUSE_SOFTWARE: return "software reset";
    case RESET_CAUSE_WATCHDOG: return "watchdog reset";
  }
  return "unknown";
}

void platform_report_start() { platform_log("start %u (%s)", start_number, platform_reset_cause_text(start_cause)); }

void platform_log(const char* format, ...) {
  char line[512];
  int used = snprintf(line, sizeof line, "%s: ", PLATFORM_PROGRAM_NAME);
  va_list args;
  va_start(args, format);
  // An overlong message is cut to the buffer, and the line ending is added afterwards, so it is
  // never lost.
  vsnprintf(line + used, sizeof line - used, format, args);
  va_end(args);
  // One write per line keeps lines of different threads whole.
  std::string text = line;
  text += host_uart_terminal_raw() ? "\r\n" : "\n";
  ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

platform_reset_cause platform_reset_cause_get() { return start_cause; }

uint32_t platform_start_count() { return start_number; }

void platform_reset(platform_reset_cause cause) {
  // Two threads resetting at once (watchdog and firmware): the first wins,
  // the other waits for exec to end it.
  if (reset_under_way.exchange(true)) {
    for (;;) pause();
  }
  char uart_entry[512];
  char start_entry[96];
  snprintf(start_entry, sizeof start_entry, "%s=%ld:%u:%u", PLATFORM_START_ENV, static_cast<long>(getpid()),
           start_number + 1, static_cast<unsigned>(cause));
  std::vector<char*> environment;
  // Old hand-on entries are dropped so that the new image finds only the ones added below. The
  // vector holds bare pointers, so the entry buffers must stay in scope until execve.
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (!has_prefix(*entry, PLATFORM_START_ENV) && !has_prefix(*entry, PLATFORM_UART_ENV) &&
        !has_prefix(*entry, PLATFORM_SPI_ENV))
      environment.push_back(*entry);
  environment.push_back(start_entry);
  // Must come before execve: it also clears close-on-exec, without which the link's descriptors
  // would close. If it returns false, no entry is passed on.
  if (host_uart_prepare_handoff(uart_entry, sizeof uart_entry)) environment.push_back(uart_entry);
  char spi_entry[256];
  if (spi_endpoint_prepare_handoff(spi_entry, sizeof spi_entry)) environment.push_back(spi_entry);
  environment.push_back(nullptr);

  // The calling thread's signal mask would carry over into the new image.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  // Returns only on failure; the lines after it then end the process instead of resuming a
  // half-reset run.
  execve("/proc/self/exe", saved_argv, environment.data());
  platform_log("reset failed: cannot re-execute: %s", strerror(errno));
  platform_exit(1);
}

void platform_exit(int status) {
  host_uart_release_for_exit();
  spi_endpoint_release_for_exit();
  // _exit does not flush stdio buffers, so pending output would be lost without this.
  fflush(stdout);
  _exit(status);
}
