// TCP sockets end to end against socat on the module's network: client and
// server, the event texts, the socket listing, framed and counted data, and
// closing from either side.
#include <unistd.h>

#include <regex>
#include <string>

#include "tests/harness/e2e_support.h"

namespace {

// Client tests let the module connect to ListeningPeer; server tests let socat connect to the
// module through ConnectingPeer further down. The peer must stay alive as long as the test needs
// the connection.
class TcpSockets : public LinkedModule {
 protected:
  // socat as a TCP server for one client at 192.168.12.2, its stdio the test's.
  std::unique_ptr<Peer> ListeningPeer(uint16_t* port) {
    *port = FreePort(PeerHost());
    // The port goes back through the pointer because the caller needs it for the open command and,
    // in some tests, for the expected texts.
    auto peer = std::make_unique<Peer>(std::vector<std::string>{
        "socat", "TCP-LISTEN:" + std::to_string(*port) + ",bind=" + PeerHost() + ",reuseaddr", "STDIO"});
    // EXPECT rather than ASSERT, since a gtest ASSERT returns void and cannot stand in a function
    // that returns a value. The test goes on after a failure here.
    EXPECT_TRUE(peer->started()) << peer->error();
    // A started process need not be listening yet. Without this wait the module's connect could
    // come too early and be refused.
    EXPECT_TRUE(WaitTcpListening(PeerHost(), *port));
    return peer;
  }
};

TEST_F(TcpSockets, ClientSendsCountedBytesAndReceivesFramedData) {
  uint16_t port = 0;
  auto peer = ListeningPeer(&port);
  const std::string remote = "192.168.12.2:" + std::to_string(port);
  ASSERT_TRUE(Open("O,TCN,192.168.12.2," + std::to_string(port) + ",,0", "\r\n[CONNECT 0]\r\n"));

  // Sent raw and captured up to the "[OK]", because the automatic local port in the answer is not
  // known beforehand.
  ASSERT_TRUE(module_.send("AT+SMGMT=?\r"));
  std::string listing;
  ASSERT_TRUE(module_.read_until(kOk, 5s, &listing));
  // The pattern starts with the echo of the command. The dots of the address are escaped so that
  // each matches only a dot, and group 1 takes the local port.
  const std::regex line(
      "AT\\+SMGMT=\\?\r\nNumber of Sockets : 1 \\(SCID/Mode/Remote/Local/DataMode\\)\r\n"
      "0/TCN/" +
      std::regex_replace(remote, std::regex("\\."), "\\.") + "/(\\d+)/0\r\n\\[OK\\]\r\n");
  // The match points into listing, so that string must stay unchanged until group 1 has been read.
  std::smatch match;
  ASSERT_TRUE(std::regex_match(listing, match, line)) << escape_bytes(listing);
  // An automatic client port lies in 30001-40000.
  const int local_port = std::stoi(match[1]);
  EXPECT_GE(local_port, 30001);
  EXPECT_LE(local_port, 40000);

  ASSERT_TRUE(Command("AT+SSEND=0,,,5", "[0,,,5]\r\n"));
  ASSERT_TRUE(module_.send("hello"));
  EXPECT_TRUE(module_.expect(kOk));
  // The "[OK]" comes from the module and does not show that the bytes have reached socat, so wait
  // for all five before comparing.
  EXPECT_TRUE(peer->wait_output(5));
  EXPECT_EQ(peer->output(), "hello");

  ASSERT_TRUE(peer->write("world"));
  // The frame carries the SCID, the remote address and port and the byte count, then the data and
  // a line end.
  EXPECT_TRUE(module_.expect("{0,192.168.12.2," + std::to_string(port) + ",5}world\r\n"));

  peer->close_input();
  EXPECT_TRUE(module_.expect("\r\n[DISCONNECT 0]\r\n", 10s));
  EXPECT_TRUE(Command("AT+SMGMT=?", "Number of Sockets : 0 (SCID/Mode/Remote/Local/DataMode)\r\n" + std::string(kOk)));
}

// A local port that cannot be had ends the open as a refused connect does,
// instead of connecting from another port.
TEST_F(TcpSockets, ClientWhoseLocalPortIsTakenDoesNotConnect) {
  uint16_t port = 0;
  // The peer really listens, so the taken local port is the one thing left to stop this connect.
  auto peer = ListeningPeer(&port);
  const uint16_t taken = FreePort(PeerHost(101));
  const int holder = TcpListen(PeerHost(101), taken);
  ASSERT_GE(holder, 0);

  ASSERT_TRUE(Command("AT+MMSG=3", kOk));
  // The socket thread's diagnostic may come before or after the "[OK]".
  const std::string refusal = "SocketOpenProcess : bind error 0, " + std::to_string(taken) + "\r\n";
  ASSERT_TRUE(
      module_.send("AT+SCON=O,TCN,192.168.12.2," + std::to_string(port) + "," + std::to_string(taken) + ",0\r"));
  std::string answer;
  ASSERT_TRUE(module_.read_until(kOk, 5s, &answer));
  // The first read may already have consumed the diagnostic. Waiting for it again would then time
  // out, so the second read happens only when it is missing.
  if (answer.find(refusal) == std::string::npos) {
    EXPECT_TRUE(module_.read_until(refusal, 10s, &answer));
  }
  EXPECT_EQ(answer.find("[CONNECT"), std::string::npos) << escape_bytes(answer);
  std::string listing;
  ASSERT_TRUE(module_.send("AT+SMGMT=?\r"));
  ASSERT_TRUE(module_.read_until(kOk, 5s, &listing));
  EXPECT_NE(listing.find("Number of Sockets : 0 "), std::string::npos) << escape_bytes(listing);
  // A CONNECT event could also arrive late, mixed into this listing, so its absence is checked
  // here as well.
  EXPECT_EQ(listing.find("[CONNECT"), std::string::npos) << escape_bytes(listing);
  // The port has to stay held until the open has failed; closed earlier, the bind could succeed.
  close(holder);
}

}  // namespace

namespace {

// socat as a TCP client from 192.168.12.<from> to the module's server port.
std::unique_ptr<Peer> ConnectingPeer(const TestNetwork& network, uint16_t port, int from = 2) {
  auto peer = std::make_unique<Peer>(std::vector<std::string>{
      "socat", "STDIO", "TCP:" + network.host(101) + ":" + std::to_string(port) + ",bind=" + network.host(from)});
  EXPECT_TRUE(peer->started()) << peer->error();
  return peer;
}

std::string ListingLine(const std::string& body) {
  return "Number of Sockets : 1 (SCID/Mode/Remote/Local/DataMode)\r\n" + body + "\r\n" + kOk;
}

TEST_F(TcpSockets, ServerKeepsItsScidAcrossClientsUntilClosedByCommand) {
  ASSERT_TRUE(Command("AT+MEVTMSG=1", kOk));
  const uint16_t port = FreePort(network_.host(101));
  const std::string p = std::to_string(port);
  ASSERT_TRUE(Open("O,TSN,,," + p + ",0", "\r\n[LISTEN 0]\r\n"));
  EXPECT_TRUE(Command("AT+SMGMT=?", ListingLine("0/TSN/0.0.0.0:0/" + p + "/0")));

  for (int client = 0; client < 2; ++client) {
    SCOPED_TRACE(client);
    auto peer = ConnectingPeer(network_, port, 3 + client);
    ASSERT_TRUE(module_.expect("\r\n[CONNECT 0]\r\n", 10s));
    ASSERT_TRUE(peer->write("abc"));
    std::string framed;
    ASSERT_TRUE(module_.read_until("abc\r\n", 10s, &framed));
    // The client's source port is not chosen by the test. It is taken from the frame header and
    // must then appear in the listing too.
    const std::regex header("\\{0,192\\.168\\.12\\." + std::to_string(3 + client) + ",(\\d+),3\\}abc\r\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(framed, match, header)) << escape_bytes(framed);
    EXPECT_TRUE(Command("AT+SMGMT=?", ListingLine("0/TSN/192.168.12." + std::to_string(3 + client) + ":" +
                                                  match[1].str() + "/" + p + "/0")));
    peer->close_input();
    // The next pass relies on this LISTEN: the server has to accept again under the same SCID.
    ASSERT_TRUE(module_.expect("\r\n[DISCONNECT 0]\r\n\r\n[LISTEN 0]\r\n", 10s));
  }
  // Closed by command while it waits: DISCONNECT, and it does not listen again.
  ASSERT_TRUE(CommandWithEvents("AT+SMGMT=0", kOk, {"\r\n[DISCONNECT 0]\r\n"}));
  // The pause gives a wrong second LISTEN time to show up.
  EXPECT_TRUE(module_.expect_nothing_more(500ms));
  EXPECT_TRUE(Command("AT+SMGMT=?", "Number of Sockets : 0 (SCID/Mode/Remote/Local/DataMode)\r\n" + std::string(kOk)));
}

TEST_F(TcpSockets, ServerClosedWhileAClientIsConnectedEnds) {
  ASSERT_TRUE(Command("AT+MEVTMSG=0", kOk));
  const uint16_t port = FreePort(network_.host(101));
  ASSERT_TRUE(Command("AT+SCON=O,TSN,,," + std::to_string(port) + ",0", kOk));
  auto peer = ConnectingPeer(network_, port);
  ASSERT_TRUE(module_.expect("\r\n[CONNECT 0]\r\n", 10s));
  // Closing with a client connected ends the server itself, not just the connection: no LISTEN
  // follows and the listing below is empty.
  ASSERT_TRUE(CommandWithEvents("AT+SMGMT=all", kOk, {"\r\n[DISCONNECT 0]\r\n"}));
  EXPECT_TRUE(peer->wait_exit());
  EXPECT_TRUE(Command("AT+SMGMT=?", "Number of Sockets : 0 (SCID/Mode/Remote/Local/DataMode)\r\n" + std::string(kOk)));
}

TEST_F(TcpSockets, ArgumentChecksAnswerBeforeAnythingOpens) {
  struct refusal {
    const char* line;
    const char* answer;
  };
  // The rows need a module without open sockets: "AT+SMGMT=0" and "AT+SSEND=0,,,5" are refused
  // although 0 is used as a SCID elsewhere. The port 65536 is one above the largest, 65535. A SCID
  // of "x" gets a different answer from SMGMT than from SSEND.
  const refusal cases[] = {
      {"AT+SCON=X,TCN,192.168.12.2,5000,,0", kInvalid},
      {"AT+SCON=SOO,TCN,192.168.12.2,5000,,0", kInvalid},
      {"AT+SCON=O,TXN,192.168.12.2,5000,,0", kInvalid},
      {"AT+SCON=O,TCNS,192.168.12.2,5000,,0", kInvalid},
      {"AT+SCON=O,TC,192.168.12.2,5000,,0", kInvalid},
      {"AT+SCON=O,TCN,192.168.12.2,5000,,2", kInvalid},
      {"AT+SCON=O,TCN,192.168.12.2,0,,0", kInvalid},
      {"AT+SCON=O,TCN,,5000,,0", kInvalid},
      {"AT+SCON=O,TCN,192.168.12.2,5000,65536,0", kInvalid},
      {"AT+SCON=O,TSN,,,,0", kInvalid},
      {"AT+SCON=O,USN,,,0,0", kInvalid},
      {"AT+SCON=O,USN,192.168.12.2,,5000,0", kInvalid},
      {"AT+SMGMT=9", kInvalid},
      {"AT+SMGMT=0", kInvalid},
      {"AT+SMGMT=x", kInvalidScid},
      {"AT+SMGMT=", kOk},
      {"AT+SDATA", "[ERROR: Mode Status]\r\n"},
      {"AT+SSEND=0,,,5", kInvalid},
      {"AT+SSEND=x,,,5", kInvalid},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_TRUE(Command(c.line, c.answer));
  }
  // Catches an event from a refused line that opened something after all.
  EXPECT_TRUE(module_.expect_nothing_more());
  // Only stores: the settings read back, nothing opens.
  EXPECT_TRUE(Command("AT+SCON=s,tcn,192.168.1.2,5000,,0", kOk));
  // The lower-case input reads back in upper case, and the empty local port as 0.
  EXPECT_TRUE(Command("AT+SCON=?", "S,TCN,192.168.1.2,5000,0,0\r\n" + std::string(kOk)));
  EXPECT_TRUE(module_.expect_nothing_more());
}

TEST_F(TcpSockets, SendOfThreeThousandBytesArrivesWholeAndAChunkThatNeverComesTimesOut) {
  uint16_t port = 0;
  auto peer = ListeningPeer(&port);
  ASSERT_TRUE(Open("O,TCN,192.168.12.2," + std::to_string(port) + ",,0", "\r\n[CONNECT 0]\r\n"));
  std::string block(3000, '\0');
  // Seven times i alone would repeat every 256 bytes; i / 251 shifts the pattern. Byte 0 is 0,
  // while byte 256 is 1792 + 1, which leaves 1 in a char, so a lost or doubled stretch of 256
  // bytes is noticed.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 251);
  ASSERT_TRUE(Command("AT+SSEND=0,,,3000", "[0,,,3000]\r\n"));
  ASSERT_TRUE(module_.send(block));
  EXPECT_TRUE(module_.expect(kOk, 10s));
  ASSERT_TRUE(peer->wait_output(block.size()));
  EXPECT_EQ(peer->output(), block);

  // Three of five bytes, then nothing: the time-out given as the fifth
  // argument ends it; the late rest is read away, not run as a command.
  ASSERT_TRUE(Command("AT+SSEND=0,,,5,300", "[0,,,5,300]\r\n"));
  // These three bytes would be a valid command line, so running them by mistake would produce an
  // additional answer.
  ASSERT_TRUE(module_.send("AT\r"));
  EXPECT_TRUE(module_.expect(kError, 5s));
  EXPECT_TRUE(Command("AT", kOk));
  EXPECT_TRUE(module_.expect_nothing_more());
  // The output is still just the first block: the three bytes of the unfinished send were not
  // passed on to the peer.
  EXPECT_EQ(peer->output(), block);
}

}  // namespace
