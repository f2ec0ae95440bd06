// Scans through the result-slot protocol: hidden and duplicate networks,
// dwell spacing, filters, a caller that runs out of entries, and an abort
// after which nothing reaches the caller's freed storage.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/radio/radio_test_support.h"

namespace {

const char* const kScanAir = R"(
[[ap]]
ssid = "First"
channel = 1
rssi = -40
rate_kbps = 54000
[[ap]]
ssid = "Secret"
channel = 6
hidden = true
security = "WPA2AES"
passphrase = "secret-pass"
[[ap]]
ssid = "Echo"
channel = 6
heard = 2
scan_flags = 0
[[ap]]
ssid = "Last"
channel = 11
bss_type = "adhoc"
[[ap]]
ssid = "Fast"
channel = 36
)";

// A caller laid out like the firmware's ring: entries of 57 bytes of which
// the driver may write only the first 53.
struct scan_entry {
  radio_scan_result result;
  uint8_t caller_bytes[4];
};

struct scan_collector {
  std::mutex mutex;
  std::vector<radio_scan_result> results;
  std::vector<std::chrono::steady_clock::time_point> times;
  std::vector<scan_entry> ring = std::vector<scan_entry>(64);
  size_t next = 0;
  radio_scan_result* slot = nullptr;
  std::atomic<bool> ended{false};
  size_t drop_after = SIZE_MAX;  // results before the slot is set to null

  scan_collector() {
    for (scan_entry& entry : ring) std::memset(entry.caller_bytes, 0xA5, 4);
    slot = &ring[0].result;
  }
  static void callback(radio_scan_result** result_slot, void* user_data) {
    auto* self = static_cast<scan_collector*>(user_data);
    if (result_slot == nullptr) {
      self->ended = true;
      return;
    }
    std::lock_guard<std::mutex> lock(self->mutex);
    self->results.push_back(**result_slot);
    self->times.push_back(std::chrono::steady_clock::now());
    ++self->next;
    *result_slot = self->results.size() >= self->drop_after ? nullptr : &self->ring[self->next % 64].result;
  }
  int start(const radio_ssid* ssid, const uint16_t* channels, int dwell_ms, uint8_t bss_type = RADIO_BSS_ANY) {
    radio_scan_extended_params params{5, dwell_ms, 150, 1};
    return wifi_scan(RADIO_SCAN_ACTIVE, bss_type, ssid, nullptr, channels, &params, &scan_collector::callback, &slot,
                     this);
  }
  std::vector<std::string> ssids() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> names;
    for (const radio_scan_result& r : results) {
      names.emplace_back(reinterpret_cast<const char*>(r.info.ssid.value), r.info.ssid.length);
    }
    return names;
  }
};

TEST_F(RadioTest, ScanDeliversEveryNetworkPerChannelSpacedByTheDwellTime) {
  start_air(kScanAir);
  scan_collector scan;
  const int dwell = 15;
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(scan.start(nullptr, nullptr, dwell), 0);
  ASSERT_TRUE(wait_until([&] { return scan.ended.load(); }));

  // Channel order; the hidden network without its name; Echo heard twice.
  std::vector<std::string> expected = {"First", "", "Echo", "Echo", "Last", "Fast"};
  EXPECT_EQ(scan.ssids(), expected);
  ASSERT_EQ(scan.results.size(), 6u);
  const radio_scan_result& first = scan.results[0];
  EXPECT_EQ(first.info.channel, 1);
  EXPECT_EQ(int16_t{first.info.signal_strength}, -40);  // copies: the record is packed
  EXPECT_EQ(uint32_t{first.info.max_data_rate}, 54000u);
  EXPECT_EQ(first.flags, RADIO_SCAN_FLAG_PROBE_RESPONSE);
  EXPECT_EQ(uint32_t{scan.results[1].info.security}, RADIO_SECURITY_WPA2_AES);
  EXPECT_EQ(scan.results[2].flags, RADIO_SCAN_FLAG_BEACON);
  EXPECT_EQ(std::memcmp(scan.results[2].info.bssid.octet, scan.results[3].info.bssid.octet, 6), 0);
  EXPECT_EQ(scan.results[4].info.bss_type, RADIO_BSS_ADHOC);
  EXPECT_EQ(scan.results[5].info.band, 0) << "channel 36 is in the 5 GHz band";

  // Channel 1 ends after one dwell, channel 11 after eleven.
  using std::chrono::milliseconds;
  EXPECT_GE(scan.times[0] - started, milliseconds(dwell));
  EXPECT_GE(scan.times[4] - scan.times[0], milliseconds(10 * dwell));
  // The driver wrote 53 bytes per entry and nothing of the caller's own.
  for (const scan_entry& entry : scan.ring) {
    for (uint8_t b : entry.caller_bytes) ASSERT_EQ(b, 0xA5);
  }
}

TEST_F(RadioTest, ScanFiltersBySsidChannelAndBssType) {
  start_air(kScanAir);
  {
    scan_collector scan;
    radio_ssid ssid = make_ssid("Secret");
    ASSERT_EQ(scan.start(&ssid, nullptr, 1), 0);
    ASSERT_TRUE(wait_until([&] { return scan.ended.load(); }));
    EXPECT_EQ(scan.ssids(), std::vector<std::string>{"Secret"}) << "a scan naming a hidden network finds it";
  }
  {
    scan_collector scan;
    const uint16_t channels[] = {11, 6, 0};
    ASSERT_EQ(scan.start(nullptr, channels, 1, RADIO_BSS_INFRASTRUCTURE), 0);
    ASSERT_TRUE(wait_until([&] { return scan.ended.load(); }));
    EXPECT_EQ(scan.ssids(), (std::vector<std::string>{"", "Echo", "Echo"}));
  }
  {
    scan_collector scan;
    radio_ssid bad = make_ssid("x");
    bad.length = 40;
    EXPECT_EQ(scan.start(&bad, nullptr, 1), RADIO_BAD_ARGUMENT);
  }
}

TEST_F(RadioTest, ScanDropsResultsWhileTheCallerHasNoEntryAndStillEnds) {
  start_air(kScanAir);
  scan_collector scan;
  scan.drop_after = 2;
  ASSERT_EQ(scan.start(nullptr, nullptr, 1), 0);
  ASSERT_TRUE(wait_until([&] { return scan.ended.load(); }));
  EXPECT_EQ(scan.results.size(), 2u);
}

TEST_F(RadioTest, OneScanAtATime) {
  start_air(kScanAir);
  scan_collector first, second;
  ASSERT_EQ(first.start(nullptr, nullptr, 5), 0);
  EXPECT_EQ(second.start(nullptr, nullptr, 5), RADIO_BUSY);
  ASSERT_TRUE(wait_until([&] { return first.ended.load(); }));
  EXPECT_EQ(second.start(nullptr, nullptr, 1), 0);
  ASSERT_TRUE(wait_until([&] { return second.ended.load(); }));
}

// A late result of an aborted scan must not reach storage the caller freed
// after the abort (ASan reports any such write).
TEST_F(RadioTest, AbortedScanNeverTouchesFreedStorage) {
  start_air(kScanAir);
  auto freed = std::make_unique<scan_collector>();
  ASSERT_EQ(freed->start(nullptr, nullptr, 10), 0);
  ASSERT_TRUE(wait_until([&] { return !freed->ssids().empty(); }));
  EXPECT_EQ(wifi_scan_abort(), 0);
  freed.reset();
  EXPECT_EQ(wifi_scan_abort(), RADIO_NOT_RUNNING);

  // The aborted scan's next step falls due before this scan's last one.
  scan_collector later;
  ASSERT_EQ(later.start(nullptr, nullptr, 10), 0);
  ASSERT_TRUE(wait_until([&] { return later.ended.load(); }));
  EXPECT_EQ(later.ssids().size(), 6u);
}

struct blocking_collector {
  std::atomic<bool> in_callback{false};
  std::atomic<bool> release{false};
  std::atomic<bool> abort_returned{false};
  std::atomic<bool> abort_returned_while_inside{false};
  radio_scan_result entry{};
  radio_scan_result* slot = &entry;
  static void callback(radio_scan_result** result_slot, void* user_data) {
    auto* self = static_cast<blocking_collector*>(user_data);
    if (result_slot == nullptr || self->in_callback) return;
    self->in_callback = true;
    wait_until([&] { return self->release.load(); });
    if (self->abort_returned) self->abort_returned_while_inside = true;
  }
};

TEST_F(RadioTest, AbortWaitsForARunningCallback) {
  start_air(kScanAir);
  blocking_collector scan;
  radio_scan_extended_params params{5, 1, 150, 1};
  ASSERT_EQ(wifi_scan(RADIO_SCAN_ACTIVE, RADIO_BSS_ANY, nullptr, nullptr, nullptr, &params,
                      &blocking_collector::callback, &scan.slot, &scan),
            0);
  ASSERT_TRUE(wait_until([&] { return scan.in_callback.load(); }));
  std::thread aborter([&] {
    wifi_scan_abort();
    scan.abort_returned = true;
  });
  // The abort has cleared the scan and now waits for the callback.
  ASSERT_TRUE(wait_until([] { return radio_state_text().find("scanning=0") != std::string::npos; }));
  scan.release = true;
  aborter.join();
  EXPECT_FALSE(scan.abort_returned_while_inside.load());
}

}  // namespace
