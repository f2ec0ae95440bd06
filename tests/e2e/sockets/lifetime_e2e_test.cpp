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
  ::testing::AssertionResult SocketThreadGone() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!NoThreadNamed(module_.process().pid(), "Socket-1")) {
      if (std::chrono::steady_clock::now() >= deadline) return ::testing::AssertionFailure() << "Socket-1 stays";
      usleep(1000);
    }
    return ::testing::AssertionSuccess();
  }

  Usage Measure() {
    EXPECT_TRUE(SocketThreadGone());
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

}  // namespace
