// The Wi-Fi management module over the simulated radio: which stored entries
// are tried, the re-join after a key handshake that never ends, and the web
// scan's delivery of each access point once.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "tests/firmware/wifi/wifi_test_support.h"

namespace {
using namespace wifi_test;

std::atomic<int> link_ups{0};
std::atomic<int> link_downs{0};
std::mutex order_lock;
// The network worker can still call back while the process exits: the
// record of the order lives on until the very end.
std::vector<char>& link_order = *new std::vector<char>;
void CountLinkUp() {
  link_ups.fetch_add(1);
  std::lock_guard<std::mutex> hold(order_lock);
  link_order.push_back('U');
}
void CountLinkDown() {
  link_downs.fetch_add(1);
  std::lock_guard<std::mutex> hold(order_lock);
  link_order.push_back('D');
}

class WifiManagement : public NetworkFixture {
 protected:
  void SetUp() override {
    NetworkFixture::SetUp();
    link_ups = 0;
    link_downs = 0;
    // The worker may still be recording the last test's link return.
    std::lock_guard<std::mutex> hold(order_lock);
    link_order.clear();
  }

  // One WPA2 network joined with DHCP, the counting callbacks registered.
  void JoinWpa2(const std::string& ssid, const std::string& passphrase, const std::string& ap_extra = "") {
    ASSERT_NO_FATAL_FAILURE(StartAir("[radio]\njoin_ms = 2\nhandshake_ms = 2\n[[ap]]\nssid = \"" + ssid +
                                     "\"\nsecurity = \"WPA2AES\"\npassphrase = \"" + passphrase + "\"\n" + ap_extra +
                                     "\n"));
    ASSERT_EQ(net_init(), 0);
    ASSERT_EQ(net_register_link_callback(CountLinkUp, CountLinkDown), 0);
    StoreAp(0, ssid, RADIO_SECURITY_WPA2_AES, passphrase);
    ASSERT_EQ(wiced_network_up(NET_INTERFACE_STATION, NET_CONFIG_DHCP_CLIENT, nullptr), 0);
  }
};

TEST_F(WifiManagement, ErasedOrEmptyEntriesAreNeverTried) {
  ASSERT_NO_FATAL_FAILURE(StartAir(R"(
[[ap]]
ssid = "Erased"
security = "OPEN"
)"));
  for (uint8_t fill : {0x00, 0xFF}) {
    wifi_config_section section;
    ASSERT_EQ(dct_read_wifi_config_section(&section), 0);
    std::memset(section.stored_aps, fill, sizeof section.stored_aps);
    ASSERT_EQ(wiced_dct_write_wifi_config_section(&section, sizeof section), 0);
    EXPECT_EQ(wlan_join_stored_aps(), -1) << "fill " << int(fill);
    EXPECT_NE(wifi_link_ready(RADIO_INTERFACE_STATION), 0);
  }
}

TEST_F(WifiManagement, LaterEntryJoinsWhenTheFirstIsNotHeard) {
  ASSERT_NO_FATAL_FAILURE(StartAir(R"(
[[ap]]
ssid = "Second"
security = "WPA2AES"
passphrase = "second-pass"
)"));
  StoreAp(0, "Missing", RADIO_SECURITY_WPA2_AES, "missing-pass");
  StoreAp(3, "Second", RADIO_SECURITY_WPA2_AES, "second-pass");
  ASSERT_EQ(wlan_join_stored_aps(), 0);
  char ssid[33];
  wlan_joined_ssid(ssid);
  EXPECT_STREQ(ssid, "Second");
  EXPECT_EQ(joined_security.load(), RADIO_SECURITY_WPA2_AES);
  EXPECT_EQ(wlan_link_up.load(), 1);
  wlan_leave();
  wlan_joined_ssid(ssid);
  EXPECT_STREQ(ssid, "");
  EXPECT_EQ(wlan_link_up.load(), 0);
}

// A 32-byte SSID fills its field with no NUL; it is used by its length.
TEST_F(WifiManagement, FullLengthSsidJoinsByItsLength) {
  const std::string ssid(32, 'S');
  ASSERT_NO_FATAL_FAILURE(StartAir("[[ap]]\nssid = \"" + ssid + "\"\nsecurity = \"OPEN\"\n"));
  StoreAp(0, ssid, RADIO_SECURITY_OPEN, "");
  ASSERT_EQ(wlan_join_stored_aps(), 0);
  char joined[33];
  wlan_joined_ssid(joined);
  EXPECT_EQ(std::string(joined), ssid);
}

// The link returns but its key handshake never finishes: after 3 s the
// module leaves, joins again, and keeps the PSK in the stored entry.
TEST_F(WifiManagement, SilentHandshakeAfterALinkReturnRejoinsAndStoresThePsk) {
  ASSERT_NO_FATAL_FAILURE(JoinWpa2("Silent", "silent-pass", "handshake = \"silent\""));
  std::string reply;
  ASSERT_EQ(radio_apply_event({0, "ap-down", "Silent"}, &reply), 0) << reply;
  ASSERT_TRUE(WaitUntil([] { return link_downs.load() == 1; }));
  ASSERT_EQ(radio_apply_event({0, "ap-up", "Silent"}, &reply), 0) << reply;
  const auto returned = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([] { return link_ups.load() == 1; }, std::chrono::seconds(8)));
  EXPECT_GE(std::chrono::steady_clock::now() - returned, std::chrono::milliseconds(WLAN_HANDSHAKE_TIMEOUT_MS));
  EXPECT_EQ(link_downs.load(), 1);
  const wifi_stored_ap entry = StoredAp(0);
  EXPECT_EQ(entry.key_length, 64);
  EXPECT_EQ(std::string(entry.key, 64), PskHex("silent-pass", "Silent"));
  EXPECT_EQ(wifi_link_ready(RADIO_INTERFACE_STATION), 0);
}

// A handshake failure on a usable link starts the re-join at once.
TEST_F(WifiManagement, FailedHandshakeRejoins) {
  ASSERT_NO_FATAL_FAILURE(JoinWpa2("Shaky", "shaky-pass"));
  std::string reply;
  ASSERT_EQ(radio_apply_event({0, "handshake", "", RADIO_HANDSHAKE_FAILED}, &reply), 0) << reply;
  ASSERT_TRUE(WaitUntil([] { return link_ups.load() == 1; }));
  std::lock_guard<std::mutex> hold(order_lock);
  EXPECT_EQ(link_order, (std::vector<char>{'D', 'U'})) << "the dropped link is reported before it returns";
  EXPECT_EQ(wlan_link_up.load(), 1);
}

struct scan_collector {
  std::mutex lock;
  std::vector<wlan_scan_result> records;
  std::atomic<bool> complete{false};
  static void Take(wlan_scan_result* record, void* user_data) {
    auto* self = static_cast<scan_collector*>(user_data);
    {
      std::lock_guard<std::mutex> hold(self->lock);
      self->records.push_back(*record);
    }
    if (record->scan_complete == 1) self->complete = true;
    wlan_scan_result_free(record);
  }
};

TEST_F(WifiManagement, WebScanDeliversEachAccessPointOnceThenTheEnd) {
  ASSERT_NO_FATAL_FAILURE(StartAir(R"(
[[ap]]
ssid = "Twice"
bssid = "02:A1:00:00:00:01"
channel = 1
heard = 3
[[ap]]
ssid = "BeaconOnly"
bssid = "02:A1:00:00:00:02"
channel = 6
scan_flags = 0
heard = 2
[[ap]]
ssid = "Twice"
bssid = "02:A1:00:00:00:03"
channel = 11
)"));
  scan_collector collector;
  ASSERT_EQ(wlan_scan_networks(scan_collector::Take, &collector), 0);
  ASSERT_TRUE(WaitUntil([&] { return collector.complete.load(); }));
  std::lock_guard<std::mutex> hold(collector.lock);
  ASSERT_EQ(collector.records.size(), 4u);
  std::vector<uint8_t> last_octets;
  for (size_t i = 0; i + 1 < collector.records.size(); ++i) {
    EXPECT_EQ(collector.records[i].scan_complete, 0);
    last_octets.push_back(collector.records[i].result.info.bssid.octet[5]);
  }
  std::sort(last_octets.begin(), last_octets.end());
  EXPECT_EQ(last_octets, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(collector.records.back().scan_complete, 1);
  EXPECT_EQ(collector.records.back().result.info.ssid.length, 0);
}

}  // namespace
