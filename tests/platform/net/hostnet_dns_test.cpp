// Host-name lookups through c-ares against dnsmasq serving the module's DNS
// server address of the simulated LAN (its loopback twin, port 53 + offset).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <thread>

#include "platform/lan/lan_map.h"
#include "platform/net/hostnet_dns.h"
#include "platform/net/hostnet_socket.h"
#include "tests/harness/hostile_dns_peer.h"
#include "tests/platform/net/tcpip_support.h"

namespace {

class HostnetDnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dns_host = lan.host("192.168.12.1");
    uint16_t port = FreePort(dns_host);
    ASSERT_GT(port, 1100);
    lan_set_port_offset(port - 53);
    dnsmasq = std::make_unique<Peer>(std::vector<std::string>{
        "/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
        "--bind-interfaces", "--listen-address=" + dns_host, "--port=" + std::to_string(port), "--user=root",
        "--pid-file=", "--log-queries", "--log-facility=-", "--address=/peer.ravio.test/192.168.12.7",
        "--address=/far.example/10.9.8.7"});
    ASSERT_TRUE(dnsmasq->started()) << dnsmasq->error();
    ASSERT_TRUE(dnsmasq->wait_stderr_contains("started")) << dnsmasq->stderr_text();
  }

  TestLan lan;
  std::string dns_host;
  std::unique_ptr<Peer> dnsmasq;
};

TEST_F(HostnetDnsTest, NamesResolveThroughTheModulesServer) {
  const uint32_t servers[] = {ipv4("192.168.12.1")};
  uint32_t address = 0;
  ASSERT_EQ(hostnet_dns_lookup(0, servers, 1, "peer.ravio.test", 5000, &address), HOSTNET_OK);
  EXPECT_EQ(ipv4_text(address), "192.168.12.7");
  ASSERT_EQ(hostnet_dns_lookup(0, servers, 1, "far.example", 5000, &address), HOSTNET_OK);
  EXPECT_EQ(ipv4_text(address), "10.9.8.7");
  EXPECT_TRUE(dnsmasq->wait_stderr_contains("query[A] peer.ravio.test"));
}

TEST_F(HostnetDnsTest, UnknownNamesAndMissingServersFail) {
  const uint32_t servers[] = {ipv4("192.168.12.1")};
  uint32_t address = 1;
  EXPECT_EQ(hostnet_dns_lookup(0, servers, 1, "nobody.invalid", 5000, &address), HOSTNET_ERROR);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(hostnet_dns_lookup(0, servers, 0, "peer.ravio.test", 5000, &address), HOSTNET_ERROR);
  EXPECT_EQ(hostnet_dns_lookup(0, servers, 1, "", 5000, &address), HOSTNET_ERROR);
  // A server outside the LAN cannot be reached; the next one answers.
  const uint32_t unreachable_first[] = {ipv4("8.8.8.8"), ipv4("192.168.12.1")};
  ASSERT_EQ(hostnet_dns_lookup(0, unreachable_first, 2, "peer.ravio.test", 5000, &address), HOSTNET_OK);
  EXPECT_EQ(ipv4_text(address), "192.168.12.7");
  const uint32_t only_unreachable[] = {ipv4("8.8.8.8")};
  EXPECT_EQ(hostnet_dns_lookup(0, only_unreachable, 1, "peer.ravio.test", 5000, &address), HOSTNET_ERROR);
}

TEST_F(HostnetDnsTest, SilentServerGivesTimeOutWithinTheLimit) {
  // A socket at the server's twin that never answers.
  std::string silent_host = lan.host("192.168.12.9");
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_addr.s_addr = htonl(ipv4(silent_host));
  endpoint.sin_port = htons(lan_host_port(53));
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint), 0);
  const uint32_t servers[] = {ipv4("192.168.12.9")};
  uint32_t address = 0;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(hostnet_dns_lookup(0, servers, 1, "peer.ravio.test", 400, &address), HOSTNET_TIMEOUT);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 350ms);
  EXPECT_LT(took, 3s);
  close(fd);
}

}  // namespace

namespace {

// A server that answers every query in one bad way: the lookup still ends
// within its time-out, and only a well-formed answer from the server asked
// counts (the duplicate case, whose first answer is good).
class HostileDnsServer : public ::testing::TestWithParam<DnsMischief> {};

TEST_P(HostileDnsServer, LookupEndsWithinItsTimeOut) {
  TestLan lan;
  const std::string host = lan.host("192.168.12.9");
  const uint16_t port = FreePort(host);
  ASSERT_GT(port, 1100);
  lan_set_port_offset(port - 53);
  constexpr uint32_t kTimeoutMs = 1500;
  HostileDnsPeer peer(host, port, GetParam(), ipv4("192.168.12.7"), lan.host("192.168.12.10"), kTimeoutMs + 500);
  ASSERT_TRUE(peer.started());

  // The lookup runs on a thread of its own that owns what it touches, so a
  // lookup that never ends fails the test instead of hanging it.
  struct Outcome {
    uint32_t address = 1;
    std::promise<int> result;
  };
  auto outcome = std::make_shared<Outcome>();
  std::future<int> result = outcome->result.get_future();
  std::thread([outcome] {
    const uint32_t servers[] = {ipv4("192.168.12.9")};
    outcome->result.set_value(hostnet_dns_lookup(0, servers, 1, "peer.ravio.test", kTimeoutMs, &outcome->address));
  }).detach();
  ASSERT_EQ(result.wait_for(std::chrono::milliseconds(kTimeoutMs) + 10s), std::future_status::ready)
      << "the lookup did not end";
  const int answer = result.get();
  EXPECT_GE(peer.queries(), 1);
  if (GetParam() == DnsMischief::kDuplicate) {
    EXPECT_EQ(answer, HOSTNET_OK);
    EXPECT_EQ(ipv4_text(outcome->address), "192.168.12.7");
  } else {
    EXPECT_NE(answer, HOSTNET_OK);
    EXPECT_EQ(outcome->address, 0u);
  }
  if (GetParam() == DnsMischief::kLate) {
    // The answer came after the lookup had given up, and changed nothing.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (peer.late_answers_sent() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(peer.late_answers_sent(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, HostileDnsServer,
                         ::testing::Values(DnsMischief::kGarbage, DnsMischief::kWrongId, DnsMischief::kTruncated,
                                           DnsMischief::kTruncatedBit, DnsMischief::kLate, DnsMischief::kDuplicate,
                                           DnsMischief::kSpoofed, DnsMischief::kFlood),
                         [](const ::testing::TestParamInfo<DnsMischief>& kind) { return DnsMischiefName(kind.param); });

}  // namespace
