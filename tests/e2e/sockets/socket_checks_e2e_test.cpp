// Sockets side by side against socat: a counted send chooses the socket that
// a later "+SDATA" goes on with, and every open socket has its own named
// thread. The periodic socket check (command event 104, posted through the
// control socket as the button thread would): idle TCP connections close, a
// server still waiting for its first client stays, and a long time without
// socket data restarts the module.
#include <dirent.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>

#include "tests/firmware/config/record_bytes.h"
#include "tests/harness/e2e_support.h"

namespace {

constexpr uint16_t kEscapeMs = 400;

// The names of the module's threads.
std::set<std::string> ThreadNames(pid_t pid) {
  std::set<std::string> names;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  closedir(dir);
  return names;
}

class SocketsSideBySide : public LinkedModule {
 protected:
  // A short escape time keeps the escape quick.
  bool ChangesRecord() const override { return true; }
  void ChangeRecord(std::vector<uint8_t>& app) override { record_test::put_u16(app, kRecordEscapeTime, kEscapeMs); }
};

TEST_F(SocketsSideBySide, CountedSendChoosesTheSocketOfTheNextDataMode) {
  ASSERT_TRUE(Command("AT+MEVTMSG=0", kOk));
  // SCID 0: a data-mode server; SCID 1: a plain client, opened before the
  // server's client arrives (a data-mode socket refuses further opens).
  const uint16_t server_port = FreePort(network_.host(101));
  ASSERT_TRUE(Command("AT+SCON=O,TSN,,," + std::to_string(server_port) + ",1", kOk));
  ASSERT_TRUE(WaitTcpListening(network_.host(101), server_port));
  const uint16_t other_port = FreePort(PeerHost());
  Peer other({"socat", "TCP-LISTEN:" + std::to_string(other_port) + ",bind=" + PeerHost(), "STDIO"});
  ASSERT_TRUE(other.started()) << other.error();
  ASSERT_TRUE(WaitTcpListening(PeerHost(), other_port));
  ASSERT_TRUE(Open("O,TCN,192.168.12.2," + std::to_string(other_port) + ",,0", "\r\n[CONNECT 1]\r\n"));

  Peer client({"socat", "STDIO",
               "TCP:" + network_.host(101) + ":" + std::to_string(server_port) + ",bind=" + network_.host(3)});
  ASSERT_TRUE(client.started()) << client.error();
  ASSERT_TRUE(module_.expect("\r\n[CONNECT 0]\r\n", 10s));

  // Each open socket runs on its own thread, named by its SCID.
  const std::set<std::string> names = ThreadNames(module_.process().pid());
  EXPECT_EQ(names.count("Socket-0"), 1u);
  EXPECT_EQ(names.count("Socket-1"), 1u);
  EXPECT_EQ(names.count("Socket-2"), 0u);

  ASSERT_TRUE(module_.send("one"));
  ASSERT_TRUE(client.wait_output(3, 10s));
  ASSERT_TRUE(module_.send("+++"));
  ASSERT_TRUE(module_.expect(kOk, 5s));

  ASSERT_TRUE(Command("AT+SSEND=1,,,5", "[1,,,5]\r\n"));
  ASSERT_TRUE(module_.send("hello"));
  ASSERT_TRUE(module_.expect(kOk));
  ASSERT_TRUE(other.wait_output(5, 10s));

  // Back in data mode the host's bytes go on with the counted send's socket.
  ASSERT_TRUE(Command("AT+SDATA", kOk));
  ASSERT_TRUE(module_.send("two"));
  EXPECT_TRUE(other.wait_output(8, 10s));
  EXPECT_EQ(other.output(), "hellotwo");
  ASSERT_TRUE(module_.send("+++"));
  ASSERT_TRUE(module_.expect(kOk, 5s));

  // A counted send on the first socket brings data mode back to it.
  ASSERT_TRUE(Command("AT+SSEND=0,,,3", "[0,,,3]\r\n"));
  ASSERT_TRUE(module_.send("abc"));
  ASSERT_TRUE(module_.expect(kOk));
  ASSERT_TRUE(Command("AT+SDATA", kOk));
  ASSERT_TRUE(module_.send("xyz"));
  EXPECT_TRUE(client.wait_output(9, 10s));
  EXPECT_EQ(client.output(), "oneabcxyz");
  EXPECT_EQ(other.output(), "hellotwo");
}

constexpr uint32_t kIdleCloseSeconds = 2;
constexpr size_t kOptionIdleClose = kRecordFsockOptions + 4 * 4;      // option 5
constexpr size_t kOptionNoDataRestart = kRecordFsockOptions + 6 * 4;  // option 7

class SocketTimerCheck : public LinkedModule {
 protected:
  bool ChangesRecord() const override { return true; }
  void ChangeRecord(std::vector<uint8_t>& app) override {
    record_test::put_u32(app, kOptionIdleClose, kIdleCloseSeconds);
  }

  // Posts the periodic check until text comes, as the button thread would
  // every few hundred milliseconds.
  ::testing::AssertionResult CheckUntil(const std::string& text, std::chrono::milliseconds deadline = 10s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::string seen;
    while (std::chrono::steady_clock::now() < end) {
      // A restart closes the control socket under the post: the text decides.
      module_.control("command-event 104 0", 1s);
      std::string part;
      if (module_.read_until(text, 500ms, &part)) return ::testing::AssertionSuccess();
      seen += part;
    }
    return ::testing::AssertionFailure() << "no " << escape_bytes(text) << " after " << escape_bytes(seen);
  }

  ::testing::AssertionResult Listing(const std::string& lines) { return Command("AT+SMGMT=?", lines + kOk); }
};

TEST_F(SocketTimerCheck, IdleConnectionsCloseAndAServerWaitingForItsFirstClientStays) {
  ASSERT_TRUE(Command("AT+MEVTMSG=0", kOk));
  const std::string server_port = std::to_string(FreePort(network_.host(101)));
  ASSERT_TRUE(Command("AT+SCON=O,TSN,,," + server_port + ",0", kOk));
  ASSERT_TRUE(WaitTcpListening(network_.host(101), static_cast<uint16_t>(std::stoi(server_port))));
  const uint16_t peer_port = FreePort(PeerHost());
  Peer server_peer({"socat", "TCP-LISTEN:" + std::to_string(peer_port) + ",bind=" + PeerHost(), "STDIO"});
  ASSERT_TRUE(server_peer.started()) << server_peer.error();
  ASSERT_TRUE(WaitTcpListening(PeerHost(), peer_port));
  ASSERT_TRUE(Open("O,TCN,192.168.12.2," + std::to_string(peer_port) + ",,0", "\r\n[CONNECT 1]\r\n"));
  const auto connected = std::chrono::steady_clock::now();

  // Traffic keeps the client open; silence closes it after the idle time.
  ASSERT_TRUE(module_.control_ok("command-event 104 0"));
  ASSERT_TRUE(Command("AT+SSEND=1,,,2", "[1,,,2]\r\n"));
  ASSERT_TRUE(module_.send("hi"));
  ASSERT_TRUE(module_.expect(kOk));
  const auto last_sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(server_peer.wait_output(2));
  ASSERT_TRUE(CheckUntil("\r\n[DISCONNECT 1]\r\n"));
  EXPECT_GE(std::chrono::steady_clock::now() - last_sent, std::chrono::seconds(kIdleCloseSeconds));
  EXPECT_GE(std::chrono::steady_clock::now() - connected, std::chrono::seconds(kIdleCloseSeconds));
  EXPECT_TRUE(server_peer.wait_exit());

  // The server never had a client: still listening.
  const std::string waiting = "0/TSN/0.0.0.0:0/" + server_port + "/0\r\n";
  ASSERT_TRUE(Listing("Number of Sockets : 1 (SCID/Mode/Remote/Local/DataMode)\r\n" + waiting));

  // Its client, once idle, is closed too, and the server listens again.
  Peer client({"socat", "STDIO", "TCP:" + network_.host(101) + ":" + server_port + ",bind=" + network_.host(3)});
  ASSERT_TRUE(client.started()) << client.error();
  ASSERT_TRUE(module_.expect("\r\n[CONNECT 0]\r\n", 10s));
  ASSERT_TRUE(CheckUntil("\r\n[DISCONNECT 0]\r\n"));
  EXPECT_TRUE(client.wait_exit());
  ASSERT_TRUE(WaitTcpListening(network_.host(101), static_cast<uint16_t>(std::stoi(server_port))));
  EXPECT_TRUE(Listing("Number of Sockets : 1 (SCID/Mode/Remote/Local/DataMode)\r\n" + waiting));
}

class SocketTimerRestart : public SocketTimerCheck {
 protected:
  bool JoinsInSetUp() const override { return false; }
  void ChangeRecord(std::vector<uint8_t>& app) override { record_test::put_u32(app, kOptionNoDataRestart, 1); }
};

TEST_F(SocketTimerRestart, NoSocketDataForTheSetTimeRestartsTheModule) {
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(CheckUntil(kBootBanner));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_TRUE(module_.wait_for_start(2));
  EXPECT_EQ(module_.start_cause(2), "software reset");
}

}  // namespace
