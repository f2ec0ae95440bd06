// The air command end to end: peers of this test send command lines over UDP
// and TCP to the daemon on the module's interface, from inside the module's
// subnet (192.168.12.0/24, here a loopback subnet of the test's own) and from
// outside it (127.0.0.1, which the module sees as it is).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/air_command/air_command_peer.h"
#include "tests/harness/e2e_support.h"
#include "tests/harness/store_file.h"

namespace {

using air_test::AirPacket;
using air_test::AirPeer;

constexpr char kOutside[] = "127.0.0.1";
constexpr char kLevelThree[] = "AT+MMSG=3";

std::string InvalidData(size_t length) {
  return "AirCmdDaemonProcess : rx invalid data(" + std::to_string(length) + ") \r\n";
}

class AirCommand : public LinkedModule {
 protected:
  std::string ModuleHost() const { return network_.host(101); }

  // "+MAIRCMD=O" on a free port, answered and bound.
  ::testing::AssertionResult StartDaemon(char protocol, uint16_t* port) {
    *port = FreePort(ModuleHost());
    auto started = Command(std::string("AT+MAIRCMD=O,") + protocol + "," + std::to_string(*port), kOk);
    if (!started) return started;
    const bool bound = protocol == 'U' ? WaitUdpBound(ModuleHost(), *port) : WaitTcpListening(ModuleHost(), *port);
    if (!bound) return ::testing::AssertionFailure() << "the daemon did not open port " << *port;
    return ::testing::AssertionSuccess();
  }

  // A peer on 192.168.12.<n> (or outside the subnet) talking to the daemon.
  ::testing::AssertionResult Peer(int type, const std::string& local, uint16_t port, std::unique_ptr<AirPeer>* out) {
    *out = std::make_unique<AirPeer>(type, local);
    if (!(*out)->ok() || !(*out)->Connect(ModuleHost(), port)) {
      return ::testing::AssertionFailure() << "peer on " << local << " could not reach port " << port;
    }
    return ::testing::AssertionSuccess();
  }

  // A UDP daemon and a peer on 192.168.12.3 for it.
  ::testing::AssertionResult UdpDaemonAndPeer(uint16_t* port, std::unique_ptr<AirPeer>* peer) {
    auto started = StartDaemon('U', port);
    if (!started) return started;
    return Peer(SOCK_DGRAM, PeerHost(3), *port, peer);
  }

  // What the module answers to line on its pty, without the echo.
  std::string PtyAnswer(const std::string& line, const std::string& last) {
    std::string received;
    EXPECT_TRUE(module_.send(line + "\r"));
    EXPECT_TRUE(module_.read_until(last, 5s, &received));
    const std::string echo = line + "\r\n";
    return received.rfind(echo, 0) == 0 ? received.substr(echo.size()) : received;
  }
};

TEST_F(AirCommand, UdpLinesAnsweredAsOnThePty) {
  uint16_t port = 0;
  std::unique_ptr<AirPeer> peer;
  ASSERT_TRUE(UdpDaemonAndPeer(&port, &peer));
  // One daemon at a time.
  EXPECT_TRUE(Command("AT+MAIRCMD=O,T," + std::to_string(port), kInvalid));

  const std::string on_pty = PtyAnswer("AT+MINFO", kOk);
  ASSERT_TRUE(peer->Send(AirPacket("AT+MINFO\r")));
  EXPECT_EQ(peer->ReceiveDatagram(10s).value_or("<none>"), on_pty);

  // Two lines, each with its CR: both run, one reply.
  ASSERT_TRUE(peer->Send(AirPacket("AT\rAT+MMSG=?\r")));
  EXPECT_EQ(peer->ReceiveDatagram(10s).value_or("<none>"), std::string(kOk) + "2\r\n" + kOk);
  // Nothing of it reached the host.
  EXPECT_TRUE(module_.expect_nothing_more());
}

TEST_F(AirCommand, RefusedPacketsGetNoReply) {
  uint16_t port = 0;
  std::unique_ptr<AirPeer> peer;
  ASSERT_TRUE(UdpDaemonAndPeer(&port, &peer));
  ASSERT_TRUE(Command(kLevelThree, kOk));

  // The longest text that fits its block runs (as a line too long for the
  // collector, which keeps 255 characters); one byte more is refused.
  const std::string longest = AirPacket("AT" + std::string(1456, 'Z') + "\r");
  ASSERT_EQ(longest.size(), 1474u);
  struct refused_case {
    const char* name;
    std::string packet;
  };
  const std::vector<refused_case> refused = {
      {"no final CR", AirPacket("AT+MMSG=?")},
      {"CR not last", AirPacket("AT+MMSG=?\r\n")},
      {"prefix in lower case", "gfrmp411rrburt:AT+MMSG=?\r"},
      {"prefix alone", AirPacket("")},
      {"text too long", AirPacket("AT" + std::string(1457, 'Z') + "\r")},
  };
  for (const refused_case& c : refused) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(peer->Send(c.packet));
    EXPECT_TRUE(module_.read_until(InvalidData(c.packet.size()), 10s));
  }
  ASSERT_TRUE(peer->Send(longest));
  EXPECT_EQ(peer->ReceiveDatagram(10s).value_or("<none>"), "[ERROR: INVALID INPUT]\r\n");

  // A datagram above the module's packet size is cut there and refused.
  ASSERT_TRUE(peer->Send(AirPacket(std::string(2000, 'Z') + "\r")));
  EXPECT_TRUE(module_.read_until(InvalidData(1540), 10s));
  ASSERT_TRUE(peer->Send(AirPacket("AT\r")));
  EXPECT_EQ(peer->ReceiveDatagram(10s).value_or("<none>"), kOk);
}

TEST_F(AirCommand, PeersOutsideTheSubnetGetNoReply) {
  uint16_t udp_port = 0;
  ASSERT_TRUE(StartDaemon('U', &udp_port));
  ASSERT_TRUE(Command(kLevelThree, kOk));
  std::unique_ptr<AirPeer> outside;
  ASSERT_TRUE(Peer(SOCK_DGRAM, kOutside, udp_port, &outside));
  const std::string packet = AirPacket("AT\r");
  ASSERT_TRUE(outside->Send(packet));
  ASSERT_TRUE(module_.read_until(InvalidData(packet.size()), 10s));
  // The refusal was the daemon's whole answer: the next reply the outside
  // peer could get would be this one's, and none comes before the inside
  // peer's is in.
  std::unique_ptr<AirPeer> inside;
  ASSERT_TRUE(Peer(SOCK_DGRAM, PeerHost(4), udp_port, &inside));
  ASSERT_TRUE(inside->Send(packet));
  EXPECT_EQ(inside->ReceiveDatagram(10s).value_or("<none>"), kOk);
  EXPECT_FALSE(outside->ReceiveDatagram(0ms).has_value());
}

TEST_F(AirCommand, LevelOneSettingRepliesEmpty) {
  uint16_t port = 0;
  std::unique_ptr<AirPeer> peer;
  ASSERT_TRUE(UdpDaemonAndPeer(&port, &peer));
  ASSERT_TRUE(Command("AT+MMSG=1", ""));
  ASSERT_TRUE(peer->Send(AirPacket("AT+MECHO=1\r")));
  EXPECT_EQ(peer->ReceiveDatagram(10s).value_or("<none>"), "");
  // The empty reply's level-3 diagnostic stays unseen at level 1.
  EXPECT_TRUE(module_.expect_nothing_more());
}

TEST_F(AirCommand, AirTextJoinsTheLineTheHostBegan) {
  uint16_t port = 0;
  std::unique_ptr<AirPeer> peer;
  ASSERT_TRUE(UdpDaemonAndPeer(&port, &peer));
  ASSERT_TRUE(module_.send("AT+MM"));
  ASSERT_TRUE(module_.expect("AT+MM"));
  ASSERT_TRUE(peer->Send(AirPacket("SG=?\r")));
  EXPECT_EQ(peer->ReceiveDatagram(10s).value_or("<none>"), std::string("2\r\n") + kOk);
}

// A NUL ends the air text; what came before it in an unfinished line is the
// peer's and never reaches the host's next line.
TEST_F(AirCommand, LineCutByANulLeavesTheHostsNextLineAlone) {
  uint16_t port = 0;
  std::unique_ptr<AirPeer> peer;
  ASSERT_TRUE(UdpDaemonAndPeer(&port, &peer));
  struct nul_case {
    std::string text;
    std::string reply;
  };
  const nul_case cases[] = {
      {std::string("AT+MIN\0\r", 8), ""},
      {std::string("AT+MRESET\0\r", 11), ""},
      {std::string("AT+MMSG=?\rAT+MRESET\0\r", 21), std::string("2\r\n") + kOk},
  };
  for (const nul_case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(peer->Send(AirPacket(c.text)));
    EXPECT_EQ(peer->ReceiveDatagram(10s).value_or("<none>"), c.reply);
    // Joined to "AT+MIN" or "AT+MRESET", this line would be refused or
    // restart the module.
    EXPECT_TRUE(Command("AT+MMSG=?", std::string("2\r\n") + kOk));
  }
  EXPECT_TRUE(module_.expect_nothing_more());
}

TEST_F(AirCommand, TcpServesOneClientAtATimeAndListensAgain) {
  uint16_t port = 0;
  ASSERT_TRUE(StartDaemon('T', &port));
  // The daemon's diagnostics from here on: its starts and the connections' ends.
  ASSERT_TRUE(Command(kLevelThree, kOk));
  const std::string start_text = "AirCmdDaemonProcess : start(O,T," + std::to_string(port) + ",00)\r\n";
  const std::string reply = std::string("3\r\n") + kOk;

  for (int client = 0; client < 2; ++client) {
    SCOPED_TRACE(client);
    std::unique_ptr<AirPeer> peer;
    ASSERT_TRUE(Peer(SOCK_STREAM, PeerHost(5 + client), port, &peer));
    ASSERT_TRUE(peer->Send(AirPacket("AT+MMSG=?\r")));
    EXPECT_EQ(peer->ReceiveStream(reply.size(), 10s), reply);
    ASSERT_TRUE(peer->Send(AirPacket("AT+MMSG=?\r")));
    EXPECT_EQ(peer->ReceiveStream(reply.size(), 10s), reply);
    peer->Close();
    // The connection's end, then a new socket for the next client.
    ASSERT_TRUE(module_.read_until("AirCmdDaemonProcess : Disconnect (", 10s));
    ASSERT_TRUE(module_.read_until(start_text, 10s));
    ASSERT_TRUE(WaitTcpListening(ModuleHost(), port));
  }

  std::unique_ptr<AirPeer> outside;
  ASSERT_TRUE(Peer(SOCK_STREAM, kOutside, port, &outside));
  const std::string packet = AirPacket("AT+MMSG=?\r");
  ASSERT_TRUE(outside->Send(packet));
  EXPECT_TRUE(module_.read_until(InvalidData(packet.size()), 10s));
  EXPECT_EQ(outside->ReceiveStream(1, 300ms), "");
}

// A port that another socket holds on the module's address: the daemon says
// so and ends, and a later start on a free port serves again.
TEST_F(AirCommand, ListenFailureEndsTheDaemon) {
  ASSERT_TRUE(Command(kLevelThree, kOk));
  const uint16_t taken = FreePort(ModuleHost());
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in at = air_test::Endpoint(ModuleHost(), taken);
  ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  ASSERT_TRUE(module_.send("AT+MAIRCMD=O,T," + std::to_string(taken) + "\r"));
  EXPECT_TRUE(module_.read_until("AirCmdDaemonProcess : listen error " + std::to_string(taken) + "\r\n", 10s));
  close(holder);

  // Accepted once the ended daemon is gone (until then: already running).
  const uint16_t port = FreePort(ModuleHost());
  const std::string start = "AT+MAIRCMD=O,T," + std::to_string(port);
  bool started = false;
  for (auto end = std::chrono::steady_clock::now() + 10s; !started && std::chrono::steady_clock::now() < end;) {
    std::string answer;
    ASSERT_TRUE(module_.send(start + "\r"));
    ASSERT_TRUE(module_.read_until(start + "\r\n", 5s));
    ASSERT_TRUE(module_.read_until("]\r\n", 5s, &answer));
    started = answer.find(kOk) != std::string::npos;
  }
  ASSERT_TRUE(started);
  ASSERT_TRUE(WaitTcpListening(ModuleHost(), port));
  std::unique_ptr<AirPeer> peer;
  ASSERT_TRUE(Peer(SOCK_STREAM, PeerHost(3), port, &peer));
  ASSERT_TRUE(peer->Send(AirPacket("AT\r")));
  EXPECT_EQ(peer->ReceiveStream(6, 10s), kOk);
}

// The main loop is held longer than the daemon waits (the UART receive test
// reads the host until an "x"). The first packet's reply is given up after
// 10 s; a second packet follows; when the loop is free again each packet's
// lines run exactly once, in order, each from its own text. The UART send
// test writes its lines straight to the host, so the runs can be counted.
TEST_F(AirCommand, BusyMainLoopRunsEachPacketOnce) {
  uint16_t port = 0;
  std::unique_ptr<AirPeer> peer;
  ASSERT_TRUE(UdpDaemonAndPeer(&port, &peer));

  ASSERT_TRUE(module_.send("AT+SOPT1=62,1\r"));
  ASSERT_TRUE(module_.expect("AT+SOPT1=62,1\r\n"));
  ASSERT_TRUE(peer->Send(AirPacket("AT+SOPT1=62,2,1\r")));
  // Given up after the daemon's 10 s: the reply captured so far, empty.
  EXPECT_EQ(peer->ReceiveDatagram(30s).value_or("<none>"), "");

  ASSERT_TRUE(peer->Send(AirPacket("AT+SOPT1=62,2,2\r")));
  // Taken by the daemon (and so posted) before the loop is let go.
  ASSERT_TRUE(air_test::UdpQueueDrained(ModuleHost(), port, 10s));
  ASSERT_TRUE(module_.send("x"));

  const std::string line =
      "12345678901234567890123456789012345678901234567890123456789012345678901234567890"
      "123456789012345678\r\n";
  EXPECT_TRUE(module_.expect(std::string("UART Rx : 1 \r\n") + kOk + line + line + line, 15s));
  EXPECT_EQ(peer->ReceiveDatagram(15s).value_or("<none>"), std::string("UART Tx : (2, 200)\r\n") + kOk);
  // Every event queued before this one has run.
  ASSERT_TRUE(peer->Send(AirPacket("AT\r")));
  EXPECT_EQ(peer->ReceiveDatagram(10s).value_or("<none>"), kOk);
  EXPECT_TRUE(module_.expect_nothing_more());
}

class AirCommandSettings : public AirCommand {
 protected:
  bool JoinsInSetUp() const override { return false; }
};

TEST_F(AirCommandSettings, ArgumentsAndQuery) {
  struct argument_case {
    const char* arguments;
    const char* answer;
  };
  const argument_case cases[] = {
      {"O,T,50001", "[ERROR: WiFi Status]\r\n"},  // no link
      {"X,U,5000", kInvalid},
      {"SO,U,5000", kInvalid},
      {"", kInvalid},
      {"S", kInvalid},
      {"S,X,5000", kInvalid},
      {"S,UU,5000", kInvalid},
      {"S,U", kInvalid},  // no port
      {"S,U,0", kInvalid},
      {"S,U,65536", kInvalid},
      {"S,U,5x", kInvalid},
      {"S,U,5000,G", kInvalid},
      {"s,t,65535,1ab", kOk},  // the option keeps its low byte
  };
  for (const argument_case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_TRUE(Command(std::string("AT+MAIRCMD=") + c.arguments, c.answer));
  }
  // Stored upper-cased, and only what passed every check.
  EXPECT_TRUE(Command("AT+MAIRCMD=?", std::string("S,T,65535,171\r\n") + kOk));
}

TEST_F(AirCommandSettings, StoredStartServesAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(Join());
  // The module joins at start only with a stored socket of open type S.
  const uint16_t socket_port = FreePort(ModuleHost());
  ASSERT_TRUE(Command("AT+SCON=S,USN,,," + std::to_string(socket_port) + ",0", kOk));
  const uint16_t port = FreePort(ModuleHost());
  ASSERT_TRUE(Command("AT+MAIRCMD=S,U," + std::to_string(port), kOk));
  // S only stores the settings: nothing listens yet.
  ASSERT_TRUE(Command("AT+MPROF=S", kOk));
  ASSERT_FALSE(WaitUdpBound(ModuleHost(), port, 300ms));

  module_.stop();
  ASSERT_TRUE(module_.start());
  ASSERT_TRUE(module_.read_until("[Link-Up Event]\r\n", 15s));
  ASSERT_TRUE(WaitUdpBound(ModuleHost(), port, 15s));
  std::unique_ptr<AirPeer> peer;
  ASSERT_TRUE(Peer(SOCK_DGRAM, PeerHost(3), port, &peer));
  ASSERT_TRUE(peer->Send(AirPacket("AT+MAIRCMD=?\r")));
  EXPECT_EQ(peer->ReceiveDatagram(10s).value_or("<none>"), "S,U," + std::to_string(port) + ",0\r\n" + kOk);
}

}  // namespace
