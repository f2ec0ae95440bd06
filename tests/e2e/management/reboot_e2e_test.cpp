// The orderly restart with work in hand: a joined station with a TCP
// connection to socat. "AT+MRESET" answers first, then closes the socket
// (the peer sees the end), leaves the network (the Link-Down event) and
// restarts after its settle time.
#include <chrono>
#include <string>

#include "tests/harness/e2e_support.h"

namespace {

class OrderlyRestart : public LinkedModule {};

TEST_F(OrderlyRestart, ClosesSocketsLeavesTheNetworkThenRestarts) {
  const uint16_t port = FreePort(PeerHost());
  // socat ends when the module closes the connection.
  Peer peer({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=" + PeerHost() + ",reuseaddr", "STDIO"});
  ASSERT_TRUE(peer.started()) << peer.error();
  ASSERT_TRUE(WaitTcpListening(PeerHost(), port));
  ASSERT_TRUE(Open("O,TCN,192.168.12.2," + std::to_string(port) + ",,0", "\r\n[CONNECT 0]\r\n"));
  ASSERT_TRUE(module_.wait_control("radio state", "station=up"));

  const uint32_t next_start = module_.starts_seen() + 1;
  // The answer comes first. The socket thread reports its close on its own,
  // so its event may trail the Link-Down that leaving the network prints.
  ASSERT_TRUE(Command("AT+MRESET", kOk));
  std::string events;
  ASSERT_TRUE(module_.read_until("\r\n[Link-Down Event]\r\n", 10s, &events));
  const auto left_network = std::chrono::steady_clock::now();
  if (events.find("[DISCONNECT 0]") == std::string::npos) {
    ASSERT_TRUE(module_.expect("\r\n[DISCONNECT 0]\r\n")) << escape_bytes(events);
  } else {
    EXPECT_EQ(events, "\r\n[DISCONNECT 0]\r\n\r\n[Link-Down Event]\r\n");
  }
  EXPECT_TRUE(peer.wait_exit(5s)) << peer.stderr_text();
  ASSERT_TRUE(module_.wait_for_start(next_start));
  const auto settle = std::chrono::steady_clock::now() - left_network;
  // The restart waits its settle time (500 ms) after leaving; the slack
  // covers reading the event late.
  EXPECT_GE(settle, 350ms);
  EXPECT_EQ(module_.start_cause(next_start), "software reset");
  ASSERT_TRUE(module_.read_until(kBootBanner));
  EXPECT_TRUE(module_.wait_control("radio state", "station=down"));
  EXPECT_TRUE(Command("AT+SMGMT=?", "Number of Sockets : 0 (SCID/Mode/Remote/Local/DataMode)\r\n" + std::string(kOk)));
}

TEST_F(OrderlyRestart, WithoutWorkInHandOnlyTheAnswerPrecedesTheRestart) {
  ASSERT_TRUE(Command("AT+WLEAVE", std::string("\r\n[Link-Down Event]\r\n") + kOk));
  const uint32_t next_start = module_.starts_seen() + 1;
  ASSERT_TRUE(Command("AT+MRESET", kOk));
  ASSERT_TRUE(module_.wait_for_start(next_start));
  std::string before_banner;
  ASSERT_TRUE(module_.read_until(kBootBanner, 5s, &before_banner));
  EXPECT_EQ(before_banner, kBootBanner);
}

}  // namespace
