// WPS by push button and PIN, Wi-Fi Direct discovery and invitation, and the
// link check's restart and antenna switch, end to end over the pty.
#include <gtest/gtest.h>

#include <string>

#include "tests/harness/module_harness.h"
#include "tests/harness/module_test.h"
#include "tests/harness/store_file.h"

namespace {
using namespace record_test;

// WpsNet offers both the button and a PIN. Other exists to open a second window beside it, and
// Careless hands out a passphrase too long for the key field.
constexpr char kWpsAir[] = R"(
[radio]
join_ms = 5
handshake_ms = 5
wps_walk_ms = 20000

[[ap]]
ssid = "WpsNet"
bssid = "02:A1:00:00:00:01"
channel = 6
security = "WPA2AES"
passphrase = "wps-net-pass"
wps = { push_button = true, pin = "12345670" }
network = "192.168.12.0/24"
loopback = "127.12.0.0/24"
lease = { address = "192.168.12.101", netmask = "255.255.255.0", gateway = "192.168.12.1" }

[[ap]]
ssid = "Other"
bssid = "02:A1:00:00:00:02"
channel = 1
security = "WPA2AES"
passphrase = "other-pass"
wps = { push_button = true }

[[ap]]
ssid = "Careless"
bssid = "02:A1:00:00:00:03"
security = "WPA2AES"
passphrase = "careless-pass"
wps = { push_button = true, passphrase = "a-passphrase-that-is-far-longer-than-sixty-four-characters-of-the-key-field" }
)";

// Carries the control socket and the module; the fixtures derived from it differ in the air they
// pass in.
class Wifi5 : public ModuleTest {
 protected:
  explicit Wifi5(std::string air) : ModuleTest({.air = std::move(air), .control = true}) {}
};

class Wps : public Wifi5 {
 protected:
  Wps() : Wifi5(kWpsAir) {}
};

// The command is sent without waiting for its answer, because that comes only after the window
// opens, and the window is opened here once the radio reports the search. The credentials then
// have to be in both store sections before AT+WJOIN uses them.
TEST_F(Wps, PushButtonStoresTheNetworkThatJoinThenJoins) {
  ASSERT_TRUE(module_.send("AT+WWPS=0\r"));
  // The window opens while the module is already looking for it.
  ASSERT_TRUE(module_.wait_control("radio state", "wps=running"));
  ASSERT_TRUE(module_.control_ok("wps-open WpsNet"));
  ASSERT_TRUE(module_.expect("AT+WWPS=0\r\n[OK]\r\n", 10s));

  bytes app, wifi;
  ASSERT_TRUE(mgmt_test::ReadSections(module_.store_path(), &app, &wifi));
  EXPECT_EQ(get_chars(app, app::sta_ssid, 7), std::string("WpsNet\0", 7));
  EXPECT_EQ(get_chars(app, app::sta_key, 13), std::string("wps-net-pass\0", 13));
  EXPECT_EQ(get_u8(app, app::sta_key_length), 12);
  EXPECT_EQ(get_u32(app, app::sta_security), 0x00400004u);
  EXPECT_EQ(get_u8(app, app::wifi_mode), 0);
  EXPECT_EQ(get_u8(wifi, wifi::configured), 1);
  EXPECT_EQ(get_u8(wifi, wifi::sta_ssid_length), 6);
  EXPECT_EQ(get_chars(wifi, wifi::sta_ssid, 6), "WpsNet");
  // The access point's address and channel stay zero, although WpsNet is heard on channel 6; the
  // stored network is identified by its name.
  EXPECT_EQ(get_chars(wifi, wifi::sta_bssid, 6), std::string(6, '\0'));
  EXPECT_EQ(get_u8(wifi, wifi::sta_channel), 0);
  EXPECT_EQ(get_u32(wifi, wifi::sta_security), 0x00400004u);
  EXPECT_EQ(get_chars(wifi, wifi::sta_key, 12), "wps-net-pass");

  std::string joined;
  ASSERT_TRUE(module_.send("AT+WJOIN\r"));
  ASSERT_TRUE(module_.read_until(kOk, 10s, &joined));
  // The answer was read up to kOk, so the event must already lie inside it.
  EXPECT_NE(joined.find("[Link-Up Event]"), std::string::npos) << escape_bytes(joined);
  EXPECT_TRUE(module_.wait_control("radio state", "station=up ssid=WpsNet"));
  // Joined, a second run is refused.
  ASSERT_TRUE(Command("AT+WWPS=0", kError));
}

// A PIN of nine digits and method 2 are turned down as malformed, while a well-formed wrong PIN is
// tried and fails. The order of the later steps matters: each leaves the windows that the next one
// needs.
TEST_F(Wps, WrongPinOverlapAndOverlongCredentialsAreRefused) {
  ASSERT_TRUE(Command("AT+WWPS=1,11111111", kError));
  ASSERT_TRUE(Command("AT+WWPS=1,123456789", kInvalid));
  ASSERT_TRUE(Command("AT+WWPS=2", kInvalid));
  ASSERT_TRUE(module_.control_ok("wps-open WpsNet"));
  ASSERT_TRUE(module_.control_ok("wps-open Other"));
  // Two windows are open at once, so the module cannot tell which access point is meant.
  ASSERT_TRUE(Command("AT+WWPS=0", kError));
  // With the other two taken off the air, Careless is the one left to answer, so this failure
  // comes from its passphrase and not from another overlap.
  ASSERT_TRUE(module_.control_ok("wps-open Careless"));
  ASSERT_TRUE(module_.control_ok("ap-down WpsNet"));
  ASSERT_TRUE(module_.control_ok("ap-down Other"));
  ASSERT_TRUE(Command("AT+WWPS=0", kError));
  // None of it reached the store; the right PIN does.
  bytes app;
  ASSERT_TRUE(mgmt_test::ReadSections(module_.store_path(), &app));
  EXPECT_NE(get_chars(app, app::sta_ssid, 6), "WpsNet");
  EXPECT_NE(get_chars(app, app::sta_ssid, 8), "Careless");
  // WpsNet was taken down above and has to be back on the air for the PIN to work.
  ASSERT_TRUE(module_.control_ok("ap-up WpsNet"));
  ASSERT_TRUE(Command("AT+WWPS=1,12345670", kOk));
  ASSERT_TRUE(mgmt_test::ReadSections(module_.store_path(), &app));
  EXPECT_EQ(get_chars(app, app::sta_ssid, 7), std::string("WpsNet\0", 7));
}

// Built by a function because the printer's PIN is spliced in from RAVIO_P2P_WPS_PIN. The camera
// becomes visible 200 ms late, which makes the order of discovery certain: printer 0, camera 1.
std::string P2pAir() {
  return std::string(R"(
[radio]
join_ms = 5
handshake_ms = 5

[[p2p_peer]]
mac = "02:B2:00:00:00:01"
name = "printer"
channel = 6
invitation = "accept"
pin = ")") +
         RAVIO_P2P_WPS_PIN + R"("

[[p2p_peer]]
mac = "02:B2:00:00:00:02"
name = "camera"
channel = 11
visible_after_ms = 200
invitation = "decline"
)";
}

class WifiDirect : public Wifi5 {
 protected:
  WifiDirect() : Wifi5(P2pAir()) {}
};

// The list runs from the newest peer to the oldest, but the numbers follow the order of discovery,
// and AT+WP2P_INVITE takes those numbers. With two peers found, 2 is already out of range.
TEST_F(WifiDirect, PeersAreListedLastFirstAndAnAcceptedInvitationBringsTheLinkUp) {
  ASSERT_TRUE(Command("AT+WP2P_PEERLIST", "P2P Peers:\r\n[OK]\r\n"));
  ASSERT_TRUE(Command("AT+WP2P_START", kOk));
  // Both peers must be found first, or the late camera could be missing from the list.
  ASSERT_TRUE(module_.wait_control("p2p state", "found=2"));
  ASSERT_TRUE(Command("AT+WP2P_PEERLIST",
                      "P2P Peers:\r\n"
                      " 1: 'camera' on channel 11\r\n"
                      " 0: 'printer' on channel 6\r\n"
                      "[OK]\r\n"));
  ASSERT_TRUE(Command("AT+WP2P_INVITE=2", kInvalid));
  ASSERT_TRUE(Command("AT+WP2P_INVITE=", kInvalid));
  ASSERT_TRUE(Command("AT+WP2P_INVITE=1", kOk));
  // The command's OK comes before the peer's answer, so the refusal is awaited before the next
  // invitation goes out.
  ASSERT_TRUE(module_.wait_control("p2p state", "answer=declined"));
  ASSERT_TRUE(Command("AT+WP2P_INVITE=0", kOk));
  std::string link;
  ASSERT_TRUE(module_.read_until("[Link-Up Event]\r\n", 15s, &link));
  // Read after the event, as the address follows it on the link.
  ASSERT_TRUE(module_.read_until("192.168.49.100", 5s));
  EXPECT_TRUE(module_.wait_control("p2p state", "join=0"));
  EXPECT_TRUE(module_.wait_control("radio state", "station=up ssid=DIRECT-01-printer"));
}

// The refusal must leave the peer-to-peer host stopped as well as print its message.
TEST_F(WifiDirect, StartNeedsMessageLevelTwo) {
  ASSERT_TRUE(Command("AT+MMSG=3", kOk));
  std::string answer;
  ASSERT_TRUE(module_.send("AT+WP2P_START\r"));
  ASSERT_TRUE(module_.read_until(kError, 5s, &answer));
  EXPECT_NE(answer.find("can't start p2p(msg level error)"), std::string::npos) << escape_bytes(answer);
  EXPECT_TRUE(module_.wait_control("p2p state", "host=stopped"));
}

// The network works normally except that its gateway drops pings, so the link stays up while the
// link check fails.
constexpr char kPingAir[] = R"(
[radio]
join_ms = 5
handshake_ms = 5

[[ap]]
ssid = "CheckNet"
bssid = "02:A1:00:00:00:01"
channel = 6
security = "WPA2AES"
passphrase = "check-pass-1"
network = "192.168.12.0/24"
loopback = "127.12.0.0/24"
lease = { address = "192.168.12.101", netmask = "255.255.255.0", gateway = "192.168.12.1" }
ping = [ { address = "192.168.12.1", answer = "drop" } ]
)";

class LinkCheck : public Wifi5 {
 protected:
  LinkCheck() : Wifi5(kPingAir) {}
  // Leaves the station up with the answer consumed, so the commands that follow start on a quiet
  // link.
  void Join() {
    ASSERT_TRUE(Command("AT+WSET=0,CheckNet", kOk));
    ASSERT_TRUE(Command("AT+WSEC=0,WPA2,check-pass-1", kOk));
    ASSERT_TRUE(module_.send("AT+WJOIN\r"));
    ASSERT_TRUE(module_.read_until(kOk, 10s));
    ASSERT_TRUE(module_.wait_control("radio state", "station=up"));
  }
};

TEST_F(LinkCheck, DroppedGatewayPingsRestartTheModule) {
  Join();
  // The first value is the waiting time in seconds; 9 is refused and 10 is accepted.
  ASSERT_TRUE(Command("AT+WCHECK=9,5,1", kInvalid));
  ASSERT_TRUE(Command("AT+WCHECK=10,5,3,0", kOk));
  ASSERT_TRUE(Command("AT+WCHECK=?", "10,5,3,0\r\n[OK]\r\n"));
  // 10 s of waiting and five 1 s time-outs, then the orderly restart.
  ASSERT_TRUE(module_.wait_for_start(3, 40s));
  EXPECT_EQ(module_.start_cause(3), "software reset");
}

// The same dropped pings as in the restart test, but with the antenna on automatic and 1 as the
// last argument of AT+WCHECK, the failed check changes the antenna instead.
TEST_F(LinkCheck, AutomaticAntennaSwitchesAntennasInsteadOfRestarting) {
  Join();
  ASSERT_TRUE(Command("AT+WANT=3", kOk));
  ASSERT_TRUE(module_.wait_control("radio state", "antenna=3"));
  ASSERT_TRUE(Command("AT+WCHECK=10,5,5,1", kOk));
  // The antenna chosen last starts at 1, so the first switch picks 0.
  ASSERT_TRUE(module_.wait_control("radio state", "antenna=0", 40s));
  // Still the two starts from the beginning, so the switch happened without a restart.
  EXPECT_EQ(module_.starts_seen(), 2u);
}

}  // namespace
