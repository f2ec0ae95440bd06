// The soft AP's DHCP server, driven by DHCP messages written here byte by
// byte and sent from a client bound in the soft-AP network's loopback twin.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "platform/lan/dhcp_server.h"
#include "platform/lan/lan_map.h"
#include "tests/platform/radio/radio_test_support.h"

namespace {

struct dhcp_reply {
  uint8_t op = 0;
  uint32_t xid = 0;
  uint32_t yiaddr = 0;
  std::map<uint8_t, std::vector<uint8_t>> options;
  uint32_t option_u32(uint8_t code) const {
    auto it = options.find(code);
    if (it == options.end() || it->second.size() != 4) return 0;
    const std::vector<uint8_t>& v = it->second;
    return (uint32_t(v[0]) << 24) | (uint32_t(v[1]) << 16) | (uint32_t(v[2]) << 8) | v[3];
  }
  uint8_t type() const {
    auto it = options.find(53);
    return it == options.end() ? 0 : it->second.at(0);
  }
};

void put_u32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out[at] = uint8_t(value >> 24);
  out[at + 1] = uint8_t(value >> 16);
  out[at + 2] = uint8_t(value >> 8);
  out[at + 3] = uint8_t(value);
}

// A client message: the fixed part, the cookie, then the options.
std::vector<uint8_t> dhcp_message(uint8_t type, uint32_t xid, uint8_t mac_last, uint32_t requested = 0,
                                  uint32_t server_id = 0, uint32_t ciaddr = 0) {
  std::vector<uint8_t> m(240, 0);
  m[0] = 1;  // BOOTREQUEST
  m[1] = 1;  // Ethernet
  m[2] = 6;
  put_u32(m, 4, xid);
  m[10] = 0x80;  // broadcast flag, as a client without an address sets it
  put_u32(m, 12, ciaddr);
  const uint8_t mac[6] = {0x02, 0xC0, 0xFF, 0xEE, 0x00, mac_last};
  std::copy(mac, mac + 6, m.begin() + 28);
  put_u32(m, 236, 0x63825363u);
  m.insert(m.end(), {53, 1, type});
  if (requested) {
    m.insert(m.end(), {50, 4, 0, 0, 0, 0});
    put_u32(m, m.size() - 4, requested);
  }
  if (server_id) {
    m.insert(m.end(), {54, 4, 0, 0, 0, 0});
    put_u32(m, m.size() - 4, server_id);
  }
  m.push_back(255);
  return m;
}

uint32_t ip(const char* text) {
  uint32_t address = 0;
  air_parse_ipv4(text, &address);
  return address;
}

class DhcpServerTest : public RadioTest {
 protected:
  void SetUp() override {
    // A loopback subnet of this process alone, so parallel runs never meet.
    unsigned pid = static_cast<unsigned>(getpid());
    loopback_ = "127." + std::to_string(120 + pid % 100) + "." + std::to_string((pid / 100) % 250) + ".0";
    start_air("[softap]\nnetwork = \"192.168.12.0/24\"\nloopback = \"" + loopback_ +
              "/24\"\npool_start = \"192.168.12.100\"\npool_size = 3\nlease_time_s = 3600\n");
    radio_ssid ssid = make_ssid("Ravio800_AP");
    ASSERT_EQ(wifi_start_ap(&ssid, RADIO_SECURITY_OPEN, nullptr, 0, 6), 0);
    lan_set_interface_address(RADIO_INTERFACE_SOFTAP, ip("192.168.12.1"));
    lan_set_port_offset(8000);
    ASSERT_EQ(dhcpd_start(&record_, RADIO_INTERFACE_SOFTAP), 0);

    client_ = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(client_, 0);
    uint32_t client_host = 0;
    ASSERT_EQ(lan_to_host(RADIO_INTERFACE_SOFTAP, ip("192.168.12.250"), &client_host), LAN_OK);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(client_host);
    ASSERT_EQ(bind(client_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    uint32_t server_host = 0;
    ASSERT_EQ(lan_to_host(RADIO_INTERFACE_SOFTAP, ip("192.168.12.1"), &server_host), LAN_OK);
    server_.sin_family = AF_INET;
    server_.sin_addr.s_addr = htonl(server_host);
    server_.sin_port = htons(dhcp_server_port());
  }
  void TearDown() override {
    if (restarted_) {
      dhcp_server_stop();
    } else {
      EXPECT_EQ(dhcpd_stop(&record_), 0);
    }
    lan_set_port_offset(0);
    if (client_ >= 0) close(client_);
    RadioTest::TearDown();
  }
  void send(const std::vector<uint8_t>& message) {
    ASSERT_EQ(sendto(client_, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&server_), sizeof server_),
              static_cast<ssize_t>(message.size()));
  }
  // The next reply, or op 0 when none came within the deadline.
  dhcp_reply receive(int timeout_ms = 3000) {
    dhcp_reply reply;
    pollfd fd{client_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) != 1) return reply;
    uint8_t buffer[1500];
    ssize_t n = recv(client_, buffer, sizeof buffer, 0);
    if (n < 240) return reply;
    reply.op = buffer[0];
    reply.xid = (uint32_t(buffer[4]) << 24) | (uint32_t(buffer[5]) << 16) | (uint32_t(buffer[6]) << 8) | buffer[7];
    reply.yiaddr =
        (uint32_t(buffer[16]) << 24) | (uint32_t(buffer[17]) << 16) | (uint32_t(buffer[18]) << 8) | buffer[19];
    for (size_t pos = 240; pos + 1 < static_cast<size_t>(n) && buffer[pos] != 255;) {
      uint8_t code = buffer[pos], length = buffer[pos + 1];
      if (code == 0) {
        ++pos;
        continue;
      }
      reply.options[code] = std::vector<uint8_t>(buffer + pos + 2, buffer + pos + 2 + length);
      pos += 2 + length;
    }
    return reply;
  }
  dhcp_reply exchange(const std::vector<uint8_t>& message) {
    send(message);
    return receive();
  }
  // The same server again, with the offer hold and lease time of a test.
  void restart(uint32_t offer_hold_ms, uint32_t lease_time_s) {
    dhcp_server_config config;
    config.interface = RADIO_INTERFACE_SOFTAP;
    config.server_address = ip("192.168.12.1");
    config.netmask = ip("255.255.255.0");
    config.pool_start = ip("192.168.12.100");
    config.pool_size = 3;
    config.lease_time_s = lease_time_s;
    config.offer_hold_ms = offer_hold_ms;
    std::string error;
    ASSERT_EQ(dhcp_server_start(config, &error), 0) << error;
    restarted_ = true;
    ASSERT_EQ(dhcp_server_port(), ntohs(server_.sin_port));
  }
  // Replies up to and including the one with xid; false when it did not come.
  bool drain_until(uint32_t xid, std::vector<dhcp_reply>* before = nullptr) {
    for (;;) {
      dhcp_reply reply = receive();
      if (reply.op == 0) return false;
      if (reply.xid == xid) return true;
      if (before != nullptr) before->push_back(reply);
    }
  }
  // Discovers from the client until one is answered by an offer, within the
  // deadline; the offer, or op 0.
  dhcp_reply offer_within(uint8_t client, uint32_t first_xid, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (uint32_t xid = first_xid; std::chrono::steady_clock::now() < end; ++xid) {
      send(dhcp_message(1, xid, client));
      dhcp_reply reply = receive(200);
      while (reply.op != 0 && reply.xid != xid) reply = receive(200);  // late answers to earlier tries
      if (reply.op != 0 && reply.type() == 2) return reply;
    }
    return {};
  }

  std::string loopback_;
  bool restarted_ = false;
  int record_ = 0;
  int client_ = -1;
  sockaddr_in server_{};
};

TEST_F(DhcpServerTest, DiscoverThenRequestBindsAnAddressOfThePool) {
  dhcp_reply offer = exchange(dhcp_message(1, 0x1234, 1));
  ASSERT_EQ(offer.op, 2);
  EXPECT_EQ(offer.xid, 0x1234u);
  EXPECT_EQ(offer.type(), 2);
  EXPECT_EQ(air_ipv4_text(offer.yiaddr), "192.168.12.100");
  EXPECT_EQ(air_ipv4_text(offer.option_u32(54)), "192.168.12.1");
  EXPECT_EQ(air_ipv4_text(offer.option_u32(1)), "255.255.255.0");
  EXPECT_EQ(air_ipv4_text(offer.option_u32(3)), "192.168.12.1");
  EXPECT_EQ(air_ipv4_text(offer.option_u32(6)), "192.168.12.1");
  EXPECT_EQ(offer.option_u32(51), 3600u);

  dhcp_reply ack = exchange(dhcp_message(3, 0x1235, 1, offer.yiaddr, ip("192.168.12.1")));
  EXPECT_EQ(ack.type(), 5);
  EXPECT_EQ(ack.yiaddr, offer.yiaddr);
  EXPECT_EQ(dhcp_server_leases_text(), "192.168.12.100=02:C0:FF:EE:00:01");

  // The same client asking again keeps its address; another gets the next.
  EXPECT_EQ(air_ipv4_text(exchange(dhcp_message(1, 0x2000, 1)).yiaddr), "192.168.12.100");
  dhcp_reply second = exchange(dhcp_message(1, 0x2001, 2));
  EXPECT_EQ(air_ipv4_text(second.yiaddr), "192.168.12.101");
  // An address held by someone else is refused.
  dhcp_reply nak = exchange(dhcp_message(3, 0x2002, 2, ip("192.168.12.100"), ip("192.168.12.1")));
  EXPECT_EQ(nak.type(), 6);
  EXPECT_EQ(nak.yiaddr, 0u);
  // Outside the pool too.
  EXPECT_EQ(exchange(dhcp_message(3, 0x2003, 2, ip("192.168.12.7"), ip("192.168.12.1"))).type(), 6);

  // A release frees it.
  send(dhcp_message(7, 0x2004, 1, 0, ip("192.168.12.1"), ip("192.168.12.100")));
  EXPECT_TRUE(wait_until([] { return dhcp_server_leases_text().empty(); }));
}

TEST_F(DhcpServerTest, MalformedMessagesAreIgnoredAndTheServerGoesOn) {
  std::vector<uint8_t> truncated = dhcp_message(1, 0x3000, 3);
  truncated.resize(100);
  send(truncated);
  std::vector<uint8_t> bad_cookie = dhcp_message(1, 0x3001, 3);
  bad_cookie[236] = 0;
  send(bad_cookie);
  std::vector<uint8_t> overlong_option = dhcp_message(1, 0x3002, 3);
  overlong_option.pop_back();                                     // no end option
  overlong_option.insert(overlong_option.end(), {12, 200, 'x'});  // host name claiming 200 bytes
  send(overlong_option);
  std::vector<uint8_t> reply_op = dhcp_message(1, 0x3003, 3);
  reply_op[0] = 2;
  send(reply_op);
  // Only this one is answered, and it is the first answer to come.
  dhcp_reply offer = exchange(dhcp_message(1, 0x3004, 3));
  EXPECT_EQ(offer.xid, 0x3004u);
  EXPECT_EQ(offer.type(), 2);
}

TEST_F(DhcpServerTest, PoolRunsOutAndARequestForAnotherServerDropsTheOffer) {
  for (uint8_t client = 1; client <= 3; ++client) {
    dhcp_reply offer = exchange(dhcp_message(1, 0x4000 + client, client));
    ASSERT_EQ(offer.type(), 2);
    ASSERT_EQ(exchange(dhcp_message(3, 0x4100 + client, client, offer.yiaddr, ip("192.168.12.1"))).type(), 5);
  }
  // Full: a fourth client's discover goes unanswered, so the next answer
  // the client sees is the INFORM's.
  send(dhcp_message(1, 0x4004, 4));
  dhcp_reply inform = exchange(dhcp_message(8, 0x4005, 1, 0, 0, ip("192.168.12.100")));
  EXPECT_EQ(inform.xid, 0x4005u);
  EXPECT_EQ(inform.type(), 5);
  EXPECT_EQ(inform.options.count(51), 0u) << "no lease time for an INFORM";

  // Client 3 takes another server's offer: its pending offer goes, its
  // binding stays.
  send(dhcp_message(3, 0x4006, 3, ip("192.168.12.102"), ip("192.168.12.254")));
  EXPECT_EQ(exchange(dhcp_message(1, 0x4007, 3)).xid, 0x4007u);
  EXPECT_NE(dhcp_server_leases_text().find("192.168.12.102=02:C0:FF:EE:00:03"), std::string::npos);
}

// A client that finds its address in use by another host declines it: the
// address is nobody's for a while, so the client's next DISCOVER, or
// another client's asking for it, is offered another address and the
// client does not loop on the conflict.
TEST_F(DhcpServerTest, ADeclinedAddressIsNotOfferedAgain) {
  dhcp_reply offer = exchange(dhcp_message(1, 0xA000, 1));
  ASSERT_EQ(air_ipv4_text(offer.yiaddr), "192.168.12.100");
  ASSERT_EQ(exchange(dhcp_message(3, 0xA001, 1, offer.yiaddr, ip("192.168.12.1"))).type(), 5);
  send(dhcp_message(4, 0xA002, 1, offer.yiaddr, ip("192.168.12.1")));
  EXPECT_TRUE(wait_until([] { return dhcp_server_leases_text().empty(); }));

  dhcp_reply again = exchange(dhcp_message(1, 0xA003, 1));
  EXPECT_EQ(again.type(), 2);
  EXPECT_EQ(air_ipv4_text(again.yiaddr), "192.168.12.101");
  EXPECT_EQ(air_ipv4_text(exchange(dhcp_message(1, 0xA004, 2, offer.yiaddr)).yiaddr), "192.168.12.102");
  EXPECT_EQ(exchange(dhcp_message(3, 0xA005, 2, offer.yiaddr, ip("192.168.12.1"))).type(), 6);
  // The client binds the new address as usual.
  EXPECT_EQ(exchange(dhcp_message(3, 0xA006, 1, again.yiaddr, ip("192.168.12.1"))).type(), 5);
  EXPECT_EQ(dhcp_server_leases_text(), "192.168.12.101=02:C0:FF:EE:00:01");
}

// A flood of DISCOVERs from clients that never ask for their offer takes
// the pool only for the offer hold: then a real station gets an address.
TEST_F(DhcpServerTest, OffersNotTakenExpireSoAFloodLeavesNoLastingShortage) {
  constexpr uint32_t kOfferHoldMs = 1500;
  restart(kOfferHoldMs, 3600);
  const auto flood_start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < 1000; ++i) {
    std::vector<uint8_t> discover = dhcp_message(1, 0x50000 + i, 0);
    discover[32] = uint8_t(0x40 | (i >> 8));  // a MAC of its own for each
    discover[33] = uint8_t(i);
    send(discover);
    // In rounds the server's socket can hold: an INFORM answered shows the
    // round was read.
    if (i % 100 == 99) {
      send(dhcp_message(8, 0x5F000 + i, 9, 0, 0, ip("192.168.12.100")));
      ASSERT_TRUE(drain_until(0x5F000 + i));
    }
  }
  // The station (client 9) asks at once: the flood holds the whole pool.
  send(dhcp_message(1, 0x6000, 9));
  send(dhcp_message(8, 0x6001, 9, 0, 0, ip("192.168.12.100")));
  std::vector<dhcp_reply> replies;
  ASSERT_TRUE(drain_until(0x6001, &replies));
  if (std::chrono::steady_clock::now() - flood_start < std::chrono::milliseconds(kOfferHoldMs)) {
    for (const dhcp_reply& reply : replies) EXPECT_NE(reply.xid, 0x6000u) << "the pool was not taken";
  }
  // Once the offers have lapsed, the station is offered an address and binds it.
  dhcp_reply offer = offer_within(9, 0x7000, std::chrono::seconds(20));
  ASSERT_EQ(offer.type(), 2) << "the pool never came back";
  EXPECT_EQ(exchange(dhcp_message(3, 0x7F00, 9, offer.yiaddr, ip("192.168.12.1"))).type(), 5);
  EXPECT_EQ(dhcp_server_leases_text(), air_ipv4_text(offer.yiaddr) + "=02:C0:FF:EE:00:09");
}

// A bound lease that is not renewed within its lease time frees its address.
TEST_F(DhcpServerTest, LeasesNotRenewedExpire) {
  restart(10000, 1);
  for (uint8_t client = 1; client <= 3; ++client) {
    dhcp_reply offer = exchange(dhcp_message(1, 0x8000 + client, client));
    ASSERT_EQ(offer.type(), 2);
    ASSERT_EQ(exchange(dhcp_message(3, 0x8100 + client, client, offer.yiaddr, ip("192.168.12.1"))).type(), 5);
  }
  dhcp_reply offer = offer_within(4, 0x9000, std::chrono::seconds(20));
  ASSERT_EQ(offer.type(), 2) << "the unrenewed leases were never freed";
  EXPECT_EQ(exchange(dhcp_message(3, 0x9F00, 4, offer.yiaddr, ip("192.168.12.1"))).type(), 5);
  EXPECT_NE(dhcp_server_leases_text().find("=02:C0:FF:EE:00:04"), std::string::npos);
}

}  // namespace
