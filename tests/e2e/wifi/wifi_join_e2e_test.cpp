// Joining, leaving and losing the link end to end: the module on its pty,
// the air from a fixture, link changes driven through the control socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/firmware/wifi/air_test_helpers.h"
#include "tests/harness/module_harness.h"
#include "tests/harness/module_test.h"

namespace {
using wifi_test::PrivateLoopbackPrefix;
using wifi_test::PskHex;

// One WPA2 network with a DHCP lease; ap_extra adds fields to its table.
std::string Wpa2Air(const std::string& prefix, const std::string& ap_extra = "") {
  // ap_extra lands right after the lease line, inside JoinNet's [[ap]] table: "dhcp = false"
  // becomes a field of that network, while text that starts with its own [[ap]] header adds
  // further networks. It has to stay ahead of [softap], or plain fields would end up in that
  // table.
  return R"(
[radio]
join_ms = 5
handshake_ms = 5

[[ap]]
ssid = "JoinNet"
bssid = "02:A1:00:00:00:01"
channel = 6
security = "WPA2AES"
passphrase = "join-pass-1"
network = "192.168.12.0/24"
loopback = ")" +
         prefix + R"(.0/24"
lease = { address = "192.168.12.101", netmask = "255.255.255.0", gateway = "192.168.12.1", dns = ["192.168.12.1"] }
)" + ap_extra +
         R"(

[softap]
network = "192.168.12.0/24"
loopback = ")" +
         prefix + R"(.0/24"
pool_start = "192.168.12.100"
)";
}

// Stops before the final [OK], which callers append as kOk. Address and gateway come from the
// lease in Wpa2Air, so the two must change together.
constexpr char kJoined[] =
    "Joining : JoinNet\r\n"
    "Successfully joined : JoinNet\r\n"
    "\r\n[Link-Up Event]\r\n"
    "  IP Addr    : 192.168.12.101\r\n"
    "  Gateway    : 192.168.12.1\r\n";

class WifiJoin : public ModuleTest {
 protected:
  explicit WifiJoin(const std::string& ap_extra = "", const std::string& prefix = PrivateLoopbackPrefix(),
                    std::vector<std::string> args = {})
      : WifiJoin(WholeAir{Wpa2Air(prefix, ap_extra)}, prefix, std::move(args)) {}
  // An empty text: the built-in air.
  struct WholeAir {
    std::string text;
  };
  // The WholeAir wrapper keeps this overload apart from the one above, whose parameters would
  // otherwise have the same types. prefix is only stored here, not applied to the text, so a test
  // that uses prefix_ needs an air built with the same value.
  WifiJoin(WholeAir air, const std::string& prefix, std::vector<std::string> args)
      : ModuleTest({.extra_args = std::move(args), .air = std::move(air.text), .control = true}), prefix_(prefix) {}

  ::testing::AssertionResult SetStation(const std::string& key) {
    auto set = Command("AT+WSET=0,JoinNet", kOk);
    if (!set) return set;
    return Command("AT+WSEC=0,WPA2," + key, kOk);
  }

  // Three octets without a closing dot; tests append the host part, as in prefix_ + ".50".
  std::string prefix_;
};

TEST_F(WifiJoin, JoinPrintsProgressLinkUpAddressesThenOk) {
  ASSERT_TRUE(SetStation("join-pass-1"));
  ASSERT_TRUE(Command("AT+WJOIN", std::string(kJoined) + kOk));
  EXPECT_TRUE(module_.wait_control("radio state", "station=up"));
  ASSERT_TRUE(Command("AT+WJOIN", "Already Associated : Station Mode\r\n[OK]\r\n"));
  EXPECT_TRUE(module_.expect_nothing_more());
}

TEST_F(WifiJoin, WrongPassphraseFailsEveryPass) {
  ASSERT_TRUE(SetStation("join-pass-2"));
  std::string attempts;
  // One AT+WJOIN makes three passes on its own, each with its pair of lines, and gives the error
  // only after the third.
  for (int pass = 0; pass < 3; ++pass) attempts += "Joining : JoinNet\r\nFailed to join: JoinNet\r\n";
  ASSERT_TRUE(Command("AT+WJOIN", attempts + kError));
  EXPECT_TRUE(module_.wait_control("radio state", "station=down"));
  EXPECT_TRUE(module_.expect_nothing_more());
}

// The stored key holds the PSK's 64 characters (given as 128 hex digits).
TEST_F(WifiJoin, PskOfTheRightPassphraseJoins) {
  // Two rounds of hex: PskHex gives the key as text, and HexText spells each of its characters as
  // two digits, so a '5' (0x35) is sent as "35". WPA2 derives the key from passphrase and SSID
  // together, so both arguments must match the air.
  const std::string psk = PskHex("join-pass-1", "JoinNet");
  ASSERT_TRUE(SetStation(wifi_test::HexText(psk.data(), psk.size())));
  ASSERT_TRUE(Command("AT+WJOIN", std::string(kJoined) + kOk));
}

TEST_F(WifiJoin, LostLinkIsReportedOnceAndComesBack) {
  ASSERT_TRUE(SetStation("join-pass-1"));
  ASSERT_TRUE(Command("AT+WJOIN", std::string(kJoined) + kOk));
  std::string reply;
  ASSERT_TRUE(module_.control_ok("ap-down JoinNet", &reply));
  EXPECT_EQ(reply, "link lost");
  ASSERT_TRUE(module_.expect("\r\n[Link-Down Event]\r\n"));
  EXPECT_TRUE(module_.expect_nothing_more());
  ASSERT_TRUE(module_.control_ok("ap-up JoinNet", &reply));
  // The link returns without a command from the host, so the event comes alone, with no Joining or
  // Successfully joined lines before it.
  ASSERT_TRUE(
      module_.expect("\r\n[Link-Up Event]\r\n  IP Addr    : 192.168.12.101\r\n  Gateway    : 192.168.12.1\r\n"));
  EXPECT_TRUE(module_.expect_nothing_more());
  // Up again as far as the commands are concerned.
  ASSERT_TRUE(Command("AT+WJOIN", "Already Associated : Station Mode\r\n[OK]\r\n"));
}

TEST_F(WifiJoin, LeaveReportsTheLinkDownOnce) {
  ASSERT_TRUE(SetStation("join-pass-1"));
  ASSERT_TRUE(Command("AT+WJOIN", std::string(kJoined) + kOk));
  // The event comes before the [OK] of the same command; the second AT+WLEAVE below gets a bare
  // [OK] because no link is left to report.
  ASSERT_TRUE(Command("AT+WLEAVE", "\r\n[Link-Down Event]\r\n[OK]\r\n"));
  EXPECT_TRUE(module_.wait_control("radio state", "station=down"));
  // Nothing is up any more; the network coming and going is not heard.
  ASSERT_TRUE(Command("AT+WLEAVE", kOk));
  ASSERT_TRUE(module_.control_ok("ap-down JoinNet"));
  ASSERT_TRUE(module_.control_ok("ap-up JoinNet"));
  EXPECT_TRUE(module_.expect_nothing_more());
}

TEST_F(WifiJoin, StaticAddressFromTheRecord) {
  ASSERT_TRUE(SetStation("join-pass-1"));
  // Address .50 and gateway .7 both differ from the lease's .101 and .1, so the link-up lines can
  // only match if the stored values were used.
  ASSERT_TRUE(Command("AT+WNET=0,192.168.12.50,255.255.255.0,192.168.12.7", kOk));
  ASSERT_TRUE(Command("AT+WJOIN",
                      "Joining : JoinNet\r\nSuccessfully joined : JoinNet\r\n\r\n[Link-Up Event]\r\n"
                      "  IP Addr    : 192.168.12.50\r\n  Gateway    : 192.168.12.7\r\n[OK]\r\n"));
}

TEST_F(WifiJoin, EscFromTheHostStopsTheJoin) {
  ASSERT_TRUE(SetStation("join-pass-1"));
  // The ESC travels in the same write as the command. With join_ms and handshake_ms at 5, a
  // separate write could arrive after the join had finished.
  ASSERT_TRUE(module_.send("AT+WJOIN\r\x1b"));
  ASSERT_TRUE(module_.expect(std::string("AT+WJOIN\r\n") + kError));
  EXPECT_TRUE(module_.expect_nothing_more());
  EXPECT_TRUE(module_.wait_control("radio state", "station=down"));
}

class WifiJoinFindsTheType : public WifiJoin {
 protected:
  // The text opens with its own [[ap]] header, so JoinNet stays as it was and two more networks
  // share the air with it. WepNet's lease gives the same address and gateway as JoinNet's.
  WifiJoinFindsTheType()
      : WifiJoin(R"(
[[ap]]
ssid = "OddNet"
bssid = "02:A1:00:00:00:02"
security = "0x10000004"

[[ap]]
ssid = "WepNet"
bssid = "02:A1:00:00:00:03"
security = "WEP"
wep_keys = ["abcde"]
wep_auth = "shared"
network = "192.168.12.0/24"
lease = { address = "192.168.12.101", netmask = "255.255.255.0", gateway = "192.168.12.1" }
)") {}
};

// A type left open is found by a scan and stored through "+WSEC=", also for
// a stored 64-byte key, which goes back as its hexadecimal text.
TEST_F(WifiJoinFindsTheType, ScannedTypeIsStoredAndJoined) {
  const std::string psk = PskHex("join-pass-1", "JoinNet");
  for (const std::string& key : {std::string("join-pass-1"), wifi_test::HexText(psk.data(), psk.size())}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(Command("AT+WSET=0,JoinNet", kOk));
    // The first round leaves WPA2AES stored, so the type is left open again here; the "0,," reply
    // below shows it is gone before the second key is tried.
    ASSERT_TRUE(Command("AT+WSEC=0,," + key, kOk));
    ASSERT_TRUE(Command("AT+WSEC=?", "0,,\r\n[OK]\r\n"));
    ASSERT_TRUE(Command("AT+WJOIN", std::string(kJoined) + kOk, 10s));
    ASSERT_TRUE(Command("AT+WSEC=?", "0,WPA2AES,\r\n[OK]\r\n"));
    // Leaves the network so that the next round's AT+WJOIN is a real join and not an Already
    // Associated reply.
    ASSERT_TRUE(Command("AT+WLEAVE", "\r\n[Link-Down Event]\r\n[OK]\r\n"));
  }
}

// A type without a name could not be stored back: the join fails instead.
TEST_F(WifiJoinFindsTheType, UnnamedScannedTypeFailsTheJoin) {
  ASSERT_TRUE(Command("AT+WSET=0,OddNet", kOk));
  ASSERT_TRUE(Command("AT+WSEC=0,,odd-pass-1", kOk));
  ASSERT_TRUE(Command("AT+WJOIN", kError, 10s));
  ASSERT_TRUE(Command("AT+WSEC=?", "0,,\r\n[OK]\r\n"));
  EXPECT_TRUE(module_.expect_nothing_more());
}

// Open authentication is refused twice (a WEP attempt costs a pass), then
// shared-key authentication joins.
TEST_F(WifiJoinFindsTheType, WepRetriesWithSharedAuthentication) {
  ASSERT_TRUE(Command("AT+WSET=0,WepNet", kOk));
  ASSERT_TRUE(Command("AT+WSEC=0,WEP,abcde", kOk));
  // The third pass is the one that succeeds, and there is no fourth: WrongPassphraseFailsEveryPass
  // shows a join giving up after three.
  ASSERT_TRUE(Command("AT+WJOIN",
                      "Joining : WepNet\r\nFailed to join: WepNet\r\nJoining : WepNet\r\nFailed to join: WepNet\r\n"
                      "Joining : WepNet\r\nSuccessfully joined : WepNet\r\n\r\n[Link-Up Event]\r\n"
                      "  IP Addr    : 192.168.12.101\r\n  Gateway    : 192.168.12.1\r\n[OK]\r\n",
                      10s));
}

class BuiltInAir : public WifiJoin {
 protected:
  // An empty WholeAir bypasses Wpa2Air, so the prefix given here only fills prefix_ and shapes
  // nothing on the air.
  BuiltInAir() : WifiJoin(WholeAir{}, "127.12.0", {}) {}
};

// The session the README shows, on the air a module without --air hears.
TEST_F(BuiltInAir, ExampleNetworkJoinsAndLeaves) {
  ASSERT_TRUE(Command("AT+WSET=0,RavioNet", kOk));
  ASSERT_TRUE(Command("AT+WSEC=0,WPA2,ravio-example", kOk));
  ASSERT_TRUE(Command("AT+WJOIN",
                      "Joining : RavioNet\r\nSuccessfully joined : RavioNet\r\n\r\n[Link-Up Event]\r\n"
                      "  IP Addr    : 192.168.12.101\r\n  Gateway    : 192.168.12.1\r\n[OK]\r\n"));
  ASSERT_TRUE(Command("AT+WLEAVE", "\r\n[Link-Down Event]\r\n[OK]\r\n"));
}

class WifiJoinWithoutDhcp : public WifiJoin {
 protected:
  WifiJoinWithoutDhcp() : WifiJoin("dhcp = false") {}
};

// The address wait runs its 15 s; the network is left and no link-up shows.
TEST_F(WifiJoinWithoutDhcp, NoLeaseMeansNoLinkUp) {
  ASSERT_TRUE(SetStation("join-pass-1"));
  // The association is reported before the address wait ends, so the success line stands although
  // the command ends in an error. The 25 s deadline has to outlast the 15 s wait.
  ASSERT_TRUE(Command("AT+WJOIN", std::string("Joining : JoinNet\r\nSuccessfully joined : JoinNet\r\n") + kError, 25s));
  EXPECT_TRUE(module_.wait_control("radio state", "station=down"));
  EXPECT_TRUE(module_.expect_nothing_more());
}

// A UDP socket of a test peer bound in the loopback subnet; port 0: any.
int BoundUdpSocket(const std::string& address, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &local.sin_addr);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t BoundPort(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

constexpr uint16_t kDhcpServerPort = 67;

// The soft AP's DHCP server listens at 67 + the port offset; the offset is
// picked so that port is free on the soft AP's loopback twin.
std::string FreeDhcpPortOffset(const std::string& prefix) {
  int probe = BoundUdpSocket(prefix + ".1", 0);
  // If the kernel picks port 40067, say, the offset is 40000, and the server's 67 + 40000 lands on
  // 40067 again. Without a probe socket the offset falls back to 8000.
  const uint16_t port = probe >= 0 ? BoundPort(probe) : kDhcpServerPort + 8000;
  // The probe has to be closed before the module starts, or it would still hold the port the DHCP
  // server is meant to bind.
  if (probe >= 0) close(probe);
  return std::to_string(port - kDhcpServerPort);
}

class SoftAp : public WifiJoin {
 protected:
  // Goes through the second constructor so that one prefix serves both the air text and the port
  // probe; the port was found free only on the address it was probed on.
  SoftAp() : SoftAp(PrivateLoopbackPrefix()) {}
  explicit SoftAp(const std::string& prefix) : WifiJoin("", prefix, {"--port-offset", FreeDhcpPortOffset(prefix)}) {}

  ::testing::AssertionResult SetSoftAp(const std::string& channel) {
    auto address = Command("AT+WNET=0,192.168.12.1,255.255.255.0,192.168.12.1", kOk);
    if (!address) return address;
    auto set = Command("AT+WSET2=1,RavioSoftAP,," + channel, kOk);
    if (!set) return set;
    return Command("AT+WSEC=1,WPA2,softap-pass", kOk);
  }
};

TEST_F(SoftAp, StartsAndAnswersAPeerAtItsAddress) {
  ASSERT_TRUE(SetSoftAp("6"));
  ASSERT_TRUE(Command("AT+WJOIN",
                      "\r\n[Link-Up Event]\r\n  IP Addr    : 192.168.12.1\r\n  Gateway    : 192.168.12.1\r\n"
                      "[OK]\r\n"));
  EXPECT_TRUE(module_.wait_control("radio state", "softap=up"));
  ASSERT_TRUE(Command("AT+WJOIN", "Already Started : AP Mode\r\n[OK]\r\n"));

  // A client on the soft-AP network asks the module (192.168.12.1) for an address.
  const std::string stderr_text = module_.stderr_text();
  const size_t at = stderr_text.find("port offset ");
  ASSERT_NE(at, std::string::npos) << stderr_text;
  // The module reports its offset on stderr; 12 is the length of "port offset ", and stoi stops at
  // the first character after the digits.
  const int offset = std::stoi(stderr_text.substr(at + 12));
  int client = BoundUdpSocket(prefix_ + ".50", 0);
  ASSERT_GE(client, 0);
  // A minimal DHCP request: 236 bytes of fixed header, 4 of cookie and 4 of options make the 244.
  // The last four bytes set here are the transaction id, which the reply must repeat.
  uint8_t discover[244] = {1, 1, 6, 0, 0x12, 0x34, 0x56, 0x78};
  const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::memcpy(discover + 28, mac, sizeof mac);
  const uint8_t cookie_and_options[8] = {0x63, 0x82, 0x53, 0x63, 53, 1, 1, 255};
  std::memcpy(discover + 236, cookie_and_options, sizeof cookie_and_options);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(kDhcpServerPort + offset));
  inet_pton(AF_INET, (prefix_ + ".1").c_str(), &server.sin_addr);
  ASSERT_EQ(sendto(client, discover, sizeof discover, 0, reinterpret_cast<sockaddr*>(&server), sizeof server),
            static_cast<ssize_t>(sizeof discover));
  pollfd readable = {client, POLLIN, 0};
  // A server that stays silent fails the test after 5 s, where a bare recv would block.
  ASSERT_EQ(poll(&readable, 1, 5000), 1) << "no answer from the soft AP";
  uint8_t offer[576];
  const ssize_t length = recv(client, offer, sizeof offer, 0);
  close(client);
  // 240 is the fixed header plus the cookie, so the bytes compared below are sure to have been
  // received.
  ASSERT_GE(length, 240);
  EXPECT_EQ(offer[0], 2);  // a reply
  EXPECT_EQ(std::memcmp(offer + 4, discover + 4, 4), 0);
  // Bytes 16 to 19 hold the offered address, expected to be pool_start from the [softap] table.
  EXPECT_EQ(std::vector<uint8_t>(offer + 16, offer + 20), (std::vector<uint8_t>{192, 168, 12, 100}));

  ASSERT_TRUE(Command("AT+WLEAVE", "\r\n[Link-Down Event]\r\n[OK]\r\n"));
  EXPECT_TRUE(module_.wait_control("radio state", "softap=down"));
}

// Channel 14 is refused outside Japan: the host hears of the failure.
TEST_F(SoftAp, RefusedByTheRadioAnswersError) {
  ASSERT_TRUE(SetSoftAp("14"));
  // SetSoftAp passes with channel 14, so the settings commands accept it and the refusal comes
  // only when the soft AP is started.
  ASSERT_TRUE(Command("AT+WJOIN", kError));
  EXPECT_TRUE(module_.wait_control("radio state", "softap=down"));
  EXPECT_TRUE(module_.expect_nothing_more());
}

}  // namespace
