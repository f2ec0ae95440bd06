// Sockets side by side against socat: a counted send on one socket leaves the
// data-mode socket where it was, and every open socket has its own named
// thread.
#include <dirent.h>

#include <fstream>
#include <set>
#include <string>

#include "tests/e2e_sockets/e2e_support.h"
#include "tests/record/record_bytes.h"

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

TEST_F(SocketsSideBySide, CountedSendOnAnotherSocketKeepsTheDataModeSocket) {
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

  Peer client({"socat", "STDIO", "TCP:" + network_.host(101) + ":" + std::to_string(server_port) + ",bind=" +
                                     network_.host(3)});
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

  // Back in data mode the host's bytes go to the data-mode socket again.
  ASSERT_TRUE(Command("AT+SDATA", kOk));
  ASSERT_TRUE(module_.send("two"));
  EXPECT_TRUE(client.wait_output(6, 10s));
  EXPECT_EQ(client.output(), "onetwo");
  EXPECT_EQ(other.output(), "hello");
}

}  // namespace
