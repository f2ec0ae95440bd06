// The network layer over the simulated radio: bringing the station and the
// soft AP up and down, DHCP from the air's lease, the resolver list, the link
// hand-over on loss and return, and the LAN map as sockets see it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

#include "firmware/wifi/wifi_link.h"
#include "platform/lan/dhcp_server.h"
#include "platform/lan/lan_map.h"
#include "platform/net/hostnet_socket.h"
#include "tests/firmware/wifi/wifi_test_support.h"

namespace {
using namespace wifi_test;

// The registered callbacks take no argument, so they count in globals, which SetUp sets back to 0
// for each test. They are atomic because the tests poll them while the link changes elsewhere.
std::atomic<int> link_ups{0};
std::atomic<int> link_downs{0};
void CountLinkUp() { link_ups.fetch_add(1); }
void CountLinkDown() { link_downs.fetch_add(1); }

// Builds the air's text with one access point and a soft AP, both on the same module network and
// the same loopback prefix. The extra fields have to stand before "[softap]", since a field
// belongs to the section header above it.
std::string Air(const std::string& prefix, const std::string& extra_ap_fields = "",
                const std::string& lease = R"(lease = { address = "192.168.12.101", netmask = "255.255.255.0", )"
                                           R"(gateway = "192.168.12.1", dns = ["192.168.12.1"] })") {
  return R"(
[radio]
join_ms = 2
handshake_ms = 2

[[ap]]
ssid = "LayerNet"
bssid = "02:A1:00:00:00:01"
channel = 6
security = "WPA2AES"
passphrase = "layer-pass"
network = "192.168.12.0/24"
loopback = ")" +
         prefix + R"(.0/24"
)" + lease +
         "\n" + extra_ap_fields + R"(

[softap]
network = "192.168.12.0/24"
loopback = ")" +
         prefix + R"(.0/24"
pool_start = "192.168.12.100"
)";
}

class NetworkLayer : public NetworkFixture {
 protected:
  void SetUp() override {
    NetworkFixture::SetUp();
    prefix_ = PrivateLoopbackPrefix();
    link_ups = 0;
    link_downs = 0;
  }
  // An ASSERT in a helper ends only the helper. Callers therefore wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void JoinWithDhcp() {
    StoreAp(0, "LayerNet", RADIO_SECURITY_WPA2_AES, "layer-pass");
    ASSERT_EQ(wiced_network_up(NET_INTERFACE_STATION, NET_CONFIG_DHCP_CLIENT, nullptr), 0);
  }
  // The soft AP "LayerA" on a channel; the SSID field holds one byte more
  // than its length says.
  static void StoreSoftAp(uint8_t channel) {
    // Reads the whole section and writes it back with only the soft AP replaced, so the stored
    // access points are kept.
    wifi_config_section section;
    ASSERT_EQ(dct_read_wifi_config_section(&section), 0);
    section.soft_ap = wifi_own_ap{};
    section.soft_ap.ssid_length = 6;
    std::memcpy(section.soft_ap.ssid, "LayerAP", 7);
    section.soft_ap.security = RADIO_SECURITY_WPA2_AES;
    section.soft_ap.channel = channel;
    // The key is exactly 10 characters and is stored without a terminator, so this length and the
    // copy below must change together.
    section.soft_ap.key_length = 10;
    std::memcpy(section.soft_ap.key, "softap-key", 10);
    ASSERT_EQ(wiced_dct_write_wifi_config_section(&section, sizeof section), 0);
  }
  // The order is address, gateway, netmask. The soft AP is its own gateway, so the first two are
  // the same.
  const net_ip_settings kSoftApSettings{NetAddressIpv4(Ipv4("192.168.12.1")), NetAddressIpv4(Ipv4("192.168.12.1")),
                                        NetAddressIpv4(Ipv4("255.255.255.0"))};
  std::vector<uint32_t> DnsServers() {
    uint32_t list[DNS_SERVER_MAX];
    size_t count = dns_server_list(list);
    return {list, list + count};
  }
  std::string prefix_;
};

// Nothing calls StoreAp here, so the station has no network to join even though the air contains
// one.
TEST_F(NetworkLayer, StationWithoutStoredAccessPointStaysDown) {
  ASSERT_NO_FATAL_FAILURE(StartAir(Air(prefix_)));
  EXPECT_EQ(wiced_network_up(NET_INTERFACE_STATION, NET_CONFIG_DHCP_CLIENT, nullptr), -1);
  EXPECT_FALSE(wiced_network_is_up(NET_INTERFACE_STATION));
  EXPECT_EQ(net_interface_ipv4_address(NET_INTERFACE_STATION), 0u);
  // Taking down what never came up changes nothing.
  EXPECT_EQ(net_down(NET_INTERFACE_STATION), 0);
  EXPECT_EQ(net_down(NET_INTERFACE_SOFTAP), 0);
}

TEST_F(NetworkLayer, DhcpLeaseGivesAddressesAndResolverOnce) {
  ASSERT_NO_FATAL_FAILURE(StartAir(Air(prefix_)));
  // The flag is global and may still be set from before. Clearing it proves that this join sets
  // it.
  link_up_flag.store(0);
  ASSERT_NO_FATAL_FAILURE(JoinWithDhcp());
  EXPECT_TRUE(wiced_network_is_up(NET_INTERFACE_STATION));
  EXPECT_EQ(net_interface_ipv4_address(NET_INTERFACE_STATION), Ipv4("192.168.12.101"));
  EXPECT_EQ(net_interface_gateway(NET_INTERFACE_STATION), Ipv4("192.168.12.1"));
  EXPECT_EQ(net_interface_netmask(NET_INTERFACE_STATION), Ipv4("255.255.255.0"));
  EXPECT_EQ(lan_interface_address(NET_INTERFACE_STATION), Ipv4("192.168.12.101"));
  // The resolver from the lease comes first and the public server after it.
  EXPECT_EQ(DnsServers(), (std::vector<uint32_t>{Ipv4("192.168.12.1"), NET_PUBLIC_DNS_SERVER}));
  EXPECT_EQ(link_up_flag.load(), 1) << "the link-up callback runs after the IP start";

  // Up again: nothing new, no second link-up.
  link_up_flag.store(0);
  // A second call succeeds without doing the work again: the cleared flag stays 0 and the resolver
  // list is not doubled.
  EXPECT_EQ(wiced_network_up(NET_INTERFACE_STATION, NET_CONFIG_DHCP_CLIENT, nullptr), 0);
  EXPECT_EQ(link_up_flag.load(), 0);
  EXPECT_EQ(DnsServers().size(), 2u);

  // Going down has to undo all that the join set up: the radio link, the address in both the
  // interface and the LAN map, and the whole resolver list, including the public server.
  EXPECT_EQ(net_down(NET_INTERFACE_STATION), 0);
  EXPECT_FALSE(wiced_network_is_up(NET_INTERFACE_STATION));
  EXPECT_NE(wifi_link_ready(NET_INTERFACE_STATION), 0);
  EXPECT_EQ(net_interface_ipv4_address(NET_INTERFACE_STATION), 0u);
  EXPECT_EQ(lan_interface_address(NET_INTERFACE_STATION), 0u);
  EXPECT_TRUE(DnsServers().empty());
}

TEST_F(NetworkLayer, LeaseWithoutDnsLeavesOnlyThePublicServer) {
  ASSERT_NO_FATAL_FAILURE(StartAir(
      Air(prefix_, "",
          R"(lease = { address = "192.168.12.101", netmask = "255.255.255.0", gateway = "192.168.12.1", dns = [] })")));
  ASSERT_NO_FATAL_FAILURE(JoinWithDhcp());
  EXPECT_EQ(DnsServers(), (std::vector<uint32_t>{NET_PUBLIC_DNS_SERVER}));
}

TEST_F(NetworkLayer, StaticAddressIsTheInterfaceAddress) {
  // The access point offers no DHCP, so the address can only come from the settings passed in.
  ASSERT_NO_FATAL_FAILURE(StartAir(Air(prefix_, "dhcp = false")));
  StoreAp(0, "LayerNet", RADIO_SECURITY_WPA2_AES, "layer-pass");
  const net_ip_settings settings{NetAddressIpv4(Ipv4("192.168.12.50")), NetAddressIpv4(Ipv4("192.168.12.1")),
                                 NetAddressIpv4(Ipv4("255.255.255.0"))};
  ASSERT_EQ(wiced_network_up(NET_INTERFACE_STATION, NET_CONFIG_STATIC, &settings), 0);
  EXPECT_EQ(net_interface_ipv4_address(NET_INTERFACE_STATION), Ipv4("192.168.12.50"));
  EXPECT_EQ(lan_interface_address(NET_INTERFACE_STATION), Ipv4("192.168.12.50"));
}

TEST_F(NetworkLayer, SoftApRunsTheDhcpServerAndStopsWithTheInterface) {
  ASSERT_NO_FATAL_FAILURE(StartAir(Air(prefix_)));
  ASSERT_NO_FATAL_FAILURE(StoreSoftAp(6));
  ASSERT_EQ(wiced_network_up(NET_INTERFACE_SOFTAP, NET_CONFIG_DHCP_SERVER, &kSoftApSettings), 0);
  EXPECT_EQ(wifi_link_ready(NET_INTERFACE_SOFTAP), 0);
  EXPECT_TRUE(dhcp_server_running());
  // An SSID has at most 32 bytes, and one more is needed for the terminator.
  char ssid[33];
  net_softap_ssid(ssid);
  EXPECT_STREQ(ssid, "LayerA");
  EXPECT_EQ(net_interface_ipv4_address(NET_INTERFACE_SOFTAP), Ipv4("192.168.12.1"));

  EXPECT_EQ(net_down(NET_INTERFACE_SOFTAP), 0);
  EXPECT_NE(wifi_link_ready(NET_INTERFACE_SOFTAP), 0);
  EXPECT_FALSE(dhcp_server_running());
}

TEST_F(NetworkLayer, SoftApRefusedByTheRadioLeavesNothingUp) {
  ASSERT_NO_FATAL_FAILURE(StartAir(Air(prefix_)));
  ASSERT_NO_FATAL_FAILURE(StoreSoftAp(14));  // outside Japan
  // The DHCP server was asked for in the same call, so the refusal must leave neither the
  // interface nor the server running.
  EXPECT_NE(wiced_network_up(NET_INTERFACE_SOFTAP, NET_CONFIG_DHCP_SERVER, &kSoftApSettings), 0);
  EXPECT_FALSE(wiced_network_is_up(NET_INTERFACE_SOFTAP));
  EXPECT_FALSE(dhcp_server_running());
}

TEST_F(NetworkLayer, LinkCallbackSlotsRunOutAfterFive) {
  ASSERT_NO_FATAL_FAILURE(StartAir(Air(prefix_)));
  // Clears whatever was registered before, so that the count to five starts from nothing.
  ASSERT_EQ(net_init(), 0);  // empty lists
  for (int i = 0; i < 5; ++i) EXPECT_EQ(net_register_link_callback(CountLinkUp, nullptr), 0) << i;
  EXPECT_EQ(net_register_link_callback(CountLinkUp, nullptr), -1);
  // The link-down list still has room of its own.
  EXPECT_EQ(net_register_link_callback(nullptr, CountLinkDown), 0);
  // The link-down list has used only one of its places, so the full link-up list alone makes the
  // call fail. Registering both needs room in both.
  EXPECT_EQ(net_register_link_callback(CountLinkUp, CountLinkDown), -1);
}

TEST_F(NetworkLayer, LostLinkRunsTheDownCallbacksAndItsReturnTheUpCallbacks) {
  ASSERT_NO_FATAL_FAILURE(StartAir(Air(prefix_)));
  ASSERT_EQ(net_init(), 0);
  ASSERT_EQ(net_register_link_callback(CountLinkUp, CountLinkDown), 0);
  ASSERT_NO_FATAL_FAILURE(JoinWithDhcp());
  // The link must be seen as up first, so that the event below is a loss and not part of the join.
  ASSERT_TRUE(WaitUntil([] { return wlan_link_up.load() == 1; }));

  air_event down{0, "ap-down", "LayerNet"};
  std::string reply;
  ASSERT_EQ(radio_apply_event(down, &reply), 0) << reply;
  ASSERT_TRUE(WaitUntil([] { return link_downs.load() == 1; }));
  EXPECT_EQ(wlan_link_up.load(), 0);
  EXPECT_FALSE(network_link_flag());
  EXPECT_TRUE(wiced_network_is_up(NET_INTERFACE_STATION)) << "IP stays up while the link is lost";
  // The callback was registered before the join and still has not run, so the join itself is not
  // counted. Only the link's return below brings the count to 1.
  EXPECT_EQ(link_ups.load(), 0);

  air_event up{0, "ap-up", "LayerNet"};
  ASSERT_EQ(radio_apply_event(up, &reply), 0) << reply;
  // WPA2: usable only once the key handshake has completed.
  ASSERT_TRUE(WaitUntil([] { return link_ups.load() == 1; }));
  EXPECT_EQ(link_downs.load(), 1);
  EXPECT_TRUE(network_link_flag());
  // The address is the same as before the loss, and the test makes no new call to bring the
  // network up.
  EXPECT_EQ(net_interface_ipv4_address(NET_INTERFACE_STATION), Ipv4("192.168.12.101"));
}

TEST_F(NetworkLayer, LeaveDuringALostLinkKeepsTheLinkFromComingBack) {
  ASSERT_NO_FATAL_FAILURE(StartAir(Air(prefix_)));
  ASSERT_EQ(net_init(), 0);
  ASSERT_EQ(net_register_link_callback(CountLinkUp, CountLinkDown), 0);
  ASSERT_NO_FATAL_FAILURE(JoinWithDhcp());
  std::string reply;
  ASSERT_EQ(radio_apply_event({0, "ap-down", "LayerNet"}, &reply), 0) << reply;
  ASSERT_TRUE(WaitUntil([] { return link_downs.load() == 1; }));

  // Taken down while the link is lost, the station must also give up its wish to return. Otherwise
  // the access point's return would bring the link back to an interface that is down.
  EXPECT_EQ(net_down(NET_INTERFACE_STATION), 0);
  ASSERT_EQ(radio_apply_event({0, "ap-up", "LayerNet"}, &reply), 0) << reply;
  EXPECT_EQ(reply.find("returns"), std::string::npos) << reply;
  EXPECT_NE(wifi_link_ready(NET_INTERFACE_STATION), 0);
  EXPECT_EQ(link_ups.load(), 0);
}

// A peer playing 192.168.12.2 binds the loopback twin; the module's sockets
// reach it by the module address, and nothing outside the maps is reached.
TEST_F(NetworkLayer, StationSocketsReachPeersThroughTheLanMapOnly) {
  ASSERT_NO_FATAL_FAILURE(StartAir(Air(prefix_)));
  ASSERT_NO_FATAL_FAILURE(JoinWithDhcp());

  int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(peer, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ASSERT_EQ(inet_pton(AF_INET, (prefix_ + ".2").c_str(), &address.sin_addr), 1);
  ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << strerror(errno);
  ASSERT_EQ(listen(peer, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(peer, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const uint16_t port = ntohs(address.sin_port);

  const hostnet_socket_ref module = hostnet_socket_create(NET_INTERFACE_STATION, hostnet_socket_kind::tcp);
  ASSERT_TRUE(module);
  ASSERT_EQ(hostnet_socket_bind(module.get(), 0), HOSTNET_OK);
  // This returns before accept is called, because the listening socket's queue already completes
  // the connection. That is why one thread can play both sides.
  ASSERT_EQ(hostnet_socket_connect(module.get(), Ipv4("192.168.12.2"), port, 2000), HOSTNET_OK);
  sockaddr_in client{};
  length = sizeof client;
  int accepted = accept(peer, reinterpret_cast<sockaddr*>(&client), &length);
  ASSERT_GE(accepted, 0);
  // The module speaks from its own address's twin.
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &client.sin_addr, text, sizeof text);
  EXPECT_EQ(std::string(text), prefix_ + ".101");
  close(accepted);

  const hostnet_socket_ref outside = hostnet_socket_create(NET_INTERFACE_STATION, hostnet_socket_kind::tcp);
  ASSERT_TRUE(outside);
  EXPECT_EQ(hostnet_socket_connect(outside.get(), Ipv4("192.168.13.5"), port, 2000), HOSTNET_UNREACHABLE);
  close(peer);
}

}  // namespace
