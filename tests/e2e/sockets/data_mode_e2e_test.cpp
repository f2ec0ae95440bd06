// Data mode end to end against socat: the host's bytes relayed to the socket
// by the size of the transmit buffer or after the nagle time, received bytes
// raw, the "+++" escape and "+SDATA", and the peer's close.

#include <string>
#include <thread>

#include "tests/firmware/config/record_bytes.h"
#include "tests/harness/e2e_support.h"
#include "tests/harness/test_data.h"

namespace {

constexpr uint32_t kNagleMs = 1500;
constexpr uint16_t kEscapeMs = 400;

class DataMode : public LinkedModule {
 protected:
  // A long nagle time tells the size trigger from the timer; a short escape
  // time keeps the escape tests quick.
  bool ChangesRecord() const override { return true; }
  void ChangeRecord(std::vector<uint8_t>& app) override {
    record_test::put_u32(app, kRecordFsockOptions + 3 * 4, kNagleMs);
    record_test::put_u16(app, kRecordEscapeTime, kEscapeMs);
  }

  // A data-mode TCP client on a socat server; the module is in data mode.
  void OpenDataModeClient() {
    const uint16_t port = FreePort(PeerHost());
    peer_ = std::make_unique<Peer>(std::vector<std::string>{
        "socat", "-b", "65536", "TCP-LISTEN:" + std::to_string(port) + ",bind=" + PeerHost() + ",reuseaddr", "STDIO"});
    ASSERT_TRUE(peer_->started()) << peer_->error();
    ASSERT_TRUE(WaitTcpListening(PeerHost(), port));
    ASSERT_TRUE(Open("O,TCN,192.168.12.2," + std::to_string(port) + ",,1", "\r\n[CONNECT 0]\r\n"));
  }

  std::unique_ptr<Peer> peer_;
};

TEST_F(DataMode, SizeAndNagleTimeDecideWhenBytesLeave) {
  ASSERT_NO_FATAL_FAILURE(OpenDataModeClient());
  // 1460 bytes wait for the nagle time.
  const std::string first = RandomBytes(1460, 1);
  ASSERT_TRUE(module_.send(first));
  EXPECT_FALSE(peer_->wait_output(1, std::chrono::milliseconds(kNagleMs / 2)));
  ASSERT_TRUE(peer_->wait_output(first.size(), 10s));
  EXPECT_EQ(peer_->output(), first);
  // The 1461st byte sends at once.
  const std::string second = RandomBytes(1461, 2);
  ASSERT_TRUE(module_.send(second));
  EXPECT_TRUE(peer_->wait_output(first.size() + second.size(), std::chrono::milliseconds(kNagleMs / 2)));
  // One byte alone leaves after the nagle time.
  ASSERT_TRUE(module_.send("z"));
  ASSERT_TRUE(peer_->wait_output(first.size() + second.size() + 1, 10s));
  EXPECT_EQ(peer_->output(), first + second + "z");
  EXPECT_TRUE(module_.expect_nothing_more());
}

// A stream many batches long: its full buffers leave as the host sends
// them, gathered or not, and only the rest waits for the nagle time.
TEST_F(DataMode, AStreamsFullBuffersLeaveAtOnceAndOnlyTheRestWaits) {
  ASSERT_NO_FATAL_FAILURE(OpenDataModeClient());
  const size_t full = 200 * 1461;
  const std::string stream = RandomBytes(full + 50, 5);
  ASSERT_TRUE(module_.send(stream, 30s));
  EXPECT_TRUE(peer_->wait_output(full, std::chrono::milliseconds(kNagleMs / 2)));
  EXPECT_FALSE(peer_->wait_output(full + 1, std::chrono::milliseconds(kNagleMs / 4)));
  ASSERT_TRUE(peer_->wait_output(stream.size(), 10s));
  EXPECT_TRUE(peer_->output() == stream);
  EXPECT_TRUE(module_.expect_nothing_more());
}

TEST_F(DataMode, EscapeReturnsToCommandModeAndSdataBack) {
  ASSERT_NO_FATAL_FAILURE(OpenDataModeClient());
  ASSERT_TRUE(module_.send("abc+++"));
  EXPECT_TRUE(module_.expect(kOk, 5s));
  EXPECT_TRUE(peer_->wait_output(3, 5s));
  EXPECT_EQ(peer_->output(), "abc");
  // Command mode: received data is framed now.
  EXPECT_TRUE(Command("AT", kOk));
  ASSERT_TRUE(peer_->write("xy"));
  EXPECT_TRUE(module_.read_until("xy\r\n", 10s));
  ASSERT_TRUE(Command("AT+SDATA", kOk));
  // "+++" followed by another byte is data, four bytes of it.
  ASSERT_TRUE(module_.send("+++x"));
  ASSERT_TRUE(peer_->wait_output(7, 10s));
  EXPECT_EQ(peer_->output(), "abc+++x");
  // "++" and silence is data too.
  ASSERT_TRUE(module_.send("++"));
  ASSERT_TRUE(peer_->wait_output(9, 10s));
  EXPECT_EQ(peer_->output(), "abc+++x++");
  EXPECT_TRUE(module_.expect_nothing_more());
  // Received data is raw in data mode.
  ASSERT_TRUE(peer_->write("raw"));
  EXPECT_TRUE(module_.expect("raw"));
}

TEST_F(DataMode, PeerCloseGivesDisconnectAndCommandMode) {
  ASSERT_NO_FATAL_FAILURE(OpenDataModeClient());
  peer_->close_input();
  EXPECT_TRUE(module_.expect("\r\n[DISCONNECT 0]\r\n", 10s));
  EXPECT_TRUE(Command("AT", kOk));
  EXPECT_TRUE(Command("AT+SDATA", "[ERROR: Mode Status]\r\n"));
}

// The event delay keeps the status printer busy after the DISCONNECT text,
// which widens any gap between the text and the return to command mode: the
// line the host types once it read the text is a command all the same.
TEST_F(DataMode, LineTypedRightAfterDisconnectIsACommand) {
  ASSERT_TRUE(Command("AT+MEVTDELAY=250", kOk));
  ASSERT_NO_FATAL_FAILURE(OpenDataModeClient());
  peer_->close_input();
  ASSERT_TRUE(module_.expect("\r\n[DISCONNECT 0]\r\n", 10s));
  EXPECT_TRUE(Command("AT", kOk));
}

TEST_F(DataMode, MegabytesBothWaysArriveWhole) {
  ASSERT_NO_FATAL_FAILURE(OpenDataModeClient());
  const std::string up = RandomBytes(3 << 20, 3);
  ASSERT_TRUE(module_.send(up, 60s));
  ASSERT_TRUE(peer_->wait_output(up.size(), 60s));
  EXPECT_EQ(Sha256(peer_->output()), Sha256(up));

  const std::string down = RandomBytes(3 << 20, 4);
  std::thread writer([&] { peer_->write(down); });
  std::string received;
  const bool whole = module_.read_until(down.substr(down.size() - 64), 60s, &received);
  writer.join();
  ASSERT_TRUE(whole);
  EXPECT_EQ(received.size(), down.size());
  EXPECT_EQ(Sha256(received), Sha256(down));
}

}  // namespace

namespace {

class DataModeServer : public LinkedModule {
 protected:
  std::unique_ptr<Peer> Client(uint16_t port) {
    auto peer = std::make_unique<Peer>(std::vector<std::string>{
        "socat", "STDIO", "TCP:" + network_.host(101) + ":" + std::to_string(port) + ",bind=" + PeerHost()});
    EXPECT_TRUE(peer->started()) << peer->error();
    return peer;
  }
};

TEST_F(DataModeServer, NextClientResumesDataModeUnlessTheHostEscaped) {
  ASSERT_TRUE(Command("AT+MEVTMSG=0", kOk));
  const uint16_t port = FreePort(network_.host(101));
  ASSERT_TRUE(Command("AT+SCON=O,TSN,,," + std::to_string(port) + ",1", kOk));
  // While it exists, no other data-mode open.
  EXPECT_TRUE(Command("AT+SCON=O,UCN,192.168.12.2,7000,,1", kInvalid));

  auto first = Client(port);
  ASSERT_TRUE(module_.expect("\r\n[CONNECT 0]\r\n", 10s));
  ASSERT_TRUE(first->write("a"));
  EXPECT_TRUE(module_.expect("a", 10s));
  first->close_input();
  ASSERT_TRUE(module_.expect("\r\n[DISCONNECT 0]\r\n", 10s));

  // The host stayed in data mode: the next client is in data mode at once.
  auto second = Client(port);
  ASSERT_TRUE(module_.expect("\r\n[CONNECT 0]\r\n", 10s));
  ASSERT_TRUE(second->write("b"));
  EXPECT_TRUE(module_.expect("b", 10s));
  ASSERT_TRUE(module_.send("+++"));
  ASSERT_TRUE(module_.expect(kOk, 5s));
  // With a data-mode socket every open is refused, also a store.
  EXPECT_TRUE(Command("AT+SCON=S,TCN,192.168.12.2,5000,,0", "[ERROR: Mode Status]\r\n"));
  second->close_input();
  ASSERT_TRUE(module_.expect("\r\n[DISCONNECT 0]\r\n", 10s));

  // The host had escaped: the next client is framed until "+SDATA".
  auto third = Client(port);
  ASSERT_TRUE(module_.expect("\r\n[CONNECT 0]\r\n", 10s));
  ASSERT_TRUE(third->write("c"));
  std::string framed;
  ASSERT_TRUE(module_.read_until("c\r\n", 10s, &framed));
  EXPECT_EQ(framed.rfind("{0,192.168.12.2,", 0), 0u) << escape_bytes(framed);
  ASSERT_TRUE(Command("AT+SDATA", kOk));
  ASSERT_TRUE(module_.send("to-peer"));
  EXPECT_TRUE(third->wait_output(7, 10s));
  EXPECT_EQ(third->output(), "to-peer");
}

}  // namespace
