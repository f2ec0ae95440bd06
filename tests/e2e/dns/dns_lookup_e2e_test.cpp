// The socket open's host-name lookup against a DNS server on the simulated
// LAN that answers every query in one bad way: the open ends with its
// failure within the lookup's time-out, the module answers "AT" meanwhile,
// and the next open is taken. Only a well-formed answer connects.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/harness/e2e_support.h"
#include "tests/harness/hostile_dns_peer.h"

namespace {

constexpr int kPortOffset = 20000;
constexpr uint32_t kPeerAddress = 0xC0A80C02;  // 192.168.12.2, the module's DNS server too

// Accepts TCP connections into its backlog at host:port.
class Listener {
 public:
  Listener(const std::string& host, uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &at.sin_addr);
    listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(fd_, 8) == 0;
  }
  ~Listener() { close(fd_); }
  bool listening() const { return listening_; }

 private:
  int fd_ = -1;
  bool listening_ = false;
};

// How the lookup ends for each kind of answer.
enum class Outcome { kConnects, kFailsAtOnce, kTimesOut };
struct Case {
  DnsMischief mischief;
  Outcome outcome;
};

class HostileDnsLookup : public LinkedModule, public ::testing::WithParamInterface<Case> {
 protected:
  HostileDnsLookup() : LinkedModule({"--port-offset", std::to_string(kPortOffset)}) {}
};

TEST_P(HostileDnsLookup, SocketOpenEndsAndTheModuleKeepsAnswering) {
  const uint16_t port = FreePort(PeerHost());
  Listener listener(PeerHost(), port);
  ASSERT_TRUE(listener.listening());
  // Late answers come well after the module's 5000 ms lookup gave up.
  HostileDnsPeer dns(PeerHost(), 53 + kPortOffset, GetParam().mischief, kPeerAddress, PeerHost(3), 7000);
  ASSERT_TRUE(dns.started());
  ASSERT_TRUE(Command("AT+SDNAME=peer.lan", kOk));

  const std::string by_name = "AT+SCON=O,TCN,0.0.0.0," + std::to_string(port) + ",,0";
  std::string next_scid = "0";
  switch (GetParam().outcome) {
    case Outcome::kConnects:
      // The first answer is good: connected to the address it names.
      ASSERT_TRUE(CommandWithEvents(by_name, kOk, {"\r\n[CONNECT 0]\r\n"}));
      next_scid = "1";
      break;
    case Outcome::kFailsAtOnce:
      // An answer that ends the lookup with an error; 0.0.0.0 then fails to connect.
      ASSERT_TRUE(CommandWithEvents(by_name, kOk, {"\r\n[DISCONNECT 0]\r\n"}));
      break;
    case Outcome::kTimesOut:
      ASSERT_TRUE(Command(by_name, kOk));
      EXPECT_TRUE(Command("AT", kOk)) << "the lookup holds the application thread";
      ASSERT_TRUE(module_.expect("\r\n[DISCONNECT 0]\r\n", 20s)) << "the lookup did not end";
      break;
  }
  EXPECT_GE(dns.queries(), 1);
  // The open request was handed on: another open is served at once, on the
  // next free SCID (the ended socket's thread may still be on its way out,
  // so that can be the one after it).
  ASSERT_TRUE(module_.send("AT+SCON=O,TCN,192.168.12.2," + std::to_string(port) + ",,0\r"));
  std::string answer;
  ASSERT_TRUE(module_.read_until(kOk, 10s, &answer));
  if (answer.find("[CONNECT ") == std::string::npos) {
    EXPECT_TRUE(module_.read_until("]\r\n", 10s, &answer));
  }
  const std::string later_scid = std::to_string(std::stoi(next_scid) + 1);
  EXPECT_TRUE(answer.find("\r\n[CONNECT " + next_scid + "]\r\n") != std::string::npos ||
              answer.find("\r\n[CONNECT " + later_scid + "]\r\n") != std::string::npos)
      << escape_bytes(answer);
  EXPECT_TRUE(Command("AT", kOk));
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, HostileDnsLookup,
    ::testing::Values(Case{DnsMischief::kGarbage, Outcome::kTimesOut}, Case{DnsMischief::kWrongId, Outcome::kTimesOut},
                      Case{DnsMischief::kTruncated, Outcome::kFailsAtOnce},
                      Case{DnsMischief::kTruncatedBit, Outcome::kFailsAtOnce},
                      Case{DnsMischief::kLate, Outcome::kTimesOut}, Case{DnsMischief::kDuplicate, Outcome::kConnects},
                      Case{DnsMischief::kSpoofed, Outcome::kTimesOut}),
    [](const ::testing::TestParamInfo<Case>& kind) { return DnsMischiefName(kind.param.mischief); });

}  // namespace
