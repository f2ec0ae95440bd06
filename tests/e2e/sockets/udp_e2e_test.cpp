// UDP sockets end to end against socat: a client's header shows each
// datagram's own sender; a server answers whoever sent last.
#include <string>

#include "tests/harness/e2e_support.h"

namespace {

class UdpSockets : public LinkedModule {};

TEST_F(UdpSockets, ClientSendsAndShowsTheSenderOfEachDatagram) {
  const uint16_t port = FreePort(PeerHost());
  Peer peer({"socat", "UDP-RECVFROM:" + std::to_string(port) + ",bind=" + PeerHost() + ",fork", "SYSTEM:cat"});
  ASSERT_TRUE(peer.started()) << peer.error();
  ASSERT_TRUE(WaitUdpBound(PeerHost(), port));
  ASSERT_TRUE(Open("O,UCN,192.168.12.2," + std::to_string(port) + ",,0", "\r\n[CONNECT 0]\r\n"));
  // The echo's answers come from a port of its own child.
  ASSERT_TRUE(Command("AT+SSEND=0,,,4", "[0,,,4]\r\n"));
  ASSERT_TRUE(module_.send("ping"));
  ASSERT_TRUE(module_.expect(kOk));
  std::string framed;
  ASSERT_TRUE(module_.read_until("ping\r\n", 10s, &framed));
  EXPECT_EQ(framed.rfind("{0,192.168.12.2,", 0), 0u) << escape_bytes(framed);
  EXPECT_NE(framed.find(",4}ping\r\n"), std::string::npos) << escape_bytes(framed);
}

TEST_F(UdpSockets, ServerAnswersTheLastSender) {
  const uint16_t port = FreePort(network_.host(101));
  const std::string p = std::to_string(port);
  // CONNECT as soon as it is bound.
  ASSERT_TRUE(Open("O,USN,,," + p + ",0", "\r\n[CONNECT 0]\r\n"));
  EXPECT_TRUE(Command("AT+SMGMT=?", "Number of Sockets : 1 (SCID/Mode/Remote/Local/DataMode)\r\n0/USN/0.0.0.0:0/" + p +
                                        "/0\r\n" + kOk));
  // Without a sender there is no one to answer.
  EXPECT_TRUE(Command("AT+SSEND=0,,,2", kInvalid));

  const uint16_t source = FreePort(network_.host(3));
  Peer peer({"socat", "STDIO",
             "UDP:" + network_.host(101) + ":" + p + ",bind=" + network_.host(3) + ":" + std::to_string(source)});
  ASSERT_TRUE(peer.started()) << peer.error();
  ASSERT_TRUE(peer.write("hi"));
  EXPECT_TRUE(module_.expect("{0,192.168.12.3," + std::to_string(source) + ",2}hi\r\n", 10s));
  ASSERT_TRUE(Command("AT+SSEND=0,,,3", "[0,,,3]\r\n"));
  ASSERT_TRUE(module_.send("yo!"));
  EXPECT_TRUE(module_.expect(kOk));
  EXPECT_TRUE(peer.wait_output(3));
  EXPECT_EQ(peer.output(), "yo!");
}

TEST_F(UdpSockets, SendNamesItsOwnDestination) {
  const uint16_t port = FreePort(network_.host(101));
  ASSERT_TRUE(Open("O,USN,,," + std::to_string(port) + ",0", "\r\n[CONNECT 0]\r\n"));
  const uint16_t listener = FreePort(network_.host(4));
  Peer peer({"socat", "-u", "UDP-RECV:" + std::to_string(listener) + ",bind=" + network_.host(4), "STDOUT"});
  ASSERT_TRUE(peer.started()) << peer.error();
  ASSERT_TRUE(WaitUdpBound(network_.host(4), listener));
  const std::string l = std::to_string(listener);
  // The prompt repeats the destination the command gave.
  ASSERT_TRUE(Command("AT+SSEND=0,192.168.12.4," + l + ",6", "[0,192.168.12.4," + l + ",6]\r\n"));
  ASSERT_TRUE(module_.send("abcdef"));
  EXPECT_TRUE(module_.expect(kOk));
  EXPECT_TRUE(peer.wait_output(6));
  EXPECT_EQ(peer.output(), "abcdef");
}

TEST_F(UdpSockets, SendPromptRepeatsNumbersAboveTwoBillionWhole) {
  const uint16_t port = FreePort(PeerHost());
  ASSERT_TRUE(Open("O,UCN,192.168.12.2," + std::to_string(port) + ",,0", "\r\n[CONNECT 0]\r\n"));
  struct send_case {
    const char* line;
    const char* prompt;
    const char* data;
    const char* answer;
  };
  const send_case cases[] = {
      // A block of 4 GB with a time-out of 1 ms: nothing comes in time.
      {"AT+SSEND=0,,,4294967295,1", "[0,,,4294967295,1]\r\n", "", kError},
      {"AT+SSEND=0,,,1,4294967295", "[0,,,1,4294967295]\r\n", "x", kOk},
      // A port that does not fit is not taken, but the prompt shows it.
      {"AT+SSEND=0,192.168.12.4,4294967295,1", "[0,192.168.12.4,4294967295,1]\r\n", "y", kOk},
  };
  for (const send_case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(Command(c.line, c.prompt));
    ASSERT_TRUE(module_.send(c.data));
    EXPECT_TRUE(module_.expect(c.answer));
  }
  EXPECT_TRUE(Command("AT", kOk));
}

TEST_F(UdpSockets, EightSocketsAtOnceAndANinthIsRefused) {
  for (int scid = 0; scid < 8; ++scid) {
    SCOPED_TRACE(scid);
    ASSERT_TRUE(Open("O,UCN,192.168.12.2," + std::to_string(7000 + scid) + ",,0",
                     "\r\n[CONNECT " + std::to_string(scid) + "]\r\n"));
  }
  EXPECT_TRUE(Command("AT+SCON=O,UCN,192.168.12.2,7008,,0", kInvalidScid));
  std::vector<std::string> closed;
  for (int scid = 0; scid < 8; ++scid) closed.push_back("\r\n[DISCONNECT " + std::to_string(scid) + "]\r\n");
  ASSERT_TRUE(CommandWithEvents("AT+SMGMT=ALL", kOk, closed));
  EXPECT_TRUE(Open("O,UCN,192.168.12.2,7000,,0", "\r\n[CONNECT 0]\r\n"));
}

}  // namespace
