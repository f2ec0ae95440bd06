// "+SOPT1=" end to end: the TCP throughput server on port 2000 against socat
// in both directions with exact byte counts, its wait for a client given up
// from the host, the UART tests, the station taken down and up, the option
// that ends socket 0, and a dump of the module's RAM on the pty.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "tests/harness/e2e_support.h"

namespace {

constexpr uint16_t kThroughputPort = 2000;
constexpr char kStart[] = "TCP Throughput Start \r\n";

std::string TestLine() {
  std::string line;
  for (int i = 0; i < 98; ++i) line += static_cast<char>('0' + (i + 1) % 10);
  return line + "\r\n";
}

class TestOptions : public LinkedModule {
 protected:
  std::string ModuleHost() const { return network_.host(101); }
  std::string Endpoint() const { return "TCP:" + ModuleHost() + ":" + std::to_string(kThroughputPort); }

  // The option's line, its echo, and the server waiting for a client.
  ::testing::AssertionResult StartServer(int kind) {
    const std::string line = "AT+SOPT1=62," + std::to_string(kind);
    auto sent = module_.send(line + "\r");
    if (!sent) return sent;
    auto started = module_.expect(line + "\r\n" + kStart);
    if (!started) return started;
    if (!WaitTcpListening(ModuleHost(), kThroughputPort)) return ::testing::AssertionFailure() << "no listener";
    return ::testing::AssertionSuccess();
  }

  bool ConnectRefused() const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, ModuleHost().c_str(), &to.sin_addr);
    to.sin_port = htons(kThroughputPort);
    const bool refused = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0;
    close(fd);
    return refused;
  }
};

// What the receive test printed: each packet's length and the total before
// it add up to the total it ends with.
void ExpectConsistentReceiveLog(const std::string& log, uint32_t total) {
  const std::regex loop(R"(TCP Throughput : Recv Loop \((\d+), (\d+), (\d+)\)\r\n)");
  uint64_t running = 0;
  int packets = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), loop); it != std::sregex_iterator(); ++it) {
    const uint64_t fragment = std::stoul((*it)[1]);
    EXPECT_EQ(std::stoul((*it)[2]), fragment);
    EXPECT_EQ(std::stoul((*it)[3]), running);
    running += fragment;
    ++packets;
  }
  EXPECT_GT(packets, 0);
  EXPECT_EQ(running, total);
}

TEST_F(TestOptions, ThroughputReceiveCountsEveryByte) {
  struct receive_case {
    size_t bytes;
    std::string end;  // what the server says last
  };
  const receive_case cases[] = {
      // The first packet that takes the total above 1000000 ends the test.
      {1000001, "TCP Throughput : Recv End (1000001)\r\n"},
      // The client leaves before: a receive failure ends it with the total.
      {1000000, "TCP Throughput : Error 130 \r\nTCP Throughput : Recv End (1000000)\r\n"},
  };
  for (const receive_case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string payload = module_.path_in_dir("payload");
    std::ofstream(payload, std::ios::binary) << std::string(c.bytes, 'r');
    ASSERT_TRUE(StartServer(3));
    Peer sender({"socat", "-u", "OPEN:" + payload, Endpoint() + ",bind=" + PeerHost(2)});
    ASSERT_TRUE(sender.started()) << sender.error();
    std::string log;
    ASSERT_TRUE(module_.read_until(c.end + kOk, 60s, &log));
    EXPECT_EQ(log.rfind("TCP Throughput : Accepted \r\n", 0), 0u);
    ExpectConsistentReceiveLog(log, static_cast<uint32_t>(c.bytes));
    EXPECT_TRUE(sender.wait_exit(10s));
  }
}

TEST_F(TestOptions, ThroughputSendGivesExactly715Blocks) {
  ASSERT_TRUE(StartServer(4));
  Peer receiver({"socat", "-u", Endpoint() + ",bind=" + PeerHost(2), "STDOUT"});
  ASSERT_TRUE(receiver.started()) << receiver.error();
  std::string log;
  ASSERT_TRUE(module_.read_until(std::string("TCP Throughput : Send End (1001000)\r\n") + kOk, 60s, &log));
  ASSERT_TRUE(receiver.wait_exit(30s));
  std::string block;
  for (int i = 0; i < 14; ++i) block += TestLine();
  std::string expected;
  for (int i = 0; i < 715; ++i) expected += block;
  const std::string received = receiver.output();
  EXPECT_EQ(received.size(), 1001000u);
  EXPECT_TRUE(received == expected);
  EXPECT_NE(log.find("TCP Throughput : Send Loop (1, 1400)\r\n"), std::string::npos);
  EXPECT_NE(log.find("TCP Throughput : Send Loop (715, 1001000)\r\n"), std::string::npos);
  EXPECT_EQ(log.find("Error"), std::string::npos) << escape_bytes(log.substr(0, 200));
}

// A host line given while the server waits for its client ends the wait; the
// port is given back and commands run again.
TEST_F(TestOptions, ThroughputWaitGivenUpByAHostLine) {
  ASSERT_TRUE(StartServer(4));
  ASSERT_TRUE(module_.send("AT\r"));
  EXPECT_TRUE(module_.expect(std::string("TCP Throughput : Error 120 \r\n") + kOk, 15s));
  EXPECT_TRUE(ConnectRefused());
  EXPECT_TRUE(Command("AT", kOk));
}

TEST_F(TestOptions, UartTests) {
  std::string ten_lines;
  for (int i = 0; i < 10; ++i) ten_lines += TestLine();
  EXPECT_TRUE(Command("AT+SOPT1=62,2,A", ten_lines + "UART Tx : (10, 1000)\r\n" + kOk));
  ASSERT_TRUE(module_.send("AT+SOPT1=62,1\r"));
  ASSERT_TRUE(module_.expect("AT+SOPT1=62,1\r\n"));
  ASSERT_TRUE(module_.send("ab\rx"));
  EXPECT_TRUE(module_.expect(std::string("UART Rx : 4 \r\n") + kOk));
}

TEST_F(TestOptions, MemoryWrittenAndDumpedOnThePty) {
  EXPECT_TRUE(Command("AT+SOPT1=31,0,2000fffe,4F", kOk));
  EXPECT_TRUE(Command("AT+SOPT1=31,0,2000ffff,6b", kOk));
  EXPECT_TRUE(Command("AT+SOPT1=32,0,2000fffe,2",
                      std::string("2000fffe   4f 6b                                               Ok\r\n") + kOk));
  EXPECT_TRUE(Command("AT+SOPT1=33,0,2000fffe,2",
                      std::string("02000fffe   4f 6b                                               Ok\r\n") + kOk));
  EXPECT_TRUE(Command("AT+SOPT1=32,0,1fffffff,2", kInvalid));
}

// Option 44 closes socket 0: its thread reports the end and frees the SCID
// for the next open, as after any close.
TEST_F(TestOptions, EndingSocketZeroClosesIt) {
  ASSERT_TRUE(Open("O,UCN,192.168.12.2,7000,,0", "\r\n[CONNECT 0]\r\n"));
  EXPECT_TRUE(CommandWithEvents("AT+SOPT1=44,0", kOk, {"\r\n[DISCONNECT 0]\r\n"}));
  EXPECT_TRUE(Open("O,UCN,192.168.12.2,7000,,0", "\r\n[CONNECT 0]\r\n"));
}

// Down without an event of its own; up again by joining with the fixed
// static settings of the test.
TEST_F(TestOptions, StationDownThenUpWithTheStaticTestAddress) {
  EXPECT_TRUE(Command("AT+SOPT1=43,0", kOk));
  EXPECT_TRUE(module_.wait_control("radio state", "station=down"));
  EXPECT_TRUE(Command("AT+SOPT1=42,0",
                      std::string("Joining : SockNet\r\nSuccessfully joined : SockNet\r\n\r\n[Link-Up Event]\r\n"
                                  "  IP Addr    : 192.168.12.111\r\n  Gateway    : 192.168.12.1\r\n") +
                          kOk,
                      15s));
  EXPECT_TRUE(module_.wait_control("radio state", "station=up"));
}

// No access point offers WPS here, so the enrollee looks for the whole walk
// time: longer than the system monitor lets the application be silent (30 s,
// checked every 19.9 s, so a 55 s walk always meets an overdue check).
constexpr char kWpsWithoutRegistrarAir[] = R"(
[radio]
wps_walk_ms = 55000
)";

class WpsTestOption : public ModuleTest {
 protected:
  WpsTestOption() : ModuleTest({.air = kWpsWithoutRegistrarAir}) {}
};

TEST_F(WpsTestOption, RunWithoutRegistrarOutlastsTheSystemMonitor) {
  const uint32_t starts = module_.starts_seen();
  EXPECT_TRUE(Command("AT+SOPT1=61,0", kOk, 90s));
  EXPECT_TRUE(Command("AT", kOk));
  EXPECT_EQ(module_.starts_seen(), starts);
}

}  // namespace
