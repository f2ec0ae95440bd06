/*
 * Runs the module program as a child process and plays its host: it writes to and reads from the
 * pty, gathers the child's stderr and can talk to a control socket. start() launches the child
 * with fresh buffers, waits for start 1 and only then opens the pty. Received pty bytes collect in
 * pending_, from which expect and read_until take what they match, so leftovers serve the next
 * call. wait_for_start follows restarts through the stderr reports and, with the control option,
 * through the socket as well.
 */
#include "tests/harness/module_harness.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace {

std::chrono::milliseconds time_left(Clock::time_point end) {
  // The cast rounds down, so 0.4 ms left already counts as expired. The result must not be
  // negative, since poll takes a negative time-out as no limit.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return left.count() > 0 ? left : 0ms;
}

// Compares the parsed number, not text, so a report of start 12 does not pass for start 1.
bool starts_with_start(const std::string& text, uint32_t n) {
  for (const auto& report : parse_start_reports(text))
    if (report.first == n) return true;
  return false;
}

}  // namespace

std::string escape_bytes(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::vector<std::pair<uint32_t, std::string>> parse_start_reports(const std::string& text) {
  // The closing line break is part of the match, so a report still arriving in pieces is not taken
  // early. The line "ravio800-fw: start 2 (software reset)" gives 2 and "software reset".
  static const std::regex line(R"(ravio800-fw: start (\d+) \(([^)]*)\)\r?\n)");
  std::vector<std::pair<uint32_t, std::string>> reports;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
    reports.emplace_back(static_cast<uint32_t>(std::stoul((*it)[1])), (*it)[2]);
  return reports;
}

std::string make_temp_dir(const char* prefix) {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

void remove_tree(const std::string& path) {
  if (path.empty()) return;
  // FTW_DEPTH visits a folder's entries before the folder, as remove fails on one that is not
  // empty. FTW_PHYS has a symbolic link removed itself and does not walk into its target.
  nftw(
      path.c_str(), [](const char* entry, const struct stat*, int, FTW*) { return remove(entry); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

std::string ModuleHarness::default_binary() {
#ifdef RAVIO_FW_PATH
  return RAVIO_FW_PATH;
#else
  return "";
#endif
}

ModuleHarness::ModuleHarness(ModuleOptions options) : options_(std::move(options)) {
  if (options_.binary.empty()) options_.binary = default_binary();
  dir_ = make_temp_dir("ravio-module");
  store_path_ = dir_ + "/ravio800.dct";
  ports_dir_ = dir_ + "/ports";
  pty_path_ = ports_dir_ + "/COM3";
  mkdir(ports_dir_.c_str(), 0700);
}

ModuleHarness::~ModuleHarness() {
  stop();
  control_disconnect();
  stderr_.reset();
  // The child has been stopped by now, so it no longer uses the folder. Setting
  // RAVIO_KEEP_TEST_DIRS to anything, even an empty value, keeps the folder.
  if (getenv("RAVIO_KEEP_TEST_DIRS") == nullptr) remove_tree(dir_);
}

::testing::AssertionResult ModuleHarness::start(std::chrono::milliseconds deadline) {
  if (dir_.empty()) return ::testing::AssertionFailure() << "no temporary folder: " << strerror(errno);
  if (options_.binary.empty()) return ::testing::AssertionFailure() << "no module program was built";
  if (process_ && process_->running()) return ::testing::AssertionFailure() << "the module is already running";
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return ::testing::AssertionFailure() << "pipe: " << strerror(errno);

  ChildSpawn spawn;
  spawn.argv = {options_.binary, "--uart", "pty:" + pty_path_, "--store", store_path_};
  if (!options_.air.empty()) {
    std::ofstream air(air_path(), std::ios::binary | std::ios::trunc);
    air << options_.air;
    if (!air.flush()) return ::testing::AssertionFailure() << "cannot write " << air_path();
    spawn.argv.insert(spawn.argv.end(), {"--air", air_path()});
  }
  if (options_.control) spawn.argv.insert(spawn.argv.end(), {"--control", control_path()});
  for (std::string argument : options_.extra_args) {
    for (size_t at; (at = argument.find("{dir}")) != std::string::npos;) argument.replace(at, 5, dir_);
    spawn.argv.push_back(argument);
  }
  spawn.extra_env = options_.extra_env;
  spawn.extra_env.push_back("RAVIO_PORTS=" + ports_dir_);
  spawn.working_dir = dir_;
  spawn.stderr_fd = pipe_fds[1];
  process_ = std::make_unique<ChildProcess>();
  // Nothing of the run before may remain: the new process counts its starts from 1 again, so an
  // old report would satisfy wait_for_start(1), and old pty bytes would be matched by the next
  // expect.
  stderr_.reset();
  control_disconnect();
  pending_.clear();
  std::string error;
  bool spawned = process_->spawn(spawn, &error);
  // The parent's copy of the write end must go, or the read end would not see end of file when the
  // module exits.
  close(pipe_fds[1]);
  stderr_ = std::make_unique<StreamCollector>(pipe_fds[0]);
  if (!spawned) return ::testing::AssertionFailure() << error;
  ::testing::AssertionResult started = wait_for_start(1, deadline);
  if (!started) return started;
  return open_host_side();
}

::testing::AssertionResult ModuleHarness::open_host_side() {
  if (host_fd_ >= 0) close(host_fd_);
  // Non-blocking, because send and read_some go on until the call would block and leave the
  // waiting to poll. O_NOCTTY keeps the pty from becoming the test's controlling terminal.
  host_fd_ = open(pty_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (host_fd_ < 0) return ::testing::AssertionFailure() << "cannot open " << pty_path_ << ": " << strerror(errno);
  struct termios raw;
  if (tcgetattr(host_fd_, &raw) == 0) {
    // Without raw mode the terminal layer could echo, hold input back until a line is complete and
    // translate CR and LF, which would upset the byte-exact comparisons.
    cfmakeraw(&raw);
    tcsetattr(host_fd_, TCSANOW, &raw);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ModuleHarness::reconnect() {
  pending_.clear();
  return open_host_side();
}

int ModuleHarness::stop(std::chrono::milliseconds deadline) {
  int status = -1;
  if (process_) status = process_->stop(deadline);
  if (host_fd_ >= 0) close(host_fd_);
  host_fd_ = -1;
  return status;
}

::testing::AssertionResult ModuleHarness::send(std::string_view bytes, std::chrono::milliseconds deadline) {
  auto end = Clock::now() + deadline;
  while (!bytes.empty()) {
    // The pty may take only part of the bytes; the view then shrinks to the rest and the loop goes
    // on under the same deadline.
    ssize_t count = write(host_fd_, bytes.data(), bytes.size());
    if (count > 0) {
      bytes.remove_prefix(static_cast<size_t>(count));
      continue;
    }
    if (count < 0 && errno != EAGAIN && errno != EINTR)
      return ::testing::AssertionFailure() << "write to the module: " << strerror(errno);
    if (time_left(end).count() == 0)
      return ::testing::AssertionFailure() << "the module took no more input; " << bytes.size() << " bytes unsent";
    pollfd writable = {host_fd_, POLLOUT, 0};
    poll(&writable, 1, static_cast<int>(time_left(end).count()));
  }
  return ::testing::AssertionSuccess();
}

bool ModuleHarness::read_some(std::chrono::milliseconds wait) {
  if (host_fd_ < 0) return false;
  pollfd readable = {host_fd_, POLLIN, 0};
  // Only the first bytes are waited for; what follows is drained until read has nothing more. A
  // hang-up without readable data counts as nothing received.
  if (poll(&readable, 1, static_cast<int>(wait.count())) <= 0 || !(readable.revents & POLLIN)) return false;
  char buffer[4096];
  bool got = false;
  for (;;) {
    ssize_t count = read(host_fd_, buffer, sizeof buffer);
    if (count <= 0) return got;
    pending_.append(buffer, static_cast<size_t>(count));
    got = true;
  }
}

::testing::AssertionResult ModuleHarness::expect(std::string_view text, std::chrono::milliseconds deadline) {
  auto end = Clock::now() + deadline;
  // Compares as many bytes as both sides have. When "[OK]" is expected, a pending "[O" still
  // matches and the wait goes on, while "[E" ends it at once instead of at the deadline.
  auto still_matching = [&] {
    size_t common = std::min(pending_.size(), text.size());
    return pending_.compare(0, common, text.substr(0, common)) == 0;
  };
  while (pending_.size() < text.size() && still_matching() && time_left(end).count() > 0) read_some(time_left(end));
  if (pending_.size() >= text.size() && still_matching()) {
    pending_.erase(0, text.size());
    return ::testing::AssertionSuccess();
  }
  while (read_some(0ms)) {
  }
  size_t first_difference = 0;
  while (first_difference < pending_.size() && first_difference < text.size() &&
         pending_[first_difference] == text[first_difference])
    ++first_difference;
  auto failure = ::testing::AssertionFailure()
                 << "\n  expected: \"" << escape_bytes(text) << "\"\n  received: \"" << escape_bytes(pending_)
                 << "\"\n  first difference at byte " << first_difference;
  if (pending_.size() < text.size() && still_matching()) failure << " (nothing more came in time)";
  // Dropped so that the next check starts behind the failed answer, rather than failing on the
  // same bytes.
  pending_.clear();
  return failure;
}

::testing::AssertionResult ModuleHarness::expect_nothing_more(std::chrono::milliseconds quiet) {
  // Bytes left over from an earlier call fail at once, without the quiet wait.
  if (pending_.empty()) read_some(quiet);
  if (pending_.empty()) return ::testing::AssertionSuccess();
  while (read_some(0ms)) {
  }
  auto failure = ::testing::AssertionFailure() << "unexpected output: \"" << escape_bytes(pending_) << "\"";
  pending_.clear();
  return failure;
}

::testing::AssertionResult ModuleHarness::start_on_uart(std::chrono::milliseconds deadline) {
  auto step = start(deadline);
  if (step) step = read_until(kBootBanner, deadline);
  if (step) step = select_uart(deadline);
  return step;
}

::testing::AssertionResult ModuleHarness::select_uart(std::chrono::milliseconds deadline) {
  // Taken before the CR goes out, since the restart may be reported before expect returns; counted
  // afterwards, the wait could be for one start too many. On a module at start 1 this is 2.
  const uint32_t next = starts_seen() + 1;
  auto step = send("\r");
  if (step) step = expect("[OK]\r\n");
  if (step) step = wait_for_start(next, deadline);
  if (step) step = read_until(kBootBanner, deadline);
  return step;
}

::testing::AssertionResult ModuleHarness::command(std::string_view line, std::string_view answer,
                                                  std::chrono::milliseconds deadline) {
  auto sent = send(std::string(line) + "\r");
  if (!sent) return sent;
  // The echo is checked together with the answer: the line AT must come back as AT, CR and LF. The
  // deadline covers only this part; the send above has its own default.
  return expect(std::string(line) + "\r\n" + std::string(answer), deadline);
}

::testing::AssertionResult ModuleHarness::read_until(std::string_view text, std::chrono::milliseconds deadline,
                                                     std::string* received) {
  auto end = Clock::now() + deadline;
  size_t found;
  while ((found = pending_.find(text)) == std::string::npos && time_left(end).count() > 0) read_some(time_left(end));
  if (found == std::string::npos) {
    auto failure = ::testing::AssertionFailure()
                   << "\"" << escape_bytes(text) << "\" did not come; received: \"" << escape_bytes(pending_) << "\"";
    if (received != nullptr) *received = pending_;
    pending_.clear();
    return failure;
  }
  // The search finds text anywhere, so bytes before it are consumed with it, while bytes behind it
  // stay for the next call.
  if (received != nullptr) *received = pending_.substr(0, found + text.size());
  pending_.erase(0, found + text.size());
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ModuleHarness::wait_for_start(uint32_t n, std::chrono::milliseconds deadline) {
  if (!stderr_) return ::testing::AssertionFailure() << "the module was never started";
  auto end = Clock::now() + deadline;
  if (stderr_->wait_until([n](const std::string& text) { return starts_with_start(text, n); }, deadline)) {
    if (!options_.control) return ::testing::AssertionSuccess();
    // The socket of this start must answer, not the one of the run before.
    std::string reply;
    do {
      reply = control("start count", time_left(end));
      // At least n, as the module may have restarted again meanwhile. When start 2 is awaited, an
      // "OK 1" fails this test and leads to a new connection.
      if (reply.rfind("OK ", 0) == 0 && std::strtoul(reply.c_str() + 3, nullptr, 10) >= n)
        return ::testing::AssertionSuccess();
      if (reply.rfind("OK ", 0) == 0) control_disconnect();  // still the old run's socket
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(5ms, time_left(end)));
    } while (time_left(end).count() > 0);
    return ::testing::AssertionFailure() << "start " << n << " was reported, but the control socket answered \""
                                         << reply << "\"";
  }
  auto failure = ::testing::AssertionFailure() << "start " << n << " was not reported";
  if (process_ && !process_->running())
    failure << "; the module ended (" << describe_wait_status(process_->wait_status()) << ")";
  return failure << "; its stderr:\n" << stderr_->text();
}

std::string ModuleHarness::start_cause(uint32_t n) const {
  for (const auto& report : parse_start_reports(stderr_text()))
    if (report.first == n) return report.second;
  return "";
}

uint32_t ModuleHarness::starts_seen() const {
  uint32_t highest = 0;
  for (const auto& report : parse_start_reports(stderr_text())) highest = std::max(highest, report.first);
  return highest;
}

std::string ModuleHarness::stderr_text() const { return stderr_ ? stderr_->text() : ""; }

bool ModuleHarness::control_connect(Clock::time_point end) {
  if (control_fd_ >= 0) return true;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = control_path();
  // sun_path is a fixed array that must also hold the closing zero, so with a long temporary
  // folder name no connection is tried and control() reports that it cannot connect.
  if (path.size() >= sizeof address.sun_path) return false;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      control_fd_ = fd;
      control_pending_.clear();
      return true;
    }
    // Each attempt makes a new socket, so the failed one is closed here. The time is checked after
    // the attempt, so an expired deadline still gets one try.
    close(fd);
    // Not there yet, or between a reset's close and the new socket.
    if (time_left(end).count() == 0) return false;
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(10ms, time_left(end)));
  }
}

void ModuleHarness::control_disconnect() {
  if (control_fd_ >= 0) close(control_fd_);
  control_fd_ = -1;
  // A partial line from the closed connection must not be joined to the first reply of the next
  // one.
  control_pending_.clear();
}

std::string ModuleHarness::control(std::string_view line, std::chrono::milliseconds deadline) {
  auto end = Clock::now() + deadline;
  std::string request = std::string(line) + "\n";
  std::string why = "no answer in time";
  // Each pass sends the whole request again, so a line cut off by a reset reaches the next run;
  // the same line may therefore be delivered more than once.
  do {
    if (!control_connect(end)) return "ERROR harness: cannot connect to " + control_path();
    // MSG_NOSIGNAL turns a write to a closed socket into an error instead of a SIGPIPE, which by
    // default would end the test program. The continue below jumps to the loop's time check, so
    // retries stop at the deadline.
    if (::send(control_fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      why = std::string("write: ") + strerror(errno);
      control_disconnect();
      continue;
    }
    for (;;) {
      size_t newline = control_pending_.find('\n');
      if (newline != std::string::npos) {
        std::string reply = control_pending_.substr(0, newline);
        control_pending_.erase(0, newline + 1);
        return reply;
      }
      pollfd readable = {control_fd_, POLLIN, 0};
      if (poll(&readable, 1, static_cast<int>(time_left(end).count())) <= 0) return "ERROR harness: " + why;
      char buffer[1024];
      ssize_t count = recv(control_fd_, buffer, sizeof buffer, 0);
      if (count <= 0) {
        // The module reset (or ended) before answering: ask the next run.
        why = "the control socket closed";
        control_disconnect();
        break;
      }
      control_pending_.append(buffer, static_cast<size_t>(count));
    }
  } while (time_left(end).count() > 0);
  return "ERROR harness: " + why;
}

::testing::AssertionResult ModuleHarness::control_ok(std::string_view line, std::string* reply,
                                                     std::chrono::milliseconds deadline) {
  std::string answer = control(line, deadline);
  // The space matters: a reply such as OKAY is refused. "OK 3" hands over 3, a bare OK an empty
  // string.
  if (answer == "OK" || answer.rfind("OK ", 0) == 0) {
    if (reply != nullptr) *reply = answer.size() > 3 ? answer.substr(3) : "";
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "control \"" << line << "\" answered \"" << answer << "\"";
}

::testing::AssertionResult ModuleHarness::wait_control(std::string_view query, std::string_view text,
                                                       std::chrono::milliseconds deadline, std::string* reply) {
  auto end = Clock::now() + deadline;
  std::string answer;
  for (;;) {
    // Each query gets only the time still left, and the first is made even when that is zero. The
    // text is sought in the whole reply, prefix included, and the reply is handed back whole,
    // unlike in control_ok.
    answer = control(query, time_left(end));
    if (answer.find(text) != std::string::npos) {
      if (reply != nullptr) *reply = answer;
      return ::testing::AssertionSuccess();
    }
    if (time_left(end).count() == 0) break;
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(5ms, time_left(end)));
  }
  if (reply != nullptr) *reply = answer;
  return ::testing::AssertionFailure() << "control \"" << query << "\" never answered with \"" << text << "\"; last: \""
                                       << answer << "\"";
}
