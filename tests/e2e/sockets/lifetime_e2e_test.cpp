// Sockets opened and closed many times leave no thread, descriptor or
// memory behind in the module's process.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "tests/harness/e2e_support.h"

namespace {

size_t CountEntries(const std::string& folder) {
  size_t count = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
  }
  return count;
}

size_t ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

struct Usage {
  size_t threads, descriptors, resident_kb;
};

// True once no thread of the process carries that name.
bool NoThreadNamed(pid_t pid, const std::string& name) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  bool found = false;
  if (DIR* dir = opendir(tasks.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
      std::string thread_name;
      std::getline(comm, thread_name);
      found = found || thread_name == name;
    }
    closedir(dir);
  }
  return !found;
}

class SocketLifetime : public LinkedModule {
 protected:
  // The queue task deletes a closed socket's thread a moment after its
  // DISCONNECT: measure once it has gone.
  ::testing::AssertionResult SocketThreadGone(int scid = 1) {
    const std::string name = "Socket-" + std::to_string(scid);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!NoThreadNamed(module_.process().pid(), name)) {
      if (std::chrono::steady_clock::now() >= deadline) return ::testing::AssertionFailure() << name << " stays";
      usleep(1000);
    }
    return ::testing::AssertionSuccess();
  }

  Usage Measure(int scid = 1) {
    EXPECT_TRUE(SocketThreadGone(scid));
    const std::string proc = "/proc/" + std::to_string(module_.process().pid());
    return {CountEntries(proc + "/task"), CountEntries(proc + "/fd"), ResidentKb(module_.process().pid())};
  }

  // One client of the module's server port from 192.168.12.3.
  ::testing::AssertionResult ClientCycle(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, network_.host(3).c_str(), &from.sin_addr);
    inet_pton(AF_INET, network_.host(101).c_str(), &to.sin_addr);
    to.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(fd);
      return ::testing::AssertionFailure() << "connect failed";
    }
    auto connected = module_.expect("\r\n[CONNECT 0]\r\n", 10s);
    close(fd);
    if (!connected) return connected;
    return module_.expect("\r\n[DISCONNECT 0]\r\n", 10s);
  }

  ::testing::AssertionResult ThreadCycle() {
    auto opened = Open("O,UCN,192.168.12.2,7000,,0", "\r\n[CONNECT 1]\r\n");
    if (!opened) return opened;
    auto closed = CommandWithEvents("AT+SMGMT=1", kOk, {"\r\n[DISCONNECT 1]\r\n"});
    if (!closed) return closed;
    // SCID 1 is free again once its thread has been deleted.
    return SocketThreadGone();
  }
};

TEST_F(SocketLifetime, ThousandsOfOpensAndClosesLeaveNothingBehind) {
  ASSERT_TRUE(Command("AT+MEVTMSG=0", kOk));
  const uint16_t port = FreePort(network_.host(101));
  ASSERT_TRUE(Command("AT+SCON=O,TSN,,," + std::to_string(port) + ",0", kOk));
  ASSERT_TRUE(ClientCycle(port));
  ASSERT_TRUE(ThreadCycle());
  const Usage before = Measure();

  // Every client is a fresh socket of the server's thread.
  for (int cycle = 0; cycle < 1000; ++cycle) ASSERT_TRUE(ClientCycle(port)) << "client " << cycle;
  // Every open is a thread of its own.
  for (int cycle = 0; cycle < 150; ++cycle) ASSERT_TRUE(ThreadCycle()) << "open " << cycle;

  const Usage after = Measure();
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_EQ(after.descriptors, before.descriptors);
#if !defined(__SANITIZE_THREAD__)
  // ThreadSanitizer keeps a history of every thread that ever ran, so the
  // module's memory only says something without it.
  EXPECT_LT(after.resident_kb, before.resident_kb + 8192) << before.resident_kb << " kB before";
#endif
  EXPECT_TRUE(Command("AT+SMGMT=?", "Number of Sockets : 1 (SCID/Mode/Remote/Local/DataMode)\r\n0/TSN/0.0.0.0:0/" +
                                        std::to_string(port) + "/0\r\n" + kOk));
}

// Opens that never get to CONNECT end as a closed socket does: a client
// refused by its peer, a client whose local port is taken, a server closed
// while it waits for its first client. Each says DISCONNECT, frees its SCID
// and lets go of its socket.
TEST_F(SocketLifetime, OpensThatFailLeaveNothingBehind) {
  ASSERT_TRUE(Command("AT+MEVTMSG=1", kOk));
  const std::string refused_port = std::to_string(FreePort(PeerHost()));
  const uint16_t taken = FreePort(PeerHost(101));
  // A listening socket holds the port, so the module's bind to it fails;
  // the peer it aims at listens, so nothing else keeps it from connecting.
  const int holder = TcpListen(PeerHost(101), taken);
  ASSERT_GE(holder, 0);
  const uint16_t listening_port = FreePort(PeerHost());
  const int listening_peer = TcpListen(PeerHost(), listening_port);
  ASSERT_GE(listening_peer, 0);
  const std::string server_port = std::to_string(FreePort(PeerHost(101)));
  const std::string disconnect = "\r\n[DISCONNECT 0]\r\n";

  const auto failed_opens = [&]() -> ::testing::AssertionResult {
    auto refused = Open("O,TCN,192.168.12.2," + refused_port + ",,0", disconnect);
    if (!refused) return refused << " (refused connect)";
    if (auto gone = SocketThreadGone(0); !gone) return gone;
    auto port_taken =
        Open("O,TCN,192.168.12.2," + std::to_string(listening_port) + "," + std::to_string(taken) + ",0", disconnect);
    if (!port_taken) return port_taken << " (local port taken)";
    if (auto gone = SocketThreadGone(0); !gone) return gone;
    auto listening = Open("O,TSN,,," + server_port + ",0", "\r\n[LISTEN 0]\r\n");
    if (!listening) return listening;
    auto closed = CommandWithEvents("AT+SMGMT=0", kOk, {disconnect});
    if (!closed) return closed << " (server closed while it waits)";
    return SocketThreadGone(0);
  };
  ASSERT_TRUE(failed_opens());
  const Usage before = Measure(0);
  for (int cycle = 0; cycle < 20; ++cycle) ASSERT_TRUE(failed_opens()) << "cycle " << cycle;
  const Usage after = Measure(0);
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_EQ(after.descriptors, before.descriptors);
  EXPECT_TRUE(Command("AT+SMGMT=?", "Number of Sockets : 0 (SCID/Mode/Remote/Local/DataMode)\r\n" + std::string(kOk)));
  close(listening_peer);
  close(holder);
}

}  // namespace
