// The module process end to end through its pty: echo, resets by
// re-execution that a connected host survives, the watchdog, the store
// across starts, and refusals at start.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <thread>

#include "tests/harness/module_harness.h"
#include "tests/harness/socat_pair.h"

namespace {

const char REPORT[] = "\x01";
const char RESET[] = "\x02";
const char STALL_WATCHDOG[] = "\x03";
const char SAVE[] = "\x04";
const char KICK_WATCHDOG[] = "\x05";
const char STOP_KICKING[] = "\x06";

ModuleOptions echo_module(std::vector<std::string> extra_args = {}) {
  ModuleOptions options;
  options.binary = ECHO_FW_PATH;
  options.extra_args = std::move(extra_args);
  return options;
}

std::string link_target(const std::string& path) {
  char target[PATH_MAX];
  ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
}

std::string report_line(ModuleHarness& module, unsigned start, unsigned cause, int app0) {
  char line[128];
  snprintf(line, sizeof line, "start=%u cause=%u pid=%ld app0=%02X\r\n", start, cause,
           static_cast<long>(module.process().pid()), app0);
  return line;
}

}  // namespace

TEST(ModuleProcess, SoftwareResetKeepsPidPtyAndStoreForAConnectedHost) {
  ModuleHarness module(echo_module());
  ASSERT_TRUE(module.start());
  EXPECT_EQ(module.start_cause(1), "power-on");
  ASSERT_TRUE(module.send("hello"));
  ASSERT_TRUE(module.expect("hello"));
  ASSERT_TRUE(module.send(std::string(SAVE) + SAVE));
  ASSERT_TRUE(module.expect("saved\r\nsaved\r\n"));
  std::string device_before = link_target(module.pty_path());

  ASSERT_TRUE(module.send(RESET));
  ASSERT_TRUE(module.wait_for_start(2));
  EXPECT_EQ(module.start_cause(2), "software reset");
  // Same host descriptor, no reconnect: the link never went away.
  ASSERT_TRUE(module.send(REPORT));
  ASSERT_TRUE(module.expect(report_line(module, 2, 1, 0x01)));  // 0xFF + 2, kept in the store
  EXPECT_EQ(link_target(module.pty_path()), device_before);
  ASSERT_TRUE(module.send("after"));
  ASSERT_TRUE(module.expect("after"));
}

TEST(ModuleProcess, HostClosingAndReopeningThePtyKeepsTheLink) {
  ModuleHarness module(echo_module());
  ASSERT_TRUE(module.start());
  ASSERT_TRUE(module.send("a"));
  ASSERT_TRUE(module.expect("a"));
  ASSERT_TRUE(module.reconnect());
  ASSERT_TRUE(module.send("b"));
  ASSERT_TRUE(module.expect("b"));
  EXPECT_TRUE(module.process().running());
}

TEST(ModuleProcess, LargeTransferArrivesWholeAndInOrder) {
  ModuleHarness module(echo_module());
  ASSERT_TRUE(module.start());
  std::string pattern;
  for (size_t i = 0; i < 64 * 1024; ++i) pattern += static_cast<char>('A' + i % 26);
  ::testing::AssertionResult sent = ::testing::AssertionSuccess();
  std::thread sender([&] { sent = module.send(pattern, 60s); });
  ::testing::AssertionResult echoed = module.expect(pattern, 60s);
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_TRUE(echoed);  // an overrun would show as "OVERFLOW" or lost bytes
  EXPECT_TRUE(module.expect_nothing_more(100ms));
}

TEST(ModuleProcess, WatchdogWithoutKicksResetsWithItsCause) {
  ModuleHarness module(echo_module());
  ASSERT_TRUE(module.start());
  ASSERT_TRUE(module.send(STALL_WATCHDOG));
  ASSERT_TRUE(module.wait_for_start(2));
  EXPECT_EQ(module.start_cause(2), "watchdog reset");
  ASSERT_TRUE(module.send(REPORT));
  ASSERT_TRUE(module.expect(report_line(module, 2, 2, 0xFF)));
}

TEST(ModuleProcess, KickedWatchdogHoldsOffUntilKicksStop) {
  ModuleHarness module(echo_module());
  ASSERT_TRUE(module.start());
  ASSERT_TRUE(module.send(KICK_WATCHDOG));
  // Three time-outs' worth of kicks: no reset.
  EXPECT_TRUE(module.expect_nothing_more(1500ms));
  EXPECT_EQ(module.starts_seen(), 1u);
  ASSERT_TRUE(module.send(STOP_KICKING));
  ASSERT_TRUE(module.wait_for_start(2));
  EXPECT_EQ(module.start_cause(2), "watchdog reset");
}

TEST(ModuleProcess, PowerCycleStartsAtOneWithTheStoreKept) {
  ModuleHarness module(echo_module());
  ASSERT_TRUE(module.start());
  ASSERT_TRUE(module.send(SAVE));
  ASSERT_TRUE(module.expect("saved\r\n"));
  int status = module.stop();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << describe_wait_status(status);
  // A stopped module takes its published link with it.
  struct stat link_status;
  EXPECT_NE(lstat(module.pty_path().c_str(), &link_status), 0);

  ASSERT_TRUE(module.start());
  EXPECT_EQ(module.start_cause(1), "power-on");
  ASSERT_TRUE(module.send(REPORT));
  ASSERT_TRUE(module.expect(report_line(module, 1, 0, 0x00)));
  struct stat store_status;
  ASSERT_EQ(stat(module.store_path().c_str(), &store_status), 0);
  EXPECT_EQ(store_status.st_mode & 0777, 0600u);
}

TEST(ModuleProcess, StaleLinkIsReplacedButAnOrdinaryFileIsNot) {
  ModuleHarness stale(echo_module());
  ASSERT_EQ(symlink("/dev/pts/does-not-exist", stale.pty_path().c_str()), 0);
  ASSERT_TRUE(stale.start());
  ASSERT_TRUE(stale.send("x"));
  ASSERT_TRUE(stale.expect("x"));

  ModuleHarness occupied(echo_module());
  std::ofstream(occupied.pty_path()) << "keep me";
  EXPECT_FALSE(occupied.start(5s));
  EXPECT_TRUE(occupied.process().wait_exit(5s));
  EXPECT_NE(occupied.process().wait_status(), 0);
  EXPECT_NE(occupied.stderr_text().find("is not a link"), std::string::npos) << occupied.stderr_text();
  std::ifstream kept(occupied.pty_path());
  std::string content;
  std::getline(kept, content);
  EXPECT_EQ(content, "keep me");
}

TEST(ModuleProcess, DamagedStoreIsReportedAndStartsBlank) {
  ModuleHarness module(echo_module());
  std::string image(7882, '\xAB');
  std::ofstream(module.store_path(), std::ios::binary) << image;
  ASSERT_TRUE(module.start());
  EXPECT_NE(module.stderr_text().find("is damaged (bad magic); starting blank"), std::string::npos)
      << module.stderr_text();
  ASSERT_TRUE(module.send(REPORT));
  ASSERT_TRUE(module.expect(report_line(module, 1, 0, 0xFF)));
}

// Opening a FIFO for reading waits for a writer; the store must be refused
// first, with one line and a failed exit.
TEST(ModuleProcess, StoreThatIsAFifoIsRefusedWithOneLine) {
  ModuleHarness module(echo_module());
  ASSERT_EQ(mkfifo(module.store_path().c_str(), 0600), 0);
  EXPECT_FALSE(module.start(5s));
  ASSERT_TRUE(module.process().wait_exit(10s)) << "the start waits on the FIFO";
  EXPECT_NE(module.process().wait_status(), 0);
  const std::string errors = module.stderr_text();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_NE(errors.find(module.store_path() + ": not a regular file (FIFO)"), std::string::npos) << errors;
}

// The air named on the command line is checked before anything starts; a
// FIFO there must be refused the same way, not opened and waited on.
TEST(ModuleProcess, AirThatIsAFifoIsRefusedWithOneLine) {
  ModuleHarness module(echo_module({"--air", "{dir}/air-fifo"}));
  const std::string fifo = module.path_in_dir("air-fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(module.start(5s));
  ASSERT_TRUE(module.process().wait_exit(10s)) << "the start waits on the FIFO";
  EXPECT_NE(module.process().wait_status(), 0);
  const std::string errors = module.stderr_text();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_NE(errors.find(fifo + ": not a regular file (FIFO)"), std::string::npos) << errors;
}

TEST(ModuleProcess, SerialDeviceEndpointEchoesAndSurvivesReset) {
  // The module takes one end of a socat cable; the harness's pty path is the
  // other end, so the harness talks to it as to a USB adapter.
  ModuleHarness module(echo_module({"--uart", "tty:{dir}/module-end"}));
  SocatPair cable(module.path_in_dir("module-end"), module.pty_path());
  std::string error;
  ASSERT_TRUE(cable.start(&error)) << error;
  ASSERT_TRUE(module.start());
  ASSERT_TRUE(module.send("ping"));
  ASSERT_TRUE(module.expect("ping"));
  ASSERT_TRUE(module.send(RESET));
  ASSERT_TRUE(module.wait_for_start(2));
  ASSERT_TRUE(module.send("pong"));
  ASSERT_TRUE(module.expect("pong"));
}
