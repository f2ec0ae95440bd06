// The module driven as SPI slave through its --spi endpoint by a master
// written from the wire table: the choice of SPI by the first data byte on a
// fresh store, command lines answered byte for byte, the echo request, the
// host's stop and resume, and data mode both ways against socat.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/spi/spi_master.h"
#include "tests/harness/child_process.h"
#include "tests/harness/held_output.h"
#include "tests/harness/module_harness.h"
#include "tests/harness/peer.h"
#include "tests/harness/test_data.h"

namespace {

// Random bytes, 0xF0 and 0xF1 among them, without "+" (three of them and a
// pause while the flow is stopped would end data mode).
std::string RandomData(size_t size, uint32_t seed) {
  std::string data = RandomBytes(size, seed);
  for (char& c : data) {
    if (c == '+') c = '-';
  }
  return data;
}

// An attention listener hears the level on connection; one turned away
// reads the end of the stream instead.
bool ReadsALevel(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, 2000) != 1) return false;
  char level = 0;
  return recv(fd, &level, 1, 0) == 1 && (level == '0' || level == '1');
}

bool SocketListening(const std::string& path) {
  const int fd = ConnectUnixSocket(path);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// The module with these options must end at once with a failure.
::testing::AssertionResult FailsToStart(std::vector<std::string> options) {
  ChildProcess child;
  ChildSpawn spawn;
  spawn.argv = {ModuleHarness::default_binary(), "--uart", "stdio"};
  spawn.argv.insert(spawn.argv.end(), options.begin(), options.end());
  std::string error;
  if (!child.spawn(spawn, &error)) return ::testing::AssertionFailure() << error;
  if (!child.wait_exit(10s)) return ::testing::AssertionFailure() << "still running";
  const int status = child.wait_status();
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "wait status " << status;
}

class SpiLinkModule : public ::testing::Test {
 protected:
  explicit SpiLinkModule(std::string air = "")
      : module_({.extra_args = {"--spi", "{dir}/spi"}, .air = std::move(air)}) {}

  // A fresh store: the first SPI data byte picks SPI and restarts the
  // module, keeping the master's connections.
  void SetUp() override {
    ASSERT_TRUE(module_.start());
    ASSERT_TRUE(master_.connect(SpiPath()));
    ASSERT_TRUE(master_.read_until(kBootBanner));
    ASSERT_TRUE(module_.read_until(kBootBanner));
    ASSERT_TRUE(master_.send("\r"));
    ASSERT_TRUE(master_.expect(kOk));
    ASSERT_TRUE(module_.expect(kOk));
    ASSERT_TRUE(module_.wait_for_start(2));
    ASSERT_TRUE(master_.read_until(kBootBanner));
  }

  ::testing::AssertionResult Command(const std::string& line, const std::string& answer,
                                     std::chrono::milliseconds deadline = 5s) {
    auto sent = master_.send(line + "\r");
    if (!sent) return sent;
    return master_.expect(line + "\r\n" + answer, deadline);
  }

  std::string SpiPath() const { return module_.path_in_dir("spi"); }

  ModuleHarness module_;
  SpiMaster master_;
};

TEST_F(SpiLinkModule, FirstSpiByteSelectsSpiAndCommandsAnswerThereOnly) {
  EXPECT_TRUE(Command("AT", kOk));
  EXPECT_TRUE(Command("AT+MSPI=?", "2,9\r\n[OK]\r\n"));
  EXPECT_TRUE(Command("AT+MSPI=2,4", "[ERROR: INVALID INPUT]\r\n"));
  // Idle bytes anywhere in the line, also inside an escape that carries no
  // data of the line, change nothing.
  const std::string idle_laden = std::string("A\xF0T\xF0\xF0\xF1\xF0\x03\r", 9);
  master_.transfer(idle_laden);
  EXPECT_TRUE(master_.expect("AT\r\n[OK]\r\n"));
  // The UART hears nothing once SPI is chosen.
  EXPECT_TRUE(module_.expect_nothing_more(300ms));
}

TEST_F(SpiLinkModule, EchoRequestAndHostStopAndResume) {
  master_.transfer("\xF1\x02");
  EXPECT_TRUE(master_.expect(std::string("\xF1\x02", 2)));

  // Stopped, the module answers only idle bytes, whatever it has to say:
  // its output still raises the attention line, which shows that the
  // answer is there.
  master_.transfer("\xF1\x04");
  master_.transfer("AT\r");
  std::string answers;
  ASSERT_TRUE(master_.wait_attention(true, 5s));
  for (int round = 0; round < 3; ++round) {
    answers += master_.transfer(std::string(64, '\xF0'));
    if (!master_.wait_attention(true, 500ms)) break;
  }
  EXPECT_GE(answers.size(), 64u);
  EXPECT_EQ(answers, std::string(answers.size(), '\xF0'));
  EXPECT_TRUE(master_.pending().empty());
  // The answer waited in the module; the resume lets it out.
  master_.transfer("\xF1\x03");
  EXPECT_TRUE(master_.expect("AT\r\n[OK]\r\n"));
}

TEST_F(SpiLinkModule, ConnectionsSurviveARestart) {
  const uint32_t next = module_.starts_seen() + 1;
  EXPECT_TRUE(Command("AT+MRESET", kOk));
  ASSERT_TRUE(module_.wait_for_start(next));
  ASSERT_TRUE(master_.read_until(kBootBanner));
  EXPECT_TRUE(Command("AT", kOk));
}

// A master that left an escape half-sent is gone with it: the next master's
// first byte is its own.
TEST_F(SpiLinkModule, ANewMasterStartsWithAFreshDecoder) {
  master_.transfer("\xF1");
  master_.disconnect();
  ASSERT_TRUE(master_.connect(SpiPath()));
  EXPECT_TRUE(Command("AT", kOk));
}

// A master that stops clocking holds the module's output: 4 answers are far
// more than the transmit ring holds.
TEST_F(SpiLinkModule, MasterThatStopsClockingPastTheSystemMonitorLosesNothing) {
  ASSERT_NO_FATAL_FAILURE(ExpectHeldOutputArrivesWhole(master_, 4));
  EXPECT_EQ(module_.starts_seen(), 2u);
  EXPECT_TRUE(Command("AT", kOk));
}

// The endpoint's socket files: owner-only, a second master turned away,
// removed at exit; a path that is not a stale socket is never replaced.
TEST(SpiEndpoint, SocketFilesAreGuarded) {
  ModuleHarness module({.extra_args = {"--spi", "{dir}/spi"}});
  ASSERT_TRUE(module.start());
  const std::string path = module.path_in_dir("spi");
  for (const std::string& name : {path, path + ".attention"}) {
    struct stat status {};
    ASSERT_EQ(lstat(name.c_str(), &status), 0) << name;
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0077, 0u) << name;
  }
  SpiMaster first, second;
  ASSERT_TRUE(first.connect(path));
  ASSERT_TRUE(second.connect(path));
  EXPECT_EQ(second.transfer("\xF0", 2s), "");  // turned away
  EXPECT_EQ(first.transfer("\xF0\xF0").size(), 2u);

  // A live endpoint is never taken over.
  EXPECT_TRUE(FailsToStart({"--store", module.path_in_dir("rival.dct"), "--spi", path}));
  EXPECT_TRUE(SocketListening(path));

  first.disconnect();
  second.disconnect();
  module.stop();
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_NE(access((path + ".attention").c_str(), F_OK), 0);
}

// A master that has closed is gone: one that connects right after it is
// taken at once, and so is an attention listener that replaces one of eight.
TEST(SpiEndpoint, AReconnectingMasterOrListenerIsTakenAtOnce) {
  ModuleHarness module({.extra_args = {"--spi", "{dir}/spi"}});
  ASSERT_TRUE(module.start());
  const std::string path = module.path_in_dir("spi");
  SpiMaster master;
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(master.connect(path, 2s)) << "round " << round;
    ASSERT_EQ(master.transfer("\xF0", 2s).size(), 1u) << "turned away in round " << round;
    master.disconnect();
  }

  std::vector<int> listeners;
  for (size_t i = 0; i < 8; ++i) {
    listeners.push_back(ConnectUnixSocket(path + ".attention"));
    ASSERT_GE(listeners.back(), 0);
    ASSERT_TRUE(ReadsALevel(listeners.back())) << "listener " << i;
  }
  for (int round = 0; round < 50; ++round) {
    int& listener = listeners[static_cast<size_t>(round) % listeners.size()];
    close(listener);
    listener = ConnectUnixSocket(path + ".attention");
    ASSERT_GE(listener, 0);
    ASSERT_TRUE(ReadsALevel(listener)) << "listener turned away in round " << round;
  }
  for (int listener : listeners) close(listener);
}

TEST(SpiEndpoint, OnlyAStaleSocketIsReplaced) {
  const std::string dir = make_temp_dir("spi-endpoint");
  const std::string file = dir + "/plain";
  std::ofstream(file) << "keep me";
  EXPECT_TRUE(FailsToStart({"--store", dir + "/a.dct", "--spi", file}));
  std::ifstream kept(file);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "keep me");

  // A socket nobody listens on is what a module that was killed leaves.
  const std::string stale = dir + "/stale";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", stale.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  ASSERT_FALSE(SocketListening(stale));
  ModuleHarness module({.extra_args = {"--spi", stale}});
  ASSERT_TRUE(module.start());
  EXPECT_TRUE(SocketListening(stale));
  module.stop();
  remove_tree(dir);
}

// Data mode over SPI: 100 KB each way at once, with the host stopping and
// resuming the module's output on the way, arrive whole.
class SpiDataMode : public SpiLinkModule {
 protected:
  SpiDataMode() : SpiLinkModule(network_.air()) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SpiLinkModule::SetUp());
    ASSERT_TRUE(Command(std::string("AT+WSET=0,") + kSsid, kOk));
    ASSERT_TRUE(Command(std::string("AT+WSEC=0,WPA2,") + kPassphrase, kOk));
    ASSERT_TRUE(master_.send("AT+WJOIN\r"));
    ASSERT_TRUE(master_.read_until("[Link-Up Event]\r\n", 15s));
    ASSERT_TRUE(master_.read_until(kOk, 15s));
    const uint16_t port = FreePort(network_.host(2));
    peer_ = std::make_unique<Peer>(std::vector<std::string>{
        "socat", "-b", "65536", "TCP-LISTEN:" + std::to_string(port) + ",bind=" + network_.host(2) + ",reuseaddr",
        "STDIO"});
    ASSERT_TRUE(peer_->started()) << peer_->error();
    ASSERT_TRUE(WaitTcpListening(network_.host(2), port));
    ASSERT_TRUE(master_.send("AT+SCON=O,TCN,192.168.12.2," + std::to_string(port) + ",,1\r"));
    // The connect event and the result come in either order.
    ASSERT_TRUE(master_.read_until("[CONNECT 0]\r\n", 10s));
    if (master_.pending().find(kOk) == std::string::npos) {
      std::string before;
      ASSERT_TRUE(master_.read_until(kOk, 10s, &before));
    }
    master_.clear_pending();
  }

  static inline TestNetwork network_;
  std::unique_ptr<Peer> peer_;
};

TEST_F(SpiDataMode, HundredKilobytesBothWaysWhileTheHostStopsAndResumes) {
  const std::string up = RandomData(100 * 1024, 11);
  const std::string down = RandomData(100 * 1024, 12);
  std::thread writer([&] { peer_->write(down); });

  constexpr size_t kPiece = 4096;
  int stopped_rounds = 0;
  for (size_t at = 0; at < up.size(); at += kPiece) {
    ASSERT_TRUE(master_.send(std::string_view(up).substr(at, kPiece), 30s));
    if ((at / kPiece) % 5 != 2) continue;
    // Stop the module's output: while stopped it may finish a data byte
    // whose escape was already out, and send nothing else but notices.
    master_.transfer("\xF1\x04");
    const size_t before = master_.pending().size();
    std::string answers;
    for (int i = 0; i < 8; ++i) answers += master_.transfer(std::string(32, '\xF0'));
    EXPECT_LE(master_.pending().size(), before + 1);
    for (char c : answers) EXPECT_NE(std::string("\xF0\xF1\x00\x01\x03\x04", 6).find(c), std::string::npos);
    master_.transfer("\xF1\x03");
    ++stopped_rounds;
  }
  EXPECT_GT(stopped_rounds, 3);
  RecordProperty("module_flow_stops", master_.stops_seen());
  RecordProperty("module_flow_resumes", master_.resumes_seen());
  std::string received;
  const bool whole = master_.read_until(down.substr(down.size() - 64), 60s, &received);
  writer.join();
  ASSERT_TRUE(whole);
  EXPECT_EQ(received.size(), down.size());
  EXPECT_EQ(Sha256(received), Sha256(down));

  ASSERT_TRUE(peer_->wait_output(up.size(), 60s));
  EXPECT_EQ(peer_->output().size(), up.size());
  EXPECT_EQ(Sha256(peer_->output()), Sha256(up));
}

}  // namespace
