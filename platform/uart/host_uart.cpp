// The host-link endpoint: opening it (or taking it over after a reset), the
// reader thread that feeds the firmware's ring, and blocking writes.
#include "platform/uart/host_uart.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/system/platform_internal.h"
#include "platform/uart/host_uart_endpoint.h"
#include "platform/uart/link_reader_cpu_internal.h"
#include "platform/uart/rx_stage_internal.h"

namespace {

enum endpoint_kind : int {
  ENDPOINT_NONE = 0,
  ENDPOINT_TERMINAL = 1,
  ENDPOINT_STDIO = 2,
  ENDPOINT_PTY = 3,
  ENDPOINT_TTY = 4,
};

constexpr uint8_t TERMINAL_END_KEY = 0x1D;  // Ctrl-], as in telnet
constexpr uint8_t KEY_DEL = 0x7F;
constexpr uint8_t KEY_BS = 0x08;
// After stdin ends: the module's answers are taken as complete once the ring
// is empty and nothing was written for this long.
constexpr int64_t OUTPUT_QUIET_MS = 500;
// ...and the wait is given up when the firmware stops reading for this long.
constexpr int64_t INPUT_STALL_LIMIT_MS = 30000;
// A write that the host holds off looks up this often.
constexpr int WRITE_WAIT_SLICE_MS = 1000;

struct endpoint {
  endpoint_kind kind = ENDPOINT_NONE;
  int read_fd = -1;
  int write_fd = -1;
  int pty_slave_fd = -1;  // our own slave, so a client closing ends nothing
};

endpoint active;
std::mutex write_lock;
std::atomic<bool> rts_raised{false};
std::atomic<bool> stopping{false};
std::atomic<int64_t> last_write_ms{0};
std::atomic<void (*)()> write_wait_hook{nullptr};
int wake_fd = -1;

std::mutex sink_lock;
host_uart_rx_sink current_sink{};
size_t empty_ring_room = 0;
std::thread reader;

std::mutex settings_lock;
host_uart_settings line_settings;

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void wake_reader() {
  if (wake_fd < 0) return;
  uint64_t one = 1;
  ssize_t ignored = write(wake_fd, &one, sizeof one);
  (void)ignored;
}

// Waits for the wake event (or a read_fd byte when given) up to timeout_ms;
// true when read_fd is readable.
bool wait_for_input(int read_fd, int timeout_ms) {
  pollfd fds[2] = {{wake_fd, POLLIN, 0}, {read_fd, POLLIN, 0}};
  int count = poll(fds, read_fd >= 0 ? 2 : 1, timeout_ms);
  if (count <= 0) return false;
  if (fds[0].revents & POLLIN) {
    uint64_t value;
    ssize_t ignored = read(wake_fd, &value, sizeof value);
    (void)ignored;
  }
  return read_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

host_uart_rx_sink sink_now(size_t* empty_room) {
  std::lock_guard lock(sink_lock);
  if (empty_room != nullptr) *empty_room = empty_ring_room;
  return current_sink;
}

// What the reader took off the line ahead of the sink. While RTS is raised
// the reader keeps reading into it in large reads (the host is held off once
// it is full), and the fall of RTS refills the sink from it at once, on the
// thread that lowered RTS: the firmware's turn of the ring costs a copy, not
// a wake-up of the reader.
rx_stage stage;
std::mutex drain_lock;  // one drainer at a time: the reader or an RTS fall
// The reader, stalled on a full stage, is woken once this much is free: a
// wake-up per half stage rather than per turn of the ring.
constexpr size_t STAGE_WAKE_FREE = rx_stage::SIZE / 2;
std::atomic<bool> reader_wants_room{false};

// Hands staged bytes on while RTS is down and the sink has room; the sink
// of now, as the boot loader's upload mode takes the link over.
void drain_stage() {
  {
    std::lock_guard lock(drain_lock);
    while (!rts_raised) {
      const uint8_t* at = nullptr;
      const size_t held = rx_stage_held_run(stage, &at);
      if (held == 0) break;
      const host_uart_rx_sink sink = sink_now(nullptr);
      const size_t room = sink.room();
      if (room == 0) break;
      const size_t count = held < room ? held : room;
      sink.deliver(at, count);
      rx_stage_release(stage, count);
    }
  }
  if (rx_stage_free(stage) >= STAGE_WAKE_FREE && reader_wants_room.exchange(false)) wake_reader();
}

// stdin has ended: let the firmware take what it was given and answer, then
// end the process as a finished pipe stage would.
[[noreturn]] void finish_after_input_end() {
  size_t empty_room = 0;
  size_t last_room = sink_now(&empty_room).room();
  size_t last_staged = rx_stage_held(stage);
  int64_t progress_at = now_ms();
  int64_t drained_at = -1;
  for (;;) {
    drain_stage();
    size_t room = sink_now(nullptr).room();
    size_t staged = rx_stage_held(stage);
    int64_t now = now_ms();
    if (room > last_room || staged < last_staged) progress_at = now;
    last_room = room;
    last_staged = staged;
    bool drained = staged == 0 && room >= empty_room;
    if (!drained) drained_at = -1;
    else if (drained_at < 0) drained_at = now;
    bool quiet = drained && now - drained_at >= OUTPUT_QUIET_MS && now - last_write_ms >= OUTPUT_QUIET_MS;
    if (quiet || (!drained && now - progress_at > INPUT_STALL_LIMIT_MS)) platform_exit(0);
    wait_for_input(-1, 20);
  }
}

// Console keys: Ctrl-] ends the session, Backspace's DEL goes out as BS.
size_t filter_console_keys(uint8_t* bytes, size_t count, bool* end_session) {
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] == TERMINAL_END_KEY) {
      *end_session = true;
      return i;
    }
    if (bytes[i] == KEY_DEL) bytes[i] = KEY_BS;
  }
  return count;
}

// Sleeps until the stage has room for a large read again (or a wake).
void wait_for_stage_room(int timeout_ms) {
  reader_wants_room = true;
  if (rx_stage_free(stage) < STAGE_WAKE_FREE) wait_for_input(-1, timeout_ms);
  reader_wants_room = false;
}

void reader_main() {
  bool device_gone = false;
  const bool line_nonblocking = (fcntl(active.read_fd, F_GETFL) & O_NONBLOCK) != 0;
  while (!stopping) {
    drain_stage();
    if (device_gone) {
      wait_for_input(-1, -1);
      continue;
    }
    // Staged bytes left with RTS down: the sink has no room, and nothing
    // tells when it has; look again shortly.
    const int timeout_ms = !rts_raised && rx_stage_held(stage) > 0 ? 2 : -1;
    uint8_t* at = nullptr;
    const size_t free_run = rx_stage_free_run(stage, &at);
    if (free_run == 0) {
      wait_for_stage_room(timeout_ms);
      continue;
    }
    // A line that does not block is read first and waited on only when it
    // is empty: a pty's poll waits for the kernel to move its buffers.
    if (!line_nonblocking && (!wait_for_input(active.read_fd, timeout_ms) || stopping)) continue;
    ssize_t count = read(active.read_fd, at, free_run);
    if (count < 0 && errno == EAGAIN) {
      wait_for_input(active.read_fd, timeout_ms);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      if (active.kind == ENDPOINT_STDIO) finish_after_input_end();
      if (active.kind == ENDPOINT_TERMINAL) platform_exit(0);
      if (active.kind == ENDPOINT_PTY) {
        // Cannot happen while we hold the slave; back off rather than spin.
        wait_for_input(-1, 50);
        continue;
      }
      platform_log("host link: the serial device stopped answering (%s)", count < 0 ? strerror(errno) : "end of file");
      device_gone = true;
      continue;
    }
    link_reader_mark_cpu();
    size_t keep = static_cast<size_t>(count);
    bool end_session = false;
    if (active.kind == ENDPOINT_TERMINAL) keep = filter_console_keys(at, keep, &end_session);
    rx_stage_commit(stage, keep);
    if (end_session) {
      drain_stage();
      platform_exit(0);
    }
  }
}

bool adopt_inherited(endpoint_kind kind, char* error_text, size_t error_size, bool* adopted) {
  *adopted = false;
  const char* handoff = getenv(PLATFORM_UART_ENV);
  if (handoff == nullptr) return true;
  long pid = 0;
  int kind_code = 0, read_fd = -1, write_fd = -1, slave_fd = -1, used = 0;
  if (sscanf(handoff, "%ld:%d:%d:%d:%d:%n", &pid, &kind_code, &read_fd, &write_fd, &slave_fd, &used) != 5 ||
      pid != getpid() || kind_code != kind)
    return true;
  const char* console_state = handoff + used;
  for (int fd : {read_fd, write_fd, slave_fd})
    if (fd >= 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
      snprintf(error_text, error_size, "the host link did not survive the reset");
      return false;
    }
  if (kind == ENDPOINT_TERMINAL && terminal_enter_raw(read_fd, console_state, error_text, error_size) != 0)
    return false;
  active = {kind, read_fd, write_fd, slave_fd};
  *adopted = true;
  return true;
}

int open_new(endpoint_kind kind, const char* target, char* error_text, size_t error_size) {
  switch (kind) {
    case ENDPOINT_TERMINAL:
      if (!isatty(STDIN_FILENO)) {
        snprintf(error_text, error_size, "--uart terminal: stdin is not a terminal");
        return -1;
      }
      if (terminal_enter_raw(STDIN_FILENO, nullptr, error_text, error_size) != 0) return -1;
      active = {kind, STDIN_FILENO, STDOUT_FILENO, -1};
      return 0;
    case ENDPOINT_STDIO: active = {kind, STDIN_FILENO, STDOUT_FILENO, -1}; return 0;
    case ENDPOINT_PTY: {
      int master = -1, slave = -1;
      if (pty_create(&master, &slave, error_text, error_size) != 0) return -1;
      active = {kind, master, master, slave};
      return 0;
    }
    case ENDPOINT_TTY: {
      int fd = serial_device_open(target, error_text, error_size);
      if (fd < 0) return -1;
      active = {kind, fd, fd, -1};
      return 0;
    }
    case ENDPOINT_NONE: break;
  }
  return -1;
}

}  // namespace

int host_uart_open(const char* spec, char* error_text, size_t error_size) {
  if (active.kind != ENDPOINT_NONE) return 0;
  endpoint_kind kind = ENDPOINT_NONE;
  const char* target = "";
  if (spec == nullptr) spec = "";
  if (strcmp(spec, "terminal") == 0) kind = ENDPOINT_TERMINAL;
  else if (strcmp(spec, "stdio") == 0) kind = ENDPOINT_STDIO;
  else if (strncmp(spec, "pty:", 4) == 0 && spec[4] != '\0') kind = ENDPOINT_PTY, target = spec + 4;
  else if (strncmp(spec, "tty:", 4) == 0 && spec[4] != '\0') kind = ENDPOINT_TTY, target = spec + 4;
  if (kind == ENDPOINT_NONE) {
    snprintf(error_text, error_size, "unknown host link '%s' (terminal, stdio, pty:PATH or tty:DEVICE)", spec);
    return -1;
  }

  bool adopted = false;
  if (!adopt_inherited(kind, error_text, error_size, &adopted)) return -1;
  unsetenv(PLATFORM_UART_ENV);
  if (!adopted && open_new(kind, target, error_text, error_size) != 0) return -1;

  if (kind == ENDPOINT_PTY) {
    fcntl(active.read_fd, F_SETFL, fcntl(active.read_fd, F_GETFL) | O_NONBLOCK);
    if (pty_publish_link(target, active.read_fd, error_text, error_size) != 0) return -1;
  }
  // A reset puts the module's UART back to 115200 8N1.
  if (kind == ENDPOINT_TTY && adopted) serial_device_apply(active.read_fd, host_uart_settings{});
  wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    snprintf(error_text, error_size, "cannot create an event descriptor: %s", strerror(errno));
    return -1;
  }
  return 0;
}

// A second call hands the bytes to a new sink (the boot loader's upload mode
// takes the link over this way).
void host_uart_start_receiving(const host_uart_rx_sink& sink) {
  std::lock_guard lock(sink_lock);
  current_sink = sink;
  empty_ring_room = sink.room();
  if (active.kind == ENDPOINT_NONE || reader.joinable()) return;
  stopping = false;
  reader = std::thread(reader_main);
}

int host_uart_write(const uint8_t* data, size_t length) {
  std::lock_guard lock(write_lock);
  if (active.write_fd < 0) return -1;
  // A host that reads as fast as the module writes makes every write wait
  // a little: the hook hears only of waits a slice long in all.
  int64_t told_at = -1;
  while (length > 0) {
    ssize_t count = write(active.write_fd, data, length);
    if (count > 0) {
      data += count;
      length -= static_cast<size_t>(count);
    } else if (count < 0 && errno == EAGAIN) {
      pollfd writable = {active.write_fd, POLLOUT, 0};
      poll(&writable, 1, WRITE_WAIT_SLICE_MS);
      const int64_t now = now_ms();
      if (told_at < 0) told_at = now;
      const auto waiting = write_wait_hook.load();
      if (now - told_at >= WRITE_WAIT_SLICE_MS && waiting != nullptr) {
        told_at = now;
        waiting();
      }
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      return -1;
    }
  }
  last_write_ms = now_ms();
  return 0;
}

void host_uart_set_write_wait_hook(void (*waiting)()) { write_wait_hook.store(waiting); }

// A fall refills the sink from the stage here and now; what the sink had
// no room for is left to the reader.
void host_uart_set_rts(bool raised) {
  if (rts_raised.exchange(raised) == raised || raised) return;
  drain_stage();
  if (!rts_raised && rx_stage_held(stage) > 0) wake_reader();
}

bool host_uart_rts_raised() { return rts_raised; }

int host_uart_configure(const host_uart_settings& settings) {
  if (settings.parity > 2 || settings.flow_control > 3) return -2;
  std::lock_guard lock(settings_lock);
  if (active.kind == ENDPOINT_TTY && serial_device_apply(active.read_fd, settings) != 0) return -1;
  line_settings = settings;
  return 0;
}

host_uart_settings host_uart_current_settings() {
  std::lock_guard lock(settings_lock);
  return line_settings;
}

void host_uart_close() {
  stopping = true;
  wake_reader();
  if (reader.joinable()) {
    if (reader.get_id() == std::this_thread::get_id()) reader.detach();
    else reader.join();
  }
  host_uart_release_for_exit();
}

void host_uart_release_for_exit() {
  terminal_restore();
  pty_remove_link();
}

bool host_uart_prepare_handoff(char* entry, size_t entry_size) {
  if (active.kind == ENDPOINT_NONE) return false;
  for (int fd : {active.read_fd, active.write_fd, active.pty_slave_fd})
    if (fd >= 0) fcntl(fd, F_SETFD, 0);
  char console_state[512] = "-";
  if (active.kind == ENDPOINT_TERMINAL) terminal_saved_state_hex(console_state, sizeof console_state);
  int length = snprintf(entry, entry_size, "%s=%ld:%d:%d:%d:%d:%s", PLATFORM_UART_ENV, static_cast<long>(getpid()),
                        active.kind, active.read_fd, active.write_fd, active.pty_slave_fd, console_state);
  return length > 0 && static_cast<size_t>(length) < entry_size;
}

bool host_uart_terminal_raw() { return terminal_is_raw(); }
