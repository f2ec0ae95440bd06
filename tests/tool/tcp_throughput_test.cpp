/*
 * Runs AF_TCPThroughputTest against real loopback sockets: a socat echo server, a listener that
 * never accepts, and one whose queue is full. The fixture starts the echo server for each test and
 * leaves its address in target_. The tests call the function directly or through a script and
 * judge it by its return value, the console records and the traces. Where the function is meant to
 * block, it runs on a second thread and is ended by setting g_bStopScript, which the base fixture
 * clears around each test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "tests/tool/tool_test_support.h"
#include "tool/core/script/script_functions.h"

extern char** environ;

namespace {

// The port in address stays 0, so the kernel picks a free one and getsockname reads it back. The
// socket is bound but not listening: connects are refused until the caller calls listen. The
// caller owns the descriptor.
int BoundListener(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

bool Connectable(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// A socat echo server on a free loopback port.
class Throughput : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    // The probe only finds a free port number and must be closed before socat can bind the same
    // port.
    int probe = BoundListener(&port_);
    ::close(probe);
    // With fork, socat serves each connection in a child, so the connection made by the readiness
    // check below does not use up the server.
    std::string listen = "TCP4-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork";
    char* argv[] = {const_cast<char*>("socat"), listen.data(), const_cast<char*>("PIPE"), nullptr};
    ASSERT_EQ(posix_spawnp(&socat_, "socat", nullptr, nullptr, argv, environ), 0);
    // A successful spawn does not mean that socat is listening yet, so no test may begin before a
    // connect succeeds.
    ASSERT_TRUE(WaitUntil([&] { return Connectable(port_); }));
    target_ = "127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override {
    ToolTest::TearDown();
    // The guard matters because kill with a pid of -1, the initial value, signals every process
    // the caller may signal.
    if (socat_ > 0) {
      ::kill(socat_, SIGTERM);
      ::waitpid(socat_, nullptr, 0);
    }
  }
  // Counts matching records, not matches: a record that holds the part twice adds one.
  size_t ConsoleCount(const std::string& part) {
    size_t count = 0;
    for (const ConsoleRecord& record : dialog_.ConsoleRecords()) count += record.text.find(part) != std::string::npos;
    return count;
  }
  int port_ = 0;
  pid_t socat_ = -1;
  std::string target_;
};

TEST_F(Throughput, FullEchoPassesInWholePieces) {
  SetSubstitutionText(kSubstUserData1, target_.c_str());
  std::vector<std::string> slots = RunScript("throughput.qtx");
  EXPECT_EQ(slots[0], "passed");
  // Four pieces of 1024 bytes make up the 4096 expected as totals below.
  EXPECT_EQ(ConsoleCount("Send OK 1024     ("), 4u);
  EXPECT_EQ(ConsoleCount("Send Data OK (4096)"), 1u);
  EXPECT_EQ(ConsoleCount("Recv Data OK (4096)"), 1u);
  EXPECT_EQ(ConsoleCount("Serial->WiFi Average Speed : "), 1u);
  // TCP keeps no piece boundaries, so the echo may arrive in more or fewer reads than there were
  // sends; only a lower bound holds.
  EXPECT_GE(ConsoleCount("Recv OK"), 1u);
  // Echoed filler shows nothing in red.
  for (const ConsoleRecord& record : dialog_.ConsoleRecords()) EXPECT_NE(record.mode, 2) << record.text;
}

TEST_F(Throughput, LastPieceIsShorter) {
  std::string target = target_;
  EXPECT_EQ(AF_TCPThroughputTest(target.data(), 1500), 1);
  // 1500 bytes go out as 1024 and then 476. The first figure in brackets is the running total, so
  // the last piece shows 1500 of 1500.
  EXPECT_EQ(ConsoleCount("Send OK 1024     (    1024/    1500)"), 1u);
  EXPECT_EQ(ConsoleCount("Send OK  476     (    1500/    1500)"), 1u);
}

// A refusal must come before any console output; the final check covers the whole table and the
// null target at once.
TEST_F(Throughput, BadTargetsAndCountsAreRefused) {
  const std::string port = std::to_string(port_);
  // A null trace means that only the return value is checked. The localhost case uses the live
  // port, so its connect error comes from the host being a name, not from a closed port.
  struct Case {
    std::string target;
    int bytes;
    const char* trace;
  } cases[] = {
      {"127.0.0.1", 100, nullptr},
      {":" + port, 100, nullptr},
      {"127.0.0.1:0", 100, nullptr},
      {target_, 0, "AF_TCPThroughputTest Error : nothing to send (0)"},
      {target_, -5, "AF_TCPThroughputTest Error : nothing to send (-5)"},
      {"localhost:" + port, 100, "AF_TCPThroughputTest Connect Error(localhost, "},
  };
  for (Case& c : cases) {
    EXPECT_EQ(AF_TCPThroughputTest(c.target.data(), c.bytes), 0) << c.target;
    if (c.trace != nullptr) {
      EXPECT_TRUE(traces_.Contains(c.trace)) << c.trace;
    }
  }
  EXPECT_EQ(AF_TCPThroughputTest(nullptr, 100), 0);
  EXPECT_TRUE(dialog_.ConsoleRecords().empty());
}

TEST_F(Throughput, SilentServerWaitsUntilStopped) {
  int silent_port = 0;
  int listener = BoundListener(&silent_port);
  // The kernel completes handshakes for a listening socket without an accept, so connecting and
  // sending succeed here while no byte ever comes back.
  ASSERT_EQ(::listen(listener, 1), 0);
  std::string target = "127.0.0.1:" + std::to_string(silent_port);
  // The task reads target by reference. target is declared first, so it outlives the future, whose
  // destructor waits for the task.
  auto result = std::async(std::launch::async, [&] { return AF_TCPThroughputTest(target.data(), 2048); });
  ASSERT_TRUE(WaitUntil([&] { return ConsoleCount("Send Data OK (2048)") == 1; }));
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  g_bStopScript = 1;
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(result.get(), 0);
  EXPECT_EQ(ConsoleCount("Recv Data OK (0)"), 1u);  // the receiver has finished too
  // Its waiting receive ended as a failed one, and says so.
  EXPECT_TRUE(traces_.Contains("TCPThroughputRecvThread recv failed!! - Error("))
      << testing::PrintToString(traces_.Texts());
  ::close(listener);
}

TEST_F(Throughput, StopEndsAConnectThatThePeerNeverAnswers) {
  // A listener whose queue is full and that never accepts leaves further
  // handshakes unanswered.
  int full_port = 0;
  int listener = BoundListener(&full_port);
  ASSERT_EQ(::listen(listener, 0), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(full_port));
  std::vector<int> queued;
  bool unanswered = false;
  for (int i = 0; i < 8 && !unanswered; ++i) {
    // Non-blocking, so connect returns at once and the poll below can time the handshake.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    queued.push_back(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
    pollfd wait{fd, POLLOUT, 0};
    // poll returns 0 only when the handshake neither completed nor failed within 300 ms, which is
    // the state the test needs.
    unanswered = ::poll(&wait, 1, 300) == 0;
  }
  if (unanswered) {
    std::string target = "127.0.0.1:" + std::to_string(full_port);
    auto result = std::async(std::launch::async, [&] { return AF_TCPThroughputTest(target.data(), 100); });
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    g_bStopScript = 1;
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
    EXPECT_TRUE(traces_.Contains("AF_TCPThroughputTest Connect Error(127.0.0.1, " + std::to_string(full_port) + ")"));
    EXPECT_TRUE(dialog_.ConsoleRecords().empty());  // no thread was started
  }
  for (int fd : queued) ::close(fd);
  ::close(listener);
  // Comes after the cleanup because GTEST_SKIP returns from the test body.
  if (!unanswered) GTEST_SKIP() << "this system answers every handshake";
}

}  // namespace
