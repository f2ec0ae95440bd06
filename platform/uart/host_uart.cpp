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

// stdin has ended: let the firmware take what it was given and answer, then
// end the process as a finished pipe stage would.
[[noreturn]] void finish_after_input_end() {
  size_t empty_room = 0;
  size_t last_room = sink_now(&empty_room).room();
  int64_t progress_at = now_ms();
  int64_t drained_at = -1;
  for (;;) {
    size_t room = sink_now(nullptr).room();
    int64_t now = now_ms();
    if (room > last_room) {
      last_room = room;
      progress_at = now;
    }
    bool drained = room >= empty_room;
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

// While the host streams, the firmware takes the full ring within
// microseconds of RTS rising: a short look before sleeping saves the
// wake-up on each turn of the ring.
constexpr auto RTS_SPIN_LIMIT = std::chrono::microseconds(200);

bool rts_falls_soon() {
  const auto give_up = std::chrono::steady_clock::now() + RTS_SPIN_LIMIT;
  while (rts_raised && !stopping) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

void reader_main() {
  uint8_t buffer[4096];
  bool device_gone = false;
  while (!stopping) {
    if (device_gone || (rts_raised && !rts_falls_soon())) {
      wait_for_input(-1, -1);
      continue;
    }
    host_uart_rx_sink sink = sink_now(nullptr);
    size_t room = sink.room();
    if (room == 0) {
      wait_for_input(-1, 2);
      continue;
    }
    if (!wait_for_input(active.read_fd, -1) || stopping || rts_raised) continue;
    // The sink can change hands while the reader waits (the boot loader's
    // upload mode takes the link over): what is read goes to the sink of now.
    sink = sink_now(nullptr);
    room = sink.room();
    if (room == 0) continue;
    ssize_t count = read(active.read_fd, buffer, room < sizeof buffer ? room : sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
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
    size_t deliver = static_cast<size_t>(count);
    bool end_session = false;
    if (active.kind == ENDPOINT_TERMINAL) deliver = filter_console_keys(buffer, deliver, &end_session);
    if (deliver > 0) sink.deliver(buffer, deliver);
    if (end_session) platform_exit(0);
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
  while (length > 0) {
    ssize_t count = write(active.write_fd, data, length);
    if (count > 0) {
      data += count;
      length -= static_cast<size_t>(count);
    } else if (count < 0 && errno == EAGAIN) {
      pollfd writable = {active.write_fd, POLLOUT, 0};
      poll(&writable, 1, 1000);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      return -1;
    }
  }
  last_write_ms = now_ms();
  return 0;
}

// Only a fall needs the reader awake: it looks at RTS before every read.
void host_uart_set_rts(bool raised) {
  if (rts_raised.exchange(raised) != raised && !raised) wake_reader();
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
