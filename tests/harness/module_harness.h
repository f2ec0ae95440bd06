// One virtual module under test, in a temporary folder of its own:
//   <dir>/ravio800.dct   the store (--store)
//   <dir>/ports/COM3     the module's pseudo-terminal (--uart pty:...);
//                        RAVIO_PORTS points at <dir>/ports
// The harness holds the pty as a host would (raw) and reads the module's
// stderr, where every start is reported as one line:
//   ravio800-fw: start <n> (<cause>)
// with <n> counting from 1 at launch and <cause> "power-on",
// "software reset" or "watchdog reset".
//
//   <dir>/air.toml       the air (--air), when ModuleOptions::air is set
//   <dir>/control        the control socket (--control), when asked for
//
// Every wait has a deadline; the only fixed wait is expect_nothing_more's
// quiet window.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/stream_collector.h"

using namespace std::chrono_literals;

// What the module prints when it has started.
inline constexpr char kBootBanner[] = "\r\n[Ravio800 Ready]\r\n";

struct ModuleOptions {
  std::string binary;  // empty: the built ravio800-fw
  // After --uart and --store (a later --uart wins); "{dir}" stands for the
  // module's folder.
  std::vector<std::string> extra_args;
  std::vector<std::string> extra_env;  // "NAME=value"
  // Non-empty: the air file's text, written to <dir>/air.toml and passed
  // with --air. Empty: the built-in air.
  std::string air;
  // Passes --control <dir>/control; start() and wait_for_start() then also
  // wait until the control socket answers for that start.
  bool control = false;
};

class ModuleHarness {
 public:
  explicit ModuleHarness(ModuleOptions options = {});
  ModuleHarness(const ModuleHarness&) = delete;
  ModuleHarness& operator=(const ModuleHarness&) = delete;
  ~ModuleHarness();  // stops the module and removes the folder

  // The ravio800-fw this build made (RAVIO_FW_PATH); empty when none.
  static std::string default_binary();

  // Launches the module, waits for start 1 and opens its pty. Can be called
  // again after stop() (a power cycle with the same folder and store).
  ::testing::AssertionResult start(std::chrono::milliseconds deadline = 10s);
  // SIGTERM, then SIGKILL after the deadline; reaped. Returns the wait status.
  int stop(std::chrono::milliseconds deadline = 5s);

  // A fresh store leaves the host link to be chosen by the first byte: start
  // the module, let a CR pick the UART and wait for the restart behind it.
  ::testing::AssertionResult start_on_uart(std::chrono::milliseconds deadline = 10s);
  // The byte that picks the UART on a module still in automatic mode.
  ::testing::AssertionResult select_uart(std::chrono::milliseconds deadline = 10s);
  // Sends line and CR; the echo of the line must follow, then answer.
  ::testing::AssertionResult command(std::string_view line, std::string_view answer,
                                     std::chrono::milliseconds deadline = 5s);

  ::testing::AssertionResult send(std::string_view bytes, std::chrono::milliseconds deadline = 5s);
  // The next bytes from the module must be exactly text.
  ::testing::AssertionResult expect(std::string_view text, std::chrono::milliseconds deadline = 5s);
  // Nothing more arrives within quiet.
  ::testing::AssertionResult expect_nothing_more(std::chrono::milliseconds quiet = 300ms);
  // Reads up to and including text; what was read goes to received.
  ::testing::AssertionResult read_until(std::string_view text, std::chrono::milliseconds deadline = 5s,
                                        std::string* received = nullptr);
  // Waits for the start report of start n.
  ::testing::AssertionResult wait_for_start(uint32_t n, std::chrono::milliseconds deadline = 10s);
  // The cause text of start n ("" when not seen yet).
  std::string start_cause(uint32_t n) const;
  uint32_t starts_seen() const;

  // One control-socket command; its reply line without the LF, or
  // "ERROR harness: <why>" when the socket could not be reached in time.
  // Connects on first use and again after a reset closed the socket.
  std::string control(std::string_view line, std::chrono::milliseconds deadline = 5s);
  // The reply must begin with "OK"; the text after "OK " goes to reply.
  ::testing::AssertionResult control_ok(std::string_view line, std::string* reply = nullptr,
                                        std::chrono::milliseconds deadline = 5s);
  // Repeats a query until its reply contains text (e.g. "radio state" until
  // "station=up"); the last reply goes to reply.
  ::testing::AssertionResult wait_control(std::string_view query, std::string_view text,
                                          std::chrono::milliseconds deadline = 5s, std::string* reply = nullptr);
  std::string control_path() const { return dir_ + "/control"; }
  std::string air_path() const { return dir_ + "/air.toml"; }

  // Closes the host side of the pty and opens it again, as a terminal
  // program that quits and comes back.
  ::testing::AssertionResult reconnect();

  const std::string& dir() const { return dir_; }
  std::string path_in_dir(std::string_view name) const { return dir_ + "/" + std::string(name); }
  const std::string& store_path() const { return store_path_; }
  const std::string& ports_dir() const { return ports_dir_; }
  const std::string& pty_path() const { return pty_path_; }
  int host_fd() const { return host_fd_; }
  ChildProcess& process() { return *process_; }
  std::string stderr_text() const;

 private:
  ::testing::AssertionResult open_host_side();
  // Reads what is available within wait into pending_; false on time-out.
  bool read_some(std::chrono::milliseconds wait);
  bool control_connect(std::chrono::steady_clock::time_point end);
  void control_disconnect();

  ModuleOptions options_;
  std::string dir_, store_path_, ports_dir_, pty_path_;
  std::unique_ptr<ChildProcess> process_;
  std::unique_ptr<StreamCollector> stderr_;
  int host_fd_ = -1;
  int control_fd_ = -1;
  std::string control_pending_;  // bytes after the last reply line read
  std::string pending_;          // received, not yet consumed by expect/read_until
};

// Printable form of bytes: \r, \n, \t, \\ and \xNN for the rest.
std::string escape_bytes(std::string_view bytes);
// "ravio800-fw: start <n> (<cause>)" lines in text, as {n, cause}.
std::vector<std::pair<uint32_t, std::string>> parse_start_reports(const std::string& text);
// A fresh folder under $TMPDIR (or /tmp), removed by remove_tree.
std::string make_temp_dir(const char* prefix);
void remove_tree(const std::string& path);
