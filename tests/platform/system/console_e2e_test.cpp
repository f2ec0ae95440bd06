// The module on plain stdin/stdout and on the user's terminal, and what it
// says when it cannot start.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "tests/harness/module_harness.h"
#include "tests/harness/socat_pair.h"

namespace {

// One run of the module with its three standard streams in our hands.
struct ConsoleRun {
  std::string dir = make_temp_dir("ravio-console");
  ChildProcess process;
  std::unique_ptr<StreamCollector> out, err;
  int input = -1;  // our end of its stdin (pipe or pty master)

  // The order matters: the input is closed and the process stopped before the collectors go, and
  // the folder is removed last, when the module no longer uses it.
  ~ConsoleRun() {
    if (input >= 0) close(input);
    process.stop();
    out.reset();
    err.reset();
    remove_tree(dir);
  }

  // stdin from a pipe (stdio mode) unless console_fd is given.
  bool start(std::vector<std::string> args, int console_fd = -1) {
    int err_pipe[2], out_pipe[2], in_pipe[2] = {-1, -1};
    // Close-on-exec keeps the child from inheriting the test's own pipe ends. With a copy of the
    // write end of its stdin, the module would never see the input end.
    if (pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return false;
    if (console_fd < 0 && pipe2(in_pipe, O_CLOEXEC) != 0) return false;
    ChildSpawn spawn;
    spawn.argv = {ECHO_FW_PATH};
    spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
    spawn.working_dir = dir;
    // With a console, the terminal serves as both stdin and stdout, and the out collector gets
    // nothing. Stderr goes to its pipe in both cases.
    spawn.stdin_fd = console_fd >= 0 ? console_fd : in_pipe[0];
    spawn.stdout_fd = console_fd >= 0 ? console_fd : out_pipe[1];
    spawn.stderr_fd = err_pipe[1];
    bool spawned = process.spawn(spawn, nullptr);
    // The test must drop its copies of the write ends, or the collectors would not see the end of
    // the stream when the module exits.
    close(err_pipe[1]);
    close(out_pipe[1]);
    if (in_pipe[0] >= 0) close(in_pipe[0]);
    // Stays -1 with a console, where the fixture owns the terminal and this struct must not close
    // it.
    input = in_pipe[1];
    err = std::make_unique<StreamCollector>(err_pipe[0]);
    out = std::make_unique<StreamCollector>(out_pipe[0]);
    return spawned;
  }

  // Searches everything collected from stderr so far, so text that arrived before the call counts
  // too.
  bool said(const std::string& text, std::chrono::milliseconds deadline = 10s) {
    return err->wait_until([&](const std::string& all) { return all.find(text) != std::string::npos; }, deadline);
  }
  void write_input(const std::string& bytes) {
    ASSERT_EQ(write(input, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void end_input() {
    close(input);
    // Marks the end as closed, so the destructor does not close a number that may have been given
    // to another file since.
    input = -1;
  }
};

// True only if line editing, echo and signal keys are all off; a descriptor whose settings can't
// be read counts as not raw.
bool raw(int fd) {
  struct termios state;
  return tcgetattr(fd, &state) == 0 && !(state.c_lflag & (ICANON | ECHO | ISIG));
}

}  // namespace

TEST(StdioLink, PipedInputIsAnsweredThenTheModuleExitsZero) {
  ConsoleRun run;
  // No arguments: stdin is not a terminal, so plain stdio and ravio800.dct here.
  ASSERT_TRUE(run.start({}));
  run.write_input("hello\x04");
  run.end_input();
  ASSERT_TRUE(run.process.wait_exit(20s));
  EXPECT_EQ(describe_wait_status(run.process.wait_status()), "exit 0") << run.err->text();
  // The process can be gone while its last output is still in the pipe, so the text is read only
  // after the stream has ended.
  run.out->wait_end(5s);
  EXPECT_EQ(escape_bytes(run.out->text()), escape_bytes("hellosaved\r\n"));
  struct stat store;
  ASSERT_EQ(stat((run.dir + "/ravio800.dct").c_str(), &store), 0);
  EXPECT_EQ(store.st_mode & 0777, 0600u);
}

// Far more input than the firmware's ring and the link's read-ahead hold:
// what the link read ahead when the input ended still reaches the firmware,
// in order, before the run ends.
TEST(StdioLink, InputReadAheadIsAllTakenBeforeTheRunEnds) {
  ConsoleRun run;
  ASSERT_TRUE(run.start({"--uart", "stdio", "--store", "m.dct"}));
  std::string input;
  for (size_t i = 0; i < 300 * 1024; ++i) input += static_cast<char>('a' + i % 26);
  // Needs its own thread: 307200 bytes are more than a pipe usually holds, so the write can block
  // until the module reads on.
  std::thread writer([&] {
    run.write_input(input + "\x04");
    run.end_input();
  });
  ASSERT_TRUE(run.process.wait_exit(60s));
  writer.join();
  EXPECT_EQ(describe_wait_status(run.process.wait_status()), "exit 0") << run.err->text();
  run.out->wait_end(5s);
  const std::string out = run.out->text();
  // The input comes back in full, followed by the 7 bytes of "saved\r\n"; the final \x04 itself is
  // not echoed.
  EXPECT_EQ(out.size(), input.size() + 7);
  // Compares inside EXPECT_TRUE so that a failure prints the last 40 bytes and not both long
  // strings.
  EXPECT_TRUE(out == input + "saved\r\n") << escape_bytes(out.substr(out.size() > 40 ? out.size() - 40 : 0));
}

TEST(StdioLink, EndOfInputAfterAResetStillEndsTheRun) {
  ConsoleRun run;
  ASSERT_TRUE(run.start({"--uart", "stdio", "--store", "m.dct"}));
  // The \x02 makes the firmware reset, and the input ends right behind it. Two start reports show
  // that the module came up again before it ended.
  run.write_input("a\x02");
  run.end_input();
  ASSERT_TRUE(run.process.wait_exit(20s));
  EXPECT_EQ(describe_wait_status(run.process.wait_status()), "exit 0") << run.err->text();
  run.err->wait_end(5s);
  EXPECT_EQ(parse_start_reports(run.err->text()).size(), 2u) << run.err->text();
}

class TerminalLink : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    // The test keeps the slave side open itself, so it can read the terminal's settings before,
    // during and after the run.
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_, 0);
    // The terminal must not be raw to begin with, or the later checks for raw and restored
    // settings would prove nothing.
    ASSERT_TRUE(tcgetattr(slave_, &original_) == 0 && !raw(slave_));
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }
  void expect_restored() {
    struct termios now;
    ASSERT_EQ(tcgetattr(slave_, &now), 0);
    EXPECT_EQ(now.c_lflag, original_.c_lflag);
    EXPECT_EQ(now.c_iflag, original_.c_iflag);
    EXPECT_EQ(now.c_oflag, original_.c_oflag);
  }
  // What is written to the master side reaches the module as if typed at its terminal.
  void type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
  std::string screen(size_t bytes) { return read_bytes(master_, bytes, 10s); }

  int master_ = -1, slave_ = -1;
  struct termios original_;
};

TEST_F(TerminalLink, RawWhileRunningAcrossResetsRestoredAtCtrlBracket) {
  ConsoleRun run;
  ASSERT_TRUE(run.start({"--store", "m.dct"}, slave_));  // stdin a terminal: terminal mode
  // The start report is awaited first, because until then the terminal may not have been switched
  // to raw.
  ASSERT_TRUE(run.said("start 1 (power-on)"));
  EXPECT_TRUE(raw(slave_));
  type("x\x7f");
  EXPECT_EQ(escape_bytes(screen(2)), escape_bytes("x\x08"));  // Backspace goes out as BS
  type("\x02");
  ASSERT_TRUE(run.said("start 2 (software reset)"));
  EXPECT_TRUE(raw(slave_));
  type("y");
  EXPECT_EQ(screen(1), "y");
  // Ctrl-] ends the run from the keyboard, with exit code 0 and the terminal put back as it was.
  type("\x1d");
  ASSERT_TRUE(run.process.wait_exit(10s));
  EXPECT_EQ(describe_wait_status(run.process.wait_status()), "exit 0");
  expect_restored();
}

TEST_F(TerminalLink, RestoredWhenTerminated) {
  ConsoleRun run;
  ASSERT_TRUE(run.start({"--uart", "terminal", "--store", "m.dct"}, slave_));
  ASSERT_TRUE(run.said("start 1 (power-on)"));
  EXPECT_TRUE(raw(slave_));
  // Only the restored settings are checked after the signal, not how the process ended.
  run.process.send_signal(SIGTERM);
  ASSERT_TRUE(run.process.wait_exit(10s));
  expect_restored();
}

struct BadStart {
  std::vector<std::string> args;
  // Only a part of the expected line; the program name in front and the single line end are
  // checked separately.
  const char* says;
};

TEST(CommandLine, BadArgumentsGiveOneLineAndANonZeroExitBeforeStarting) {
  const BadStart cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"stray"}, "unexpected argument 'stray'"},
      {{"--store"}, "option --store needs a value"},
      {{"--uart", "serial"}, "--uart wants terminal, stdio, pty:PATH or tty:DEVICE, not 'serial'"},
      {{"--uart", "pty:"}, "not 'pty:'"},
      {{"--port-offset", "-3"}, "--port-offset wants a number from 0 to 65535, not '-3'"},
      {{"--port-offset", "70000"}, "--port-offset wants a number from 0 to 65535, not '70000'"},
      {{"--air", "missing.toml"}, "cannot read the air file missing.toml"},
      {{"--store", "no/such/folder/m.dct"}, "store folder no/such/folder does not exist"},
      {{"--uart", "tty:/dev/no-such-device"}, "cannot open /dev/no-such-device"},
      {{"--uart", "terminal"}, "--uart terminal: stdin is not a terminal"},
  };
  for (const BadStart& bad : cases) {
    // Stdin is a pipe here, which is why asking for the terminal link counts as one of the bad
    // starts.
    ConsoleRun run;
    ASSERT_TRUE(run.start(bad.args));
    ASSERT_TRUE(run.process.wait_exit(10s));
    run.err->wait_end(5s);
    std::string said = run.err->text();
    SCOPED_TRACE(bad.says);
    EXPECT_NE(run.process.wait_status(), 0);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(said.rfind("ravio800-fw: ", 0), 0u) << said;
    EXPECT_NE(said.find(bad.says), std::string::npos) << said;
  }
}

TEST(CommandLine, HelpPrintsUsageAndExitsZero) {
  ConsoleRun run;
  ASSERT_TRUE(run.start({"--help"}));
  ASSERT_TRUE(run.process.wait_exit(10s));
  EXPECT_EQ(run.process.wait_status(), 0);
  run.out->wait_end(5s);
  // The usage text goes to stdout, unlike the error lines above, which go to stderr.
  EXPECT_EQ(run.out->text().rfind("Usage: ravio800-fw", 0), 0u);
}
