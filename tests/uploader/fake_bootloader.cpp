// A stand-in boot loader for the uploader's end-to-end tests and benchmark.
// It publishes a pseudo-terminal as a COM link, prompts with "C", reads the
// menu key, answers, and relays the line to lrzsz rb through pipes (rb
// flushes its tty at exit, which could drop its last ACK on a terminal).
// After rb has taken the closing block it answers the sender's last EOT.
//
// Reports on stdout, one line each: "ready", "key <char>",
// "transfer_ms <n>", "rb_status <n>", "done"; then it keeps the line open
// until it is ended (SIGTERM) or two minutes have passed.
//
// Options:
//   --ports DIR --com N     publish the pty as DIR/COM<N>
//   --dir DIR               where rb writes the received files
//   --answer TEXT           the answer to the menu key ("\n" and "\r" escapes)
//   --banner TEXT           printed once before the first prompt
//   --files N               files to receive after one key (2 for key "0")
//   --silent                never prompt, never answer
//   --relay-only            no prompt, key or answer, no last EOT: for sz
//   --hang-up-after-header  ACK the header, then close the line (both pty
//                           ends) once data follows; reports "hung up"
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/ymodem_protocol.h"

namespace {

constexpr int kLifetimeMs = 120000;

struct options {
  std::string ports;
  int com = 0;
  std::string dir = ".";
  std::string answer = "Receiving\r\n";
  std::string banner;
  int files = 1;
  bool silent = false;
  bool relay_only = false;
  bool hang_up_after_header = false;
};

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "fake_bootloader: %s\n", why.c_str());
  std::exit(2);
}

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[++i];
      out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

void write_all(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n > 0) {
      data += n;
      length -= static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd entry{fd, POLLOUT, 0};
      ::poll(&entry, 1, 100);
    }
  }
}

void write_text(int fd, const std::string& text) {
  write_all(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Reads what the line has within timeout_ms; -1 when it closed.
ssize_t read_some(int fd, uint8_t* buffer, size_t size, int timeout_ms) {
  pollfd entry{fd, POLLIN, 0};
  int ready = ::poll(&entry, 1, timeout_ms);
  if (ready <= 0) return 0;
  ssize_t n = ::read(fd, buffer, size);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  return n == 0 ? -1 : n;
}

// Prompts with "C" until the sender writes its menu key.
uint8_t prompt_for_key(int master) {
  int64_t give_up = now_ms() + kLifetimeMs;
  while (now_ms() < give_up) {
    write_text(master, "C");
    uint8_t key = 0;
    if (read_some(master, &key, 1, 30) == 1) return key;
  }
  fail("no key");
}

// Follows the sender's blocks so the relay knows when a closing block,
// block 0 with an empty name, has gone to rb.
struct block_tracker {
  std::vector<uint8_t> block;
  size_t expected = 0;
  bool closing_seen = false;

  void take(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      uint8_t byte = data[i];
      if (expected == 0) {
        if (byte == YMODEM_SOH) expected = YMODEM_BLOCK_HEAD + YMODEM_SHORT_FIELD + 2;
        else if (byte == YMODEM_STX) expected = YMODEM_BLOCK_HEAD + YMODEM_LONG_FIELD + 2;
        else continue;  // EOT and other single bytes
        block.clear();
      }
      block.push_back(byte);
      if (block.size() == expected) {
        expected = 0;
        if (block[0] == YMODEM_SOH && block[1] == 0 && block[3] == 0) closing_seen = true;
      }
    }
  }
};

pid_t start_rb(const std::string& dir, int* to_rb, int* from_rb) {
  int in_pipe[2];
  int out_pipe[2];
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) fail("pipe");
  pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    std::string log = dir + "/../rb.log";
    int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log_fd >= 0) ::dup2(log_fd, 2);
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    if (::chdir(dir.c_str()) != 0) _exit(126);
    ::execlp("rb", "rb", "-b", "-u", "-q", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  *to_rb = in_pipe[1];
  *from_rb = out_pipe[0];
  return pid;
}

struct receiver {
  pid_t pid = -1;
  int to_rb = -1;
  int from_rb = -1;
};

// Starts rb and waits until it asks for the header. rb throws away what
// arrives in its first second, so one throw-away byte ends that at once;
// its first 'C' says it is ready and is kept back when swallow_request.
receiver start_ready_rb(const std::string& dir, int master, bool swallow_request) {
  receiver rb;
  rb.pid = start_rb(dir, &rb.to_rb, &rb.from_rb);
  const uint8_t wake = 0;
  write_all(rb.to_rb, &wake, 1);
  uint8_t request = 0;
  if (read_some(rb.from_rb, &request, 1, 5000) != 1) fail("rb did not start");
  if (!swallow_request) write_all(master, &request, 1);
  return rb;
}

// Relays between the line and rb until rb has taken the closing block and
// ended. Returns rb's exit status.
int relay_one_file(int master, receiver rb_process) {
  int to_rb = rb_process.to_rb;
  int from_rb = rb_process.from_rb;
  pid_t rb = rb_process.pid;
  block_tracker tracker;
  int64_t first_byte_at = -1;
  int64_t give_up = now_ms() + kLifetimeMs;
  bool rb_output_open = true;
  // rb's ACK of a closing block ends the transfer; what the sender writes
  // after it is for the boot loader again.
  bool forwarding = true;
  while (rb_output_open && now_ms() < give_up) {
    pollfd entries[2] = {{master, static_cast<short>(forwarding ? POLLIN : 0), 0}, {from_rb, POLLIN, 0}};
    if (::poll(entries, 2, 200) <= 0) continue;
    uint8_t buffer[4096];
    if ((entries[0].revents & POLLIN) != 0) {
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        if (first_byte_at < 0) first_byte_at = now_ms();
        tracker.take(buffer, static_cast<size_t>(n));
        write_all(to_rb, buffer, static_cast<size_t>(n));
      }
    }
    if ((entries[1].revents & (POLLIN | POLLHUP)) != 0) {
      ssize_t n = ::read(from_rb, buffer, sizeof buffer);
      if (n > 0) {
        if (tracker.closing_seen && std::memchr(buffer, YMODEM_ACK, static_cast<size_t>(n)) != nullptr) {
          forwarding = false;
        }
        write_all(master, buffer, static_cast<size_t>(n));
      } else {
        rb_output_open = false;
      }
    }
  }
  if (to_rb >= 0) ::close(to_rb);
  ::close(from_rb);
  int status = 0;
  if (rb_output_open) ::kill(rb, SIGKILL);
  ::waitpid(rb, &status, 0);
  report("transfer_ms " + std::to_string(first_byte_at < 0 ? 0 : now_ms() - first_byte_at));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// rb has ended with the closing block; the sender still sends one EOT.
void answer_last_eot(int master) {
  int64_t give_up = now_ms() + 10000;
  while (now_ms() < give_up) {
    uint8_t buffer[256];
    ssize_t n = read_some(master, buffer, sizeof buffer, 100);
    if (n < 0) return;
    if (n > 0 && std::memchr(buffer, YMODEM_EOT, static_cast<size_t>(n)) != nullptr) {
      write_all(master, &YMODEM_ACK, 1);
      return;
    }
  }
}

// Keeps the line open, taking what comes, until the test ends it: closing
// the pty would throw away what the sender has not read yet.
[[noreturn]] void linger(int master) {
  uint8_t buffer[256];
  int64_t give_up = now_ms() + kLifetimeMs;
  while (now_ms() < give_up && read_some(master, buffer, sizeof buffer, 200) >= 0) {
  }
  std::exit(0);
}

options parse(int argc, char** argv) {
  options opts;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value for " + arg);
      return argv[++i];
    };
    if (arg == "--ports") opts.ports = value();
    else if (arg == "--com") opts.com = std::atoi(value().c_str());
    else if (arg == "--dir") opts.dir = value();
    else if (arg == "--answer") opts.answer = unescape(value());
    else if (arg == "--banner") opts.banner = unescape(value());
    else if (arg == "--files") opts.files = std::atoi(value().c_str());
    else if (arg == "--silent") opts.silent = true;
    else if (arg == "--relay-only") opts.relay_only = true;
    else if (arg == "--hang-up-after-header") opts.hang_up_after_header = true;
    else fail("unknown option " + arg);
  }
  if (opts.ports.empty() || opts.com <= 0) fail("--ports and --com are required");
  return opts;
}

}  // namespace

int main(int argc, char** argv) {
  options opts = parse(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  int master = -1;
  int slave = -1;
  termios raw{};
  ::cfmakeraw(&raw);
  ::cfsetispeed(&raw, B115200);
  ::cfsetospeed(&raw, B115200);
  if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) fail("openpty");
  // Keeping the slave open means a client closing it never hangs the line up.
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  std::string link = opts.ports + "/COM" + std::to_string(opts.com);
  ::unlink(link.c_str());
  if (::symlink(::ttyname(slave), link.c_str()) != 0) fail("symlink " + link);
  report("ready");

  if (opts.silent) {
    report("done");
    linger(master);
  }
  if (opts.relay_only) {
    receiver rb = start_ready_rb(opts.dir, master, false);
    report("rb_status " + std::to_string(relay_one_file(master, rb)));
    report("done");
    linger(master);
  }

  if (!opts.banner.empty()) write_text(master, opts.banner);
  uint8_t key = prompt_for_key(master);
  report(std::string("key ") + static_cast<char>(key));
  if (opts.answer.find('>') != std::string::npos) {
    write_text(master, opts.answer);
    report("done");
    linger(master);
  }
  if (opts.hang_up_after_header) {
    write_text(master, opts.answer);
    const size_t header = YMODEM_BLOCK_HEAD + YMODEM_SHORT_FIELD + 2;
    size_t received = 0;
    bool acked = false;
    int64_t give_up = now_ms() + kLifetimeMs;
    while (now_ms() < give_up) {
      uint8_t buffer[4096];
      ssize_t n = read_some(master, buffer, sizeof buffer, 100);
      if (n < 0) break;
      received += static_cast<size_t>(n);
      if (!acked && received >= header) {
        write_all(master, &YMODEM_ACK, 1);
        acked = true;
      } else if (acked && received > header) {
        break;
      }
    }
    ::close(master);
    ::close(slave);
    report("hung up");
    ::sleep(kLifetimeMs / 1000);
    return 0;
  }
  for (int file = 0; file < opts.files; ++file) {
    // The answer, or for a following file a fresh prompt, goes out once the
    // receiver is ready, as a boot loader answers when it can receive.
    receiver rb = start_ready_rb(opts.dir, master, true);
    write_text(master, file == 0 ? opts.answer : std::string("CCCCCCCCCCCC"));
    report("rb_status " + std::to_string(relay_one_file(master, rb)));
    answer_last_eot(master);
  }
  report("done");
  linger(master);
}
