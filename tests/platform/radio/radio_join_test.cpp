// Joining: the network must answer, the security family must match and the
// key is really checked; the soft AP's refusals; the PMK of a passphrase.
#include <string>
#include <vector>

#include "platform/lan/lan_map.h"
#include "tests/platform/radio/radio_test_support.h"

namespace {

// Each test describes the surrounding networks as text, hands it to start_air and then calls the
// driver's wifi_ functions against that simulated air. Results are checked from three sides: the
// returned code, the link state and LAN map of the interface, and the text of radio_state_text.
// The radio keeps its state between the calls of one test, so the order of calls matters: a failed
// join also has to undo the join before it, and a second soft AP start meets the first. The
// refusals are pinned to exact codes, because callers can tell a wrong key from a wrong security
// family or a malformed argument.
const char* const kJoinAir = R"(
[radio]
join_ms = 0
[[ap]]
ssid = "Wpa2Net"
security = "WPA2AES"
passphrase = "correct horse"
[[ap]]
ssid = "IEEE"
security = "WPA2"
passphrase = "password"
[[ap]]
ssid = "ThisIsASSID"
security = "WPA2AES"
passphrase = "0dc6e368c20ad8b091d39484626366da2481302443ee8419b473201c1b64a0b6"
[[ap]]
ssid = "OpenNet"
[[ap]]
ssid = "WepOpen"
security = "WEP"
wep_keys = ["abcde"]
[[ap]]
ssid = "WepShared"
security = "WEP"
wep_keys = ["00112233445566778899aabbcc", "zyxwv"]
wep_auth = "shared"
[[ap]]
ssid = "TkipOnly"
security = "WPA2TKIP"
passphrase = "tkip-only-key"
[[ap]]
ssid = "Asleep"
present = false
)";

// Independent PBKDF2-HMAC-SHA1 vectors (4096 rounds, 32 bytes), as the
// openssl command computes them.
const std::string kIeeePsk = "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e";

std::vector<uint8_t> text_key(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Packs a WEP key as the join call expects it: index, length, then the key bytes. For example
// wep_key(0, "abcde") gives the seven bytes 00 05 61 62 63 64 65. The length field is a single
// byte, so the key bytes must number at most 255.
std::vector<uint8_t> wep_key(uint8_t index, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> key(bytes.size() + 2);
  key[0] = index;
  key[1] = static_cast<uint8_t>(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) key[i + 2] = bytes[i];
  return key;
}

// One row of the join table. The expected code also decides the link and LAN checks: both must be
// up exactly when it is RADIO_SUCCESS.
struct join_case {
  std::string ssid;
  uint32_t security;
  std::vector<uint8_t> key;
  int expected;
};

TEST_F(RadioTest, JoinChecksNetworkSecurityFamilyAndKey) {
  start_air(kJoinAir);
  std::string wrong_psk = kIeeePsk;
  // The right PSK ends in 'e', so this changes only the last digit and leaves 64 valid hex digits.
  // The rejection must then come from comparing the key, not from its format.
  wrong_psk.back() = 'f';
  // The rows run in order on one radio with no leave in between, so a failing row after a
  // successful one also checks that the old link is gone. The first row joins Wpa2Net, for
  // example, and the second, with one letter in the wrong case, must end with the station down.
  const std::vector<join_case> cases = {
      {"Wpa2Net", RADIO_SECURITY_WPA2_AES, text_key("correct horse"), RADIO_SUCCESS},
      {"Wpa2Net", RADIO_SECURITY_WPA2_AES, text_key("correct horsE"), RADIO_KEY_REJECTED},
      {"Wpa2Net", RADIO_SECURITY_WPA2_MIXED, text_key("correct horse"), RADIO_SUCCESS},
      {"Wpa2Net", RADIO_SECURITY_WPA_TKIP, text_key("correct horse"), RADIO_SECURITY_MISMATCH},
      {"Wpa2Net", RADIO_SECURITY_OPEN, {}, RADIO_SECURITY_MISMATCH},
      {"Wpa2Net", RADIO_SECURITY_WEP_OPEN, wep_key(0, text_key("abcde")), RADIO_SECURITY_MISMATCH},
      {"Wpa2Net", RADIO_SECURITY_WPA2_AES, text_key("short"), RADIO_KEY_REJECTED},
      {"Wpa2Net", RADIO_SECURITY_WPA2_AES, text_key(std::string(64, 'x')), RADIO_KEY_REJECTED},
      {"Wpa2Net", RADIO_SECURITY_UNKNOWN, text_key("correct horse"), RADIO_BAD_ARGUMENT},
      // The 64-hex PSK of the right passphrase joins; one digit off does not.
      {"IEEE", RADIO_SECURITY_WPA2_AES, text_key(kIeeePsk), RADIO_SUCCESS},
      {"IEEE", RADIO_SECURITY_WPA2_AES, text_key(wrong_psk), RADIO_KEY_REJECTED},
      {"IEEE", RADIO_SECURITY_WPA2_AES, text_key("password"), RADIO_SUCCESS},
      // An access point configured by PSK takes the passphrase it came from.
      {"ThisIsASSID", RADIO_SECURITY_WPA2_AES, text_key("ThisIsAPassword"), RADIO_SUCCESS},
      {"ThisIsASSID", RADIO_SECURITY_WPA2_AES, text_key("ThisIsAPasswore"), RADIO_KEY_REJECTED},
      {"OpenNet", RADIO_SECURITY_OPEN, {}, RADIO_SUCCESS},
      {"OpenNet", RADIO_SECURITY_WPA2_AES, text_key("whatever1"), RADIO_SECURITY_MISMATCH},
      {"WepOpen", RADIO_SECURITY_WEP_OPEN, wep_key(0, text_key("abcde")), RADIO_SUCCESS},
      {"WepOpen", RADIO_SECURITY_WEP_OPEN, wep_key(0, text_key("abcdf")), RADIO_KEY_REJECTED},
      {"WepOpen", RADIO_SECURITY_WEP_OPEN, wep_key(1, text_key("abcde")), RADIO_KEY_REJECTED},
      {"WepOpen", RADIO_SECURITY_WEP_OPEN, text_key("abcde"), RADIO_KEY_REJECTED},
      {"WepOpen", RADIO_SECURITY_WEP_SHARED, wep_key(0, text_key("abcde")), RADIO_SECURITY_MISMATCH},
      // Shared-key only: open authentication is refused, the retry with
      // shared authentication joins.
      {"WepShared", RADIO_SECURITY_WEP_OPEN,
       wep_key(0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc}),
       RADIO_SECURITY_MISMATCH},
      {"WepShared", RADIO_SECURITY_WEP_SHARED,
       wep_key(0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc}), RADIO_SUCCESS},
      {"WepShared", RADIO_SECURITY_WEP_SHARED, wep_key(1, text_key("zyxwv")), RADIO_SUCCESS},
      {"TkipOnly", RADIO_SECURITY_WPA2_AES, text_key("tkip-only-key"), RADIO_SECURITY_MISMATCH},
      {"TkipOnly", RADIO_SECURITY_WPA2_MIXED, text_key("tkip-only-key"), RADIO_SUCCESS},
      {"Nowhere", RADIO_SECURITY_OPEN, {}, RADIO_NETWORK_NOT_FOUND},
      {"Asleep", RADIO_SECURITY_OPEN, {}, RADIO_NETWORK_NOT_FOUND},
  };
  for (const join_case& c : cases) {
    radio_ssid ssid = make_ssid(c.ssid);
    // The length parameter is one byte; the longest key in the table has 64 bytes, so the cast
    // loses nothing. Open rows pass an empty key with length 0.
    int result = wifi_join(&ssid, c.security, c.key.data(), static_cast<uint8_t>(c.key.size()));
    EXPECT_EQ(result, c.expected) << c.ssid << " security " << std::hex << c.security << " key "
                                  << std::string(c.key.begin(), c.key.end());
    // wifi_link_ready answers 0 for a ready link, hence the comparison with 0 before it is matched
    // against the expected success.
    EXPECT_EQ(wifi_link_ready(RADIO_INTERFACE_STATION) == 0, c.expected == RADIO_SUCCESS) << c.ssid;
    // With nullptr the call only tells whether the station has a network; the group test of the
    // Wi-Fi Direct host passes a record to read the addresses.
    EXPECT_EQ(lan_network_of(RADIO_INTERFACE_STATION, nullptr), c.expected == RADIO_SUCCESS) << c.ssid;
  }
}

TEST_F(RadioTest, JoinRefusesRecordsThatDoNotFitTheirFields) {
  start_air(kJoinAir);
  radio_ssid ssid = make_ssid("OpenNet");
  // Only the length is changed on an otherwise good record, so the refusal can be put down to the
  // length check alone.
  ssid.length = 33;  // one past the 32 characters the record holds
  EXPECT_EQ(wifi_join(&ssid, RADIO_SECURITY_OPEN, nullptr, 0), RADIO_BAD_ARGUMENT);
  ssid.length = 0;
  EXPECT_EQ(wifi_join(&ssid, RADIO_SECURITY_OPEN, nullptr, 0), RADIO_BAD_ARGUMENT);
  EXPECT_EQ(wifi_join(nullptr, RADIO_SECURITY_OPEN, nullptr, 0), RADIO_BAD_ARGUMENT);
  ssid = make_ssid("Wpa2Net");
  // One byte more than the 64 hex digits of a PSK. This is a bad argument, whereas 64 characters
  // that are not hex, as in the table above, fit the field and are rejected as a key.
  std::vector<uint8_t> long_key(65, 'a');
  EXPECT_EQ(wifi_join(&ssid, RADIO_SECURITY_WPA2_AES, long_key.data(), 65), RADIO_BAD_ARGUMENT);
  // 13 is the length of this network's real passphrase, so the null pointer is the only thing
  // wrong with the call.
  EXPECT_EQ(wifi_join(&ssid, RADIO_SECURITY_WPA2_AES, nullptr, 13), RADIO_BAD_ARGUMENT);

  radio_ap_details details{};
  details.info.ssid = make_ssid("OpenNet");
  // The specific join takes its SSID from the details record and has to apply the same limit of 32
  // there.
  details.info.ssid.length = 200;
  EXPECT_EQ(wifi_join_specific(&details, nullptr, 0), RADIO_BAD_ARGUMENT);
}

TEST_F(RadioTest, SpecificJoinNeedsTheSameBssidAndChannel) {
  // The two access points differ in address, channel and signal. The weaker one is asked for
  // first, since a join that went by name and strength would pick the other and be noticed.
  start_air(R"(
[radio]
join_ms = 0
[[ap]]
ssid = "Twin"
bssid = "02:00:00:00:00:0a"
channel = 1
rssi = -70
[[ap]]
ssid = "Twin"
bssid = "02:00:00:00:00:0b"
channel = 11
rssi = -40
)");
  radio_ap_details details{};
  details.info.ssid = make_ssid("Twin");
  uint8_t weak[6] = {0x02, 0, 0, 0, 0, 0x0a};
  std::memcpy(details.info.bssid.octet, weak, 6);
  details.info.channel = 1;
  details.info.security = RADIO_SECURITY_OPEN;
  EXPECT_EQ(wifi_join_specific(&details, nullptr, 0), RADIO_SUCCESS);
  // The state text prints addresses in upper case although the air description has them in lower
  // case, so the search string must be upper case.
  EXPECT_NE(radio_state_text().find("bssid=02:00:00:00:00:0A"), std::string::npos) << radio_state_text();

  // Neither twin is on channel 6. Name and address still match the first one, which shows that the
  // channel takes part in the match.
  details.info.channel = 6;
  EXPECT_EQ(wifi_join_specific(&details, nullptr, 0), RADIO_NETWORK_NOT_FOUND);
  EXPECT_NE(wifi_link_ready(RADIO_INTERFACE_STATION), 0) << "a failed join has left the network before";

  // A plain join takes the strongest access point of the name.
  radio_ssid ssid = make_ssid("Twin");
  EXPECT_EQ(wifi_join(&ssid, RADIO_SECURITY_OPEN, nullptr, 0), RADIO_SUCCESS);
  EXPECT_NE(radio_state_text().find("bssid=02:00:00:00:00:0B"), std::string::npos) << radio_state_text();
  // Leaving must clear both the link and the station's entry in the LAN map, which the next two
  // checks read separately.
  EXPECT_EQ(wifi_leave(), RADIO_SUCCESS);
  EXPECT_NE(wifi_link_ready(RADIO_INTERFACE_STATION), 0);
  EXPECT_FALSE(lan_network_of(RADIO_INTERFACE_STATION, nullptr));
}

// Two access points of one name with different security: a join by name
// takes the strongest of those whose security the station asks for.
TEST_F(RadioTest, JoinByNameTakesTheStrongestAccessPointOfTheSecurityAskedFor) {
  // The WPA2 access point is the stronger at -40 and the WPA one the weaker at -70. Choosing by
  // strength before looking at security would send the WPA join to 0A and end in a mismatch.
  start_air(R"(
[radio]
join_ms = 0
[[ap]]
ssid = "Mixed"
bssid = "02:00:00:00:00:0a"
security = "WPA2"
passphrase = "same passphrase"
rssi = -40
[[ap]]
ssid = "Mixed"
bssid = "02:00:00:00:00:0b"
security = "WPA"
passphrase = "same passphrase"
rssi = -70
)");
  radio_ssid ssid = make_ssid("Mixed");
  const std::vector<uint8_t> key = text_key("same passphrase");
  EXPECT_EQ(wifi_join(&ssid, RADIO_SECURITY_WPA_TKIP, key.data(), static_cast<uint8_t>(key.size())), RADIO_SUCCESS);
  EXPECT_NE(radio_state_text().find("bssid=02:00:00:00:00:0B"), std::string::npos) << radio_state_text();
  // There is no leave before this join; the station moves directly from 0B to 0A, and the key is
  // the same for both.
  EXPECT_EQ(wifi_join(&ssid, RADIO_SECURITY_WPA2_AES, key.data(), static_cast<uint8_t>(key.size())), RADIO_SUCCESS);
  EXPECT_NE(radio_state_text().find("bssid=02:00:00:00:00:0A"), std::string::npos) << radio_state_text();
  // No access point of the name has it: the answer is the mismatch.
  EXPECT_EQ(wifi_join(&ssid, RADIO_SECURITY_OPEN, nullptr, 0), RADIO_SECURITY_MISMATCH);
  // The station was still on 0A when the mismatch came back, so this also shows that the refused
  // join dropped that link.
  EXPECT_NE(wifi_link_ready(RADIO_INTERFACE_STATION), 0);
}

TEST_F(RadioTest, PmkOfPassphraseForTheNetworkJoined) {
  start_air(kJoinAir);
  // Room for exactly 64 hex digits and no terminator, which is why the string below is built with
  // an explicit length.
  char pmk[64];
  // The PMK is derived from the passphrase with the SSID as salt, so before a join there is no
  // network name to compute it with.
  EXPECT_EQ(wifi_get_pmk("password", 8, pmk), RADIO_NOT_JOINED);
  radio_ssid ssid = make_ssid("IEEE");
  ASSERT_EQ(wifi_join(&ssid, RADIO_SECURITY_WPA2_AES, reinterpret_cast<const uint8_t*>("password"), 8), 0);
  ASSERT_EQ(wifi_get_pmk("password", 8, pmk), RADIO_SUCCESS);
  EXPECT_EQ(std::string(pmk, 64), kIeeePsk);
  // WPA passphrases have at least 8 characters; the short one is refused although the station is
  // joined.
  EXPECT_EQ(wifi_get_pmk("pass", 4, pmk), RADIO_BAD_ARGUMENT);
}

// One soft AP start that must be refused; the first field only labels the row in a failure
// message.
struct softap_case {
  const char* what;
  radio_ssid ssid;
  uint32_t security;
  std::string key;
  uint8_t channel;
  int expected;
};

TEST_F(RadioTest, SoftApRefusesWhatTheRadioCannotRun) {
  start_air("");
  // The key rows sit on the limits: 7 characters is one short of the 8 that "8charkey" later
  // starts with, and 64 characters are only valid as a hex PSK. Channel 14 is refused here because
  // the radio does not yet run with the JP country.
  const std::vector<softap_case> cases = {
      {"WEP", make_ssid("Ap"), RADIO_SECURITY_WEP_OPEN, "abcde", 6, RADIO_UNSUPPORTED},
      {"WEP shared", make_ssid("Ap"), RADIO_SECURITY_WEP_SHARED, "abcde", 6, RADIO_UNSUPPORTED},
      {"short WPA key", make_ssid("Ap"), RADIO_SECURITY_WPA2_AES, "1234567", 6, RADIO_KEY_REJECTED},
      {"64 non-hex", make_ssid("Ap"), RADIO_SECURITY_WPA2_AES, std::string(64, 'z'), 6, RADIO_KEY_REJECTED},
      {"channel 0", make_ssid("Ap"), RADIO_SECURITY_OPEN, "", 0, RADIO_BAD_CHANNEL},
      {"channel 14 outside JP", make_ssid("Ap"), RADIO_SECURITY_OPEN, "", 14, RADIO_BAD_CHANNEL},
      {"channel 36", make_ssid("Ap"), RADIO_SECURITY_OPEN, "", 36, RADIO_BAD_CHANNEL},
      {"empty SSID", make_ssid(""), RADIO_SECURITY_OPEN, "", 6, RADIO_BAD_ARGUMENT},
      {"unknown security", make_ssid("Ap"), 0x12345678u, "", 6, RADIO_BAD_ARGUMENT},
  };
  for (const softap_case& c : cases) {
    EXPECT_EQ(wifi_start_ap(&c.ssid, c.security, reinterpret_cast<const uint8_t*>(c.key.data()),
                            static_cast<uint8_t>(c.key.size()), c.channel),
              c.expected)
        << c.what;
    // A refused start must leave the interface down. A row that did start would also turn the
    // following ones into RADIO_BUSY.
    EXPECT_NE(wifi_link_ready(RADIO_INTERFACE_SOFTAP), 0) << c.what;
  }
  radio_ssid oversized = make_ssid("Ap");
  oversized.length = 33;
  EXPECT_EQ(wifi_start_ap(&oversized, RADIO_SECURITY_OPEN, nullptr, 0, 6), RADIO_BAD_ARGUMENT);

  radio_ssid ssid = make_ssid("Ravio800_AP");
  const std::string key = "8charkey";
  ASSERT_EQ(wifi_start_ap(&ssid, RADIO_SECURITY_WPA2_AES, reinterpret_cast<const uint8_t*>(key.data()), 8, 6), 0);
  EXPECT_EQ(wifi_link_ready(RADIO_INTERFACE_SOFTAP), 0);
  EXPECT_TRUE(lan_network_of(RADIO_INTERFACE_SOFTAP, nullptr));
  // The arguments are valid, so only the access point already running can cause this refusal.
  EXPECT_EQ(wifi_start_ap(&ssid, RADIO_SECURITY_OPEN, nullptr, 0, 6), RADIO_BUSY);
  EXPECT_EQ(wifi_stop_ap(), RADIO_SUCCESS);
  EXPECT_EQ(wifi_stop_ap(), RADIO_NOT_RUNNING);
  EXPECT_FALSE(lan_network_of(RADIO_INTERFACE_SOFTAP, nullptr));

  // Channel 14 is allowed once the radio runs with the JP country.
  ASSERT_EQ(wifi_management_init('J' | ('P' << 8), nullptr), 0);
  EXPECT_EQ(wifi_start_ap(&ssid, RADIO_SECURITY_OPEN, nullptr, 0, 14), RADIO_SUCCESS);
}

// Settings are written, read back through their getters and finally looked up together in the
// state text. Most setters are also given a value out of range.
TEST_F(RadioTest, RadioOnlySettingsAreKeptAndReadBack) {
  start_air("[radio]\ntx_power_dbm = 12\n");
  radio_mac mac{};
  ASSERT_EQ(wifi_get_mac_address(&mac), 0);
  EXPECT_EQ(air_mac_text(mac.octet), "02:52:56:80:00:01");
  radio_mac changed = {{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}};
  EXPECT_EQ(wifi_set_mac_address(&changed), 0);
  // The lowest bit of the first byte marks a group address: it is set in 0x01 and clear in 0x02. A
  // station cannot own a group address, and the read below proves that the refused one did not
  // replace the last good address.
  radio_mac multicast = {{0x01, 0, 0, 0, 0, 1}};
  EXPECT_EQ(wifi_set_mac_address(&multicast), RADIO_BAD_ARGUMENT);
  ASSERT_EQ(wifi_get_mac_address(&mac), 0);
  EXPECT_EQ(air_mac_text(mac.octet), "02:11:22:33:44:55");

  uint8_t power = 0;
  ASSERT_EQ(wifi_get_tx_power(&power), 0);
  EXPECT_EQ(power, 12);
  EXPECT_EQ(wiced_wifi_set_tx_power(20), 0);
  EXPECT_EQ(wiced_wifi_set_tx_power(32), RADIO_BAD_ARGUMENT);
  // The value is still 20, so the refused 32 did not overwrite it.
  ASSERT_EQ(wifi_get_tx_power(&power), 0);
  EXPECT_EQ(power, 20);

  EXPECT_EQ(wifi_select_antenna(2), RADIO_BAD_ARGUMENT);
  EXPECT_EQ(wifi_select_antenna(1), 0);
  // Both start at 9, a value the radio was never given, so a query that returns 0 without writing
  // its buffer is caught.
  uint8_t tx_antenna = 9, rx_antenna = 9;
  EXPECT_EQ(wifi_send_ioctl(0, RADIO_IOCTL_GET_TX_ANTENNA, false, &tx_antenna, 1), 0);
  EXPECT_EQ(wifi_send_ioctl(0, RADIO_IOCTL_GET_RX_ANTENNA, false, &rx_antenna, 1), 0);
  EXPECT_EQ(tx_antenna, 1);
  EXPECT_EQ(rx_antenna, 1);

  EXPECT_EQ(wifi_set_interference_mode(5), RADIO_BAD_ARGUMENT);
  EXPECT_EQ(wifi_set_interference_mode(3), 0);
  int mode = -1;
  EXPECT_EQ(wwd_wifi_get_interference_mode(&mode), 0);
  EXPECT_EQ(mode, 3);

  EXPECT_EQ(wiced_wifi_enable_powersave_with_throughput(15), RADIO_BAD_ARGUMENT);
  EXPECT_EQ(wiced_wifi_enable_powersave_with_throughput(40), 0);

  // b only: nmode 0, then g-mode 0.
  uint32_t zero = 0;
  EXPECT_EQ(wifi_send_iovar(0, "nmode", true, &zero, 4), 0);
  EXPECT_EQ(wifi_send_ioctl(0, RADIO_IOCTL_SET_G_MODE, true, &zero, 4), 0);
  EXPECT_EQ(wifi_send_iovar(0, "mimo", true, &zero, 4), RADIO_UNSUPPORTED);
  // The country packs its first letter into the low byte: 'D' is 0x44 and 'E' is 0x45, giving
  // 0x4544. The state text is read after this call, so the settings made before it must survive
  // it.
  EXPECT_EQ(wifi_management_init('D' | ('E' << 8), nullptr), 0);

  std::string state = radio_state_text();
  for (const char* expected : {"tx_power=20", "antenna=1", "interference=3", "powersave=2", "powersave_delay=40",
                               "mode=b", "country=DE", "mac=02:11:22:33:44:55"}) {
    EXPECT_NE(state.find(expected), std::string::npos) << expected << " in " << state;
  }
  int32_t rssi = 1;
  EXPECT_EQ(wifi_get_rssi(&rssi), RADIO_NOT_JOINED);
}

}  // namespace
