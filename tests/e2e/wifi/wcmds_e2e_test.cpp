// The scan list, the network and security settings with their stored bytes,
// the link state and the radio settings, end to end over the module's pty.
// The stored sections are read by byte offset from the store file; PSKs come
// from the openssl command; the radio's state from the control socket.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "tests/harness/module_harness.h"
#include "tests/harness/module_test.h"
#include "tests/harness/store_file.h"

namespace {
using namespace record_test;
using mgmt_test::ReadSections;

// Must equal the mac in kAir, since the AT+WSTAT lines are compared with it.
constexpr char kMac[] = "02:52:56:80:00:09";
// Despite the -dBm in the heading, scan rows print the level with its minus sign (-48), while
// AT+WSTAT prints the bare magnitude (48).
constexpr char kScanHeader[] = "Index/SSID/BSSID/RSSI(-dBm)/MaxDataRate(Mbps)/Security/RadioBand(GHz)/Channel\r\n";
constexpr char kStatusHeader[] = "IF/SSID/IP-Addr/Gateway/MAC/TxPower(dBm)/RSSI(-dBm)\r\n";

// JoinNet is heard twice on channel 1 and once more, from another access
// point, on channel 36; a hidden, an ad hoc and a shared-key WEP network.
constexpr char kAir[] = R"(
[radio]
mac = "02:52:56:80:00:09"
join_ms = 5
handshake_ms = 5
tx_power_dbm = 15

[[ap]]
ssid = "JoinNet"
bssid = "02:A1:00:00:00:01"
channel = 1
rssi = -48
rate_kbps = 54000
security = "WPA2AES"
passphrase = "join-pass-1"
heard = 2
network = "192.168.12.0/24"
loopback = "127.170.0.0/24"
lease = { address = "192.168.12.101", netmask = "255.255.255.0", gateway = "192.168.12.1", dns = ["192.168.12.1"] }

[[ap]]
ssid = "JoinNet"
bssid = "02:A1:00:00:00:02"
channel = 36
band = "5"
rssi = -70
rate_kbps = 300000
security = "WPA2AES"
passphrase = "join-pass-1"
network = "192.168.12.0/24"
loopback = "127.170.0.0/24"

[[ap]]
ssid = "Hidden"
bssid = "02:A1:00:00:00:03"
channel = 11
rssi = -60
security = "WPA2"
passphrase = "hidden-pass"
hidden = true
network = "192.168.13.0/24"
loopback = "127.172.0.0/24"

[[ap]]
ssid = "Peers"
bssid = "02:A1:00:00:00:04"
channel = 6
rssi = -75
rate_kbps = 11000
bss_type = "adhoc"
security = "OPEN"
network = "192.168.14.0/24"
loopback = "127.173.0.0/24"

[[ap]]
ssid = "Shared"
bssid = "02:A1:00:00:00:05"
channel = 13
rate_kbps = 54000
security = "WEP-SHARED"
wep_keys = ["abcde"]
network = "192.168.15.0/24"
loopback = "127.174.0.0/24"

[softap]
network = "192.168.12.0/24"
loopback = "127.171.0.0/24"
)";

// The PSK of a passphrase for an SSID, as 64 lower-case hexadecimal digits.
std::string OpensslPsk(const std::string& passphrase, const std::string& ssid) {
  // This is the standard WPA mapping from passphrase to key: PBKDF2 with HMAC-SHA1, the SSID as
  // salt and 4096 rounds. The 32 bytes asked for become 64 digits. Error text is discarded, so a
  // failed command shows up as a result of the wrong length, which the tests check before using
  // it.
  const std::string command = "openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt pass:" + passphrase +
                              " -kdfopt salt:" + ssid + " -kdfopt iter:4096 PBKDF2 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  std::string digits;
  // openssl prints the key as upper-case pairs with colons between them, so AB:CD becomes abcd;
  // the colons and the line end are dropped.
  for (char c : out) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += static_cast<char>(std::tolower(c));
  }
  return digits;
}

// Each character as two hexadecimal digits: the form in which a 64-byte key
// is given to "+WSEC=".
std::string HexOfText(const std::string& text) {
  std::string out;
  // Two digits and the terminator that snprintf writes.
  char pair[3];
  // The unsigned type matters: a negative char would be widened with leading ff digits, and the
  // pair would be cut to "ff".
  for (unsigned char c : text) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    out += pair;
  }
  return out;
}

// Each test gets a module with kAir around it and a control socket for asking the radio directly.
// Tests therefore check a setting from up to three sides: the command's answer, the bytes in the
// store and the radio's own state.
class WifiCommands : public ModuleTest {
 protected:
  WifiCommands() : ModuleTest({.air = kAir, .control = true}) {}

  // ASSERT_TRUE leaves this helper alone on failure, which is why the tests wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  void Stored(bytes* app, bytes* wifi) { ASSERT_TRUE(ReadSections(module_.store_path(), app, wifi)); }

  ::testing::AssertionResult Join() {
    // The answer is compared in full, address and gateway included, so both must agree with the
    // lease in kAir. The network and its key have to be set with AT+WSET and AT+WSEC beforehand.
    return Command("AT+WJOIN",
                   "Joining : JoinNet\r\n"
                   "Successfully joined : JoinNet\r\n"
                   "\r\n[Link-Up Event]\r\n"
                   "  IP Addr    : 192.168.12.101\r\n"
                   "  Gateway    : 192.168.12.1\r\n"
                   "[OK]\r\n");
  }
};

// Five access points give five rows in channel order, 1, 6, 11, 13 and 36, although JoinNet on
// channel 1 is heard twice. The two JoinNet rows stay apart because their BSSIDs differ. The
// hidden network keeps its row with an empty name, and shared-key WEP has no name in the security
// column, so it reads Unknown.
TEST_F(WifiCommands, ScanListsEachAccessPointOnceWithItsDetails) {
  ASSERT_TRUE(Command("AT+WSCAN",
                      std::string(kScanHeader) +
                          "001/JoinNet/02:A1:00:00:00:01/-48/54.0/Infra/WPA2/2.4/1\r\n"
                          "002/Peers/02:A1:00:00:00:04/-75/11.0/Adhoc/Open/2.4/6\r\n"
                          "003//02:A1:00:00:00:03/-60/72.2/Infra/WPA2-Mixed/2.4/11\r\n"
                          "004/Shared/02:A1:00:00:00:05/-50/54.0/Infra/Unknown/2.4/13\r\n"
                          "005/JoinNet/02:A1:00:00:00:02/-70/300.0/Infra/WPA2/5/36\r\n" +
                          kOk,
                      10s));
}

// The arguments are SSID, BSSID, channel and a fourth number, and an empty one does not filter. A
// question mark as the SSID leaves the name open, and the BSSID matches in lower case too. Asking
// for Hidden by name fills in the name that the unfiltered scan leaves blank.
TEST_F(WifiCommands, ScanFiltersAndTheirRanges) {
  ASSERT_TRUE(Command("AT+WSCAN=JoinNet,,,50",
                      std::string(kScanHeader) +
                          "001/JoinNet/02:A1:00:00:00:01/-48/54.0/Infra/WPA2/2.4/1\r\n"
                          "002/JoinNet/02:A1:00:00:00:02/-70/300.0/Infra/WPA2/5/36\r\n" +
                          kOk,
                      10s));
  ASSERT_TRUE(Command("AT+WSCAN=?,02:a1:00:00:00:04,,50",
                      std::string(kScanHeader) + "001/Peers/02:A1:00:00:00:04/-75/11.0/Adhoc/Open/2.4/6\r\n" + kOk,
                      10s));
  ASSERT_TRUE(Command(
      "AT+WSCAN=Hidden,,11,50",
      std::string(kScanHeader) + "001/Hidden/02:A1:00:00:00:03/-60/72.2/Infra/WPA2-Mixed/2.4/11\r\n" + kOk, 10s));
  // Values just past the limits: channels 0 and 15, a fourth number of 49 (50 is accepted above)
  // and of 1001, and a name of 33 characters, one more than an SSID can hold.
  const std::string refused[] = {"=,,0", "=,,15", "=,,1,49", "=,,1,1001", "=" + std::string(33, 'n')};
  for (const std::string& args : refused) {
    ASSERT_TRUE(Command("AT+WSCAN" + args, kInvalid)) << args;
  }
  // The refused scans must not deliver a late list after their error answers.
  EXPECT_TRUE(module_.expect_nothing_more());
}

// The key travels as 128 digits: each of the PSK's 64 characters is itself written as two. The
// module stores the 64 characters as text, in both the wifi and the app section, and the join
// shows that it uses them as the finished PSK instead of hashing them again.
TEST_F(WifiCommands, StoredKeyOfSixtyFourDigitsJoinsWithItsPsk) {
  const std::string psk = OpensslPsk("join-pass-1", "JoinNet");
  ASSERT_EQ(psk.size(), 64u) << "openssl kdf gave no PSK";
  ASSERT_TRUE(Command("AT+WSET=0,JoinNet", kOk));
  ASSERT_TRUE(Command("AT+WSEC=0,WPA2," + HexOfText(psk), kOk));
  bytes app, wifi;
  ASSERT_NO_FATAL_FAILURE(Stored(&app, &wifi));
  EXPECT_EQ(get_u8(wifi, wifi::sta_ssid_length), 7);
  // The explicit length of 8 keeps the final zero in the std::string, so the terminator behind the
  // 7 stored characters is compared too.
  EXPECT_EQ(get_chars(wifi, wifi::sta_ssid, 8), std::string("JoinNet\0", 8));
  // The stored form of WPA2 as typed in the command; a type of WPA2AES is stored as 0x00400004.
  EXPECT_EQ(get_u32(wifi, wifi::sta_security), 0x00400006u);
  EXPECT_EQ(get_u8(wifi, wifi::sta_key_length), 64);
  EXPECT_EQ(get_chars(wifi, wifi::sta_key, 64), psk);
  EXPECT_EQ(get_u32(app, app::sta_security), 0x00400006u);
  EXPECT_EQ(get_u8(app, app::sta_key_length), 64);
  EXPECT_EQ(get_chars(app, app::sta_key, 64), psk);
  // The queries show no key.
  ASSERT_TRUE(Command("AT+WSEC=?", std::string("0,WPA2,\r\n") + kOk));
  ASSERT_TRUE(Command("AT+WSET2=?", std::string("0,JoinNet,00:00:00:00:00:00,0\r\n") + kOk));
  // The radio checks the key: the computed PSK is the network's.
  ASSERT_TRUE(Join());
  // The last two fields come from kAir: transmit power 15, and 48 for the access point's rssi of
  // -48.
  ASSERT_TRUE(Command(
      "AT+WSTAT", std::string(kStatusHeader) + "STA/JoinNet/192.168.12.101/192.168.12.1/" + kMac + "/15/48\r\n" + kOk));
}

// With the type left empty, the join has to find it by scanning. The store goes from the marker
// for an unknown type to the one that matches the access point, in both sections, and the query
// then names it.
TEST_F(WifiCommands, TypeFoundByScanIsStoredBeforeTheJoin) {
  ASSERT_TRUE(Command("AT+WSET=0,JoinNet", kOk));
  ASSERT_TRUE(Command("AT+WSEC=0,,join-pass-1", kOk));
  bytes app, wifi;
  ASSERT_NO_FATAL_FAILURE(Stored(&app, &wifi));
  // All bits set stands for a type that is not known yet.
  EXPECT_EQ(get_u32(wifi, wifi::sta_security), 0xFFFFFFFFu);
  ASSERT_TRUE(Join());
  ASSERT_NO_FATAL_FAILURE(Stored(&app, &wifi));
  EXPECT_EQ(get_u32(wifi, wifi::sta_security), 0x00400004u);
  EXPECT_EQ(get_u32(app, app::sta_security), 0x00400004u);
  // Storing the found type must leave the key as it was: 11 characters and the terminator make the
  // 12 compared.
  EXPECT_EQ(get_chars(wifi, wifi::sta_key, 12), std::string("join-pass-1\0", 12));
  ASSERT_TRUE(Command("AT+WSEC=?", std::string("0,WPA2AES,\r\n") + kOk));
}

// The same search for the type, but with a key of 64 characters. Writing the type back during the
// join must neither shorten the key nor change its length byte.
TEST_F(WifiCommands, TypeScanKeepsASixtyFourByteKeyIntact) {
  const std::string psk = OpensslPsk("join-pass-1", "JoinNet");
  ASSERT_EQ(psk.size(), 64u) << "openssl kdf gave no PSK";
  ASSERT_TRUE(Command("AT+WSET=0,JoinNet", kOk));
  ASSERT_TRUE(Command("AT+WSEC=0,," + HexOfText(psk), kOk));
  ASSERT_TRUE(Join());
  bytes app, wifi;
  ASSERT_NO_FATAL_FAILURE(Stored(&app, &wifi));
  EXPECT_EQ(get_u32(wifi, wifi::sta_security), 0x00400004u);
  EXPECT_EQ(get_u8(wifi, wifi::sta_key_length), 64);
  EXPECT_EQ(get_chars(wifi, wifi::sta_key, 64), psk);
}

// Shared is on the air, but the scan lists its security as Unknown, so there is no type to take
// over. The join ends in an error and both sections keep the unknown marker, leaving a later join
// free to search again.
TEST_F(WifiCommands, TypeWithoutANameIsAScanFailure) {
  ASSERT_TRUE(Command("AT+WSET=0,Shared", kOk));
  ASSERT_TRUE(Command("AT+WSEC=0,,abcdefgh", kOk));
  ASSERT_TRUE(Command("AT+WJOIN", kError, 10s));
  bytes app, wifi;
  ASSERT_NO_FATAL_FAILURE(Stored(&app, &wifi));
  EXPECT_EQ(get_u32(wifi, wifi::sta_security), 0xFFFFFFFFu);
  EXPECT_EQ(get_u32(app, app::sta_security), 0xFFFFFFFFu);
}

// Interface 1 is the soft AP. Before anything is up the status row keeps its separators but leaves
// name and addresses empty, and both without a link and as an access point the level reads 0.
TEST_F(WifiCommands, StatusWithoutLinkAndForTheSoftAp) {
  ASSERT_TRUE(Command("AT+WSTAT", std::string(kStatusHeader) + "Down////" + kMac + "/15/0\r\n" + kOk));
  ASSERT_TRUE(Command("AT+WNET=1,192.168.12.1,255.255.255.0,192.168.12.1", kOk));
  ASSERT_TRUE(Command("AT+WSET=1,WcmdsAP", kOk));
  ASSERT_TRUE(Command("AT+WSEC=1,WPA2,softap-pass", kOk));
  bytes app, wifi;
  ASSERT_NO_FATAL_FAILURE(Stored(&app, &wifi));
  EXPECT_EQ(get_u8(wifi, wifi::ap_ssid_length), 7);
  EXPECT_EQ(get_chars(wifi, wifi::ap_ssid, 8), std::string("WcmdsAP\0", 8));
  // No command above names a channel, so 6 is the module's own choice.
  EXPECT_EQ(get_u8(wifi, wifi::ap_channel), 6);
  EXPECT_EQ(get_u32(wifi, wifi::ap_security), 0x00400006u);
  EXPECT_EQ(get_chars(wifi, wifi::ap_key, 12), std::string("softap-pass\0", 12));
  // Configuring interface 1 also switched the stored mode from station to access point.
  EXPECT_EQ(get_u8(app, app::wifi_mode), 1);
  ASSERT_TRUE(module_.send("AT+WJOIN\r"));
  ASSERT_TRUE(module_.read_until(kOk));
  // Waiting for the radio itself makes sure that the status query below finds the access point
  // running.
  ASSERT_TRUE(module_.wait_control("radio state", "softap=up"));
  ASSERT_TRUE(Command("AT+WSTAT",
                      std::string(kStatusHeader) + "AP/WcmdsAP/192.168.12.1/192.168.12.1/" + kMac + "/15/0\r\n" + kOk));
  // One variant goes without the header.
  ASSERT_TRUE(Command("AT+MCUSTOM=VANTO", kOk));
  ASSERT_TRUE(Command("AT+WSTAT", std::string("AP/WcmdsAP/192.168.12.1/192.168.12.1/") + kMac + "/15/0\r\n" + kOk));
}

// The code must be in upper case; the refused kr causes no restart, or the start counted below
// would be a different one.
TEST_F(WifiCommands, CountryIsStoredAndTakenByTheRadioAfterTheRestart) {
  ASSERT_TRUE(Command("AT+WREG=kr", kInvalid));
  ASSERT_TRUE(Command("AT+WREG=KR", kOk));
  // Start 1 is the power-on and start 2 the reset on the first byte from the link, so the restart
  // for the new country is the third.
  ASSERT_TRUE(module_.wait_for_start(3));
  ASSERT_TRUE(module_.read_until(kBootBanner));
  EXPECT_TRUE(module_.wait_control("radio state", "country=KR"));
  ASSERT_TRUE(Command("AT+WREG=?", std::string("KR\r\n") + kOk));
  bytes app, wifi;
  ASSERT_NO_FATAL_FAILURE(Stored(&app, &wifi));
  EXPECT_EQ(get_chars(app, app::country, 3), std::string("KR\0", 3));
  // The same two letters read as a little-endian number: K is 0x4B in the lowest byte and R is
  // 0x52 above it.
  EXPECT_EQ(get_u32(wifi, wifi::country), 0x524Bu);  // 'K', 'R', 0, 0
}

// Each setting is checked at the radio through the control socket and, where a query exists, by
// reading it back. AT+WBGN has none, so its question mark is refused like a bad value.
TEST_F(WifiCommands, RadioSettingsReachTheRadio) {
  ASSERT_TRUE(Command("AT+WANT=2", kInvalid));
  ASSERT_TRUE(Command("AT+WANT=1", kOk));
  EXPECT_TRUE(module_.wait_control("radio state", "antenna=1"));
  ASSERT_TRUE(Command("AT+WANT=?", std::string("1(1)\r\n") + kOk));
  ASSERT_TRUE(Command("AT+WBGN=?", kInvalid));
  ASSERT_TRUE(Command("AT+WBGN=2", kOk));
  // The trailing space tells mode b from mode bg, which would otherwise match as well.
  EXPECT_TRUE(module_.wait_control("radio state", "mode=b "));
  ASSERT_TRUE(Command("AT+WBGN=1", kOk));
  EXPECT_TRUE(module_.wait_control("radio state", "mode=bg"));
  ASSERT_TRUE(Command("AT+WRFMODE=3", kOk));
  EXPECT_TRUE(module_.wait_control("radio state", "interference=3"));
  ASSERT_TRUE(Command("AT+WRFMODE=?", std::string("3(3)\r\n") + kOk));
  ASSERT_TRUE(Command("AT+WADNS=8.8.4.4,1.1.1.1", kOk));
  ASSERT_TRUE(Command("AT+WADNS=?", std::string("8.8.4.4,1.1.1.1\r\n") + kOk));
  // The second address has three parts, so the command fails there, after the first has been
  // handled.
  ASSERT_TRUE(Command("AT+WADNS=9.9.9.9,1.1.1", kInvalid));
  // The first server was already taken.
  ASSERT_TRUE(Command("AT+WADNS=?", std::string("9.9.9.9,1.1.1.1\r\n") + kOk));
}

}  // namespace
