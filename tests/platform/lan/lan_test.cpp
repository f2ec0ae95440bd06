// The simulated LAN: address translation per interface, refusal of
// destinations outside every network, and ping answers from the air's rules.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/lan/lan_map.h"
#include "platform/lan/lan_ping.h"
#include "tests/platform/radio/radio_test_support.h"

namespace {

// Parses dotted text into an address in host byte order, which is why callers apply htonl before
// storing it in a sockaddr. A text that does not parse is reported as a non-fatal failure naming
// it, and the test goes on.
uint32_t ip(const char* text) {
  uint32_t address = 0;
  EXPECT_TRUE(air_parse_ipv4(text, &address)) << text;
  return address;
}

void join_example_network() {
  air_config air;
  std::string error;
  ASSERT_EQ(air_load_default(&air, &error), 0) << error;
  // Set before radio_start, which takes this configuration, so that the join has no simulated
  // delay to wait for.
  air.radio.join_ms = 0;
  ASSERT_EQ(radio_start(air), 0);
  radio_ssid ssid = make_ssid("RavioNet");
  const std::string key = "ravio-example";
  ASSERT_EQ(wifi_join(&ssid, RADIO_SECURITY_WPA2_AES, reinterpret_cast<const uint8_t*>(key.data()),
                      static_cast<uint8_t>(key.size())),
            0);
  lan_set_interface_address(RADIO_INTERFACE_STATION, ip("192.168.12.101"));
}

TEST_F(RadioTest, ModuleReachesThePeerBoundOnItsLoopbackTwin) {
  join_example_network();
  // The peer that plays 192.168.12.2.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(ip("127.12.0.2"));
  // The port in peer is still 0 here, so the system picks a free one. getsockname then writes it
  // back into peer, already in network order, and it is copied unchanged into target below.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof peer;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&peer), &length), 0);

  // What the socket layer does with the module's connect to 192.168.12.2.
  uint32_t host = 0;
  ASSERT_EQ(lan_to_host(RADIO_INTERFACE_STATION, ip("192.168.12.2"), &host), LAN_OK);
  uint32_t own = 0;
  ASSERT_EQ(lan_to_host(RADIO_INTERFACE_STATION, 0, &own), LAN_OK);
  EXPECT_EQ(air_ipv4_text(own), "127.12.0.101");
  int module = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(own);
  ASSERT_EQ(bind(module, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(host);
  target.sin_port = peer.sin_port;
  // One thread can connect before it accepts, because the listener's backlog lets the handshake
  // finish first.
  ASSERT_EQ(connect(module, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);

  // The peer sees the module's loopback twin, which maps back to its address.
  sockaddr_in from{};
  length = sizeof from;
  int accepted = accept(listener, reinterpret_cast<sockaddr*>(&from), &length);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(air_ipv4_text(lan_to_module(RADIO_INTERFACE_STATION, ntohl(from.sin_addr.s_addr))), "192.168.12.101");
  close(accepted);
  close(module);
  close(listener);
}

// One address to translate; host_address is null where a refusal is expected, and the translated
// value is then not compared.
struct translate_case {
  const char* module_address;
  int expected;
  const char* host_address;
};

TEST_F(RadioTest, TranslationRefusesAddressesOutsideEveryNetwork) {
  join_example_network();
  const translate_case cases[] = {
      {"192.168.12.2", LAN_OK, "127.12.0.2"},      {"192.168.12.255", LAN_OK, "127.12.0.255"},
      {"255.255.255.255", LAN_OK, "127.12.0.255"}, {"127.0.0.1", LAN_OK, "127.0.0.1"},
      {"127.99.1.2", LAN_OK, "127.99.1.2"},        {"192.168.13.5", LAN_UNREACHABLE, nullptr},
      {"8.8.8.8", LAN_UNREACHABLE, nullptr},       {"10.0.0.1", LAN_UNREACHABLE, nullptr},
  };
  for (const translate_case& c : cases) {
    uint32_t host = 0;
    EXPECT_EQ(lan_to_host(RADIO_INTERFACE_STATION, ip(c.module_address), &host), c.expected) << c.module_address;
    if (c.host_address) {
      EXPECT_EQ(air_ipv4_text(host), c.host_address) << c.module_address;
    }
  }
  // The soft-AP interface is down: only loopback passes there.
  uint32_t host = 0;
  EXPECT_EQ(lan_to_host(RADIO_INTERFACE_SOFTAP, ip("192.168.12.2"), &host), LAN_UNREACHABLE);
  EXPECT_EQ(lan_to_host(RADIO_INTERFACE_SOFTAP, ip("127.0.0.1"), &host), LAN_OK);
  // After leaving, the station's network is gone too.
  ASSERT_EQ(wifi_leave(), 0);
  EXPECT_EQ(lan_to_host(RADIO_INTERFACE_STATION, ip("192.168.12.2"), &host), LAN_UNREACHABLE);
}

TEST_F(RadioTest, UplinkHostLetsOtherDestinationsThroughAndSoftApHasItsOwnMap) {
  start_air("[radio]\nuplink = \"host\"\n[softap]\nnetwork = \"10.20.30.0/24\"\nloopback = \"127.77.0.0/24\"\n");
  uint32_t host = 0;
  ASSERT_EQ(lan_to_host(RADIO_INTERFACE_STATION, ip("192.0.2.7"), &host), LAN_OK);
  EXPECT_EQ(air_ipv4_text(host), "192.0.2.7");
  radio_ssid ssid = make_ssid("Ravio800_AP");
  ASSERT_EQ(wifi_start_ap(&ssid, RADIO_SECURITY_OPEN, nullptr, 0, 6), 0);
  ASSERT_EQ(lan_to_host(RADIO_INTERFACE_CONFIG_AP, ip("10.20.30.40"), &host), LAN_OK);
  EXPECT_EQ(air_ipv4_text(host), "127.77.0.40");
  EXPECT_EQ(air_ipv4_text(lan_to_module(RADIO_INTERFACE_SOFTAP, ip("127.77.0.9"))), "10.20.30.9");
  EXPECT_EQ(air_ipv4_text(lan_to_module(RADIO_INTERFACE_SOFTAP, ip("127.0.0.1"))), "127.0.0.1");
}

TEST_F(RadioTest, PortsBelow1024MoveByTheOffset) {
  lan_set_port_offset(8000);
  EXPECT_EQ(lan_host_port(67), 8067);
  EXPECT_EQ(lan_host_port(80), 8080);
  // 1024 is the first port left alone; 80, below it, becomes 80 + 8000 = 8080.
  EXPECT_EQ(lan_host_port(1024), 1024);
  EXPECT_EQ(lan_host_port(0), 0) << "port 0 still lets the system choose";
  // The offset belongs to no object of this test, so it is put back by hand rather than left for
  // whatever runs next.
  lan_set_port_offset(0);
}

struct ping_case {
  const char* address;
  int expected;
};

TEST_F(RadioTest, PingIsAnsweredByTheAirsRules) {
  join_example_network();
  // Rules of the example: .1 and .2 reply, everything else of the network drops.
  const ping_case cases[] = {
      {"192.168.12.1", LAN_PING_REPLY}, {"192.168.12.2", LAN_PING_REPLY},    {"192.168.12.101", LAN_PING_REPLY},
      {"127.0.0.1", LAN_PING_REPLY},    {"192.168.12.77", LAN_PING_TIMEOUT}, {"192.168.13.5", LAN_PING_UNREACHABLE},
  };
  // The 30 ms limit is long enough for the replies and short enough to keep the dropped ping
  // quick. A dropped ping has to use up the whole limit, while an address outside the network is
  // told apart as unreachable.
  for (const ping_case& c : cases) {
    uint32_t elapsed = 999;
    EXPECT_EQ(lan_ping(RADIO_INTERFACE_STATION, ip(c.address), 30, &elapsed), c.expected) << c.address;
    if (c.expected == LAN_PING_TIMEOUT) {
      EXPECT_GE(elapsed, 30u) << c.address;
    }
  }
  uint32_t elapsed = 0;
  ASSERT_EQ(lan_ping(RADIO_INTERFACE_STATION, ip("192.168.12.2"), 1000, &elapsed), LAN_PING_REPLY);
  EXPECT_GE(elapsed, 5u) << "the rule's delay";
  // A reply slower than the time-out is a time-out.
  EXPECT_EQ(lan_ping(RADIO_INTERFACE_STATION, ip("192.168.12.2"), 2, &elapsed), LAN_PING_TIMEOUT);
}

TEST_F(RadioTest, PingDefaultsWithoutRules) {
  start_air(R"(
[radio]
join_ms = 0
[[ap]]
ssid = "Plain"
ping_default = "reply"
ping = [ { address = "192.168.12.9", answer = "drop" } ]
)");
  radio_ssid ssid = make_ssid("Plain");
  ASSERT_EQ(wifi_join(&ssid, RADIO_SECURITY_OPEN, nullptr, 0), 0);
  EXPECT_EQ(lan_ping(RADIO_INTERFACE_STATION, ip("192.168.12.1"), 20, nullptr), LAN_PING_REPLY) << "the gateway";
  EXPECT_EQ(lan_ping(RADIO_INTERFACE_STATION, ip("192.168.12.50"), 20, nullptr), LAN_PING_REPLY);
  EXPECT_EQ(lan_ping(RADIO_INTERFACE_STATION, ip("192.168.12.9"), 20, nullptr), LAN_PING_TIMEOUT);
}

}  // namespace
