// The scan list and the security-type scan against the simulated radio, and
// the result ring between the driver's thread and the scanning thread driven
// by hand: a slow reader loses no line and a late end call finds its memory.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/commands/at_commands.h"
#include "firmware/wifi/wifi_scan.h"
#include "platform/radio/radio_wifi.h"
#include "tests/firmware/commands/wcmds_test_support.h"
#include "tests/firmware/firmware_unit_test.h"
#include "tests/platform/radio/radio_test_support.h"

namespace {
using wcmds_test::CapturedOutput;
using wcmds_test::RunCommand;

constexpr char kAir[] = R"(
[[ap]]
ssid = "Alpha"
bssid = "02:A1:00:00:00:01"
channel = 1
rssi = -40
security = "WPA2AES"
passphrase = "alpha-pass"
heard = 2
[[ap]]
ssid = "Alpha"
bssid = "02:A1:00:00:00:02"
channel = 6
rssi = -60
security = "OPEN"
[[ap]]
ssid = "Beta"
bssid = "02:A1:00:00:00:03"
channel = 6
rssi = -70
bss_type = "adhoc"
security = "WEP"
wep_keys = ["abcde"]
[[ap]]
ssid = "Secret"
bssid = "02:A1:00:00:00:04"
channel = 11
rssi = -55
security = "WPA2"
passphrase = "secret-pass"
hidden = true
[[ap]]
ssid = "Shared"
bssid = "02:A1:00:00:00:05"
channel = 13
rssi = -65
security = "WEP-SHARED"
wep_keys = ["abcde"]
)";

constexpr char kShortHeader[] = "Index/SSID/RSSI(-dBm)/Security/Channel\r\n";

class Scan : public FirmwareUnitTest {
 protected:
  void SetUp() override {
    FirmwareUnitTest::SetUp();
    g_app_config.message_level = 2;
    ASSERT_NO_FATAL_FAILURE(start_air(kAir));
  }
  void TearDown() override {
    radio_stop();
    FirmwareUnitTest::TearDown();
  }
  // The list as an air command would capture it (the short lines).
  static std::string List(const std::string& args, int expected = RESULT_OK) {
    CapturedOutput output;
    EXPECT_EQ(RunCommand(KVCmd_WSCAN, args), expected) << args;
    return output.take();
  }
};

TEST_F(Scan, ListsEachAccessPointOnceInChannelOrder) {
  // Alpha is heard twice on channel 1 but listed once; the two Alphas have
  // different BSSIDs and both are listed; the hidden network has no SSID.
  EXPECT_EQ(List(""), std::string(kShortHeader) +
                          "001/Alpha/-40/WPA2/1\r\n"
                          "002/Alpha/-60/Open/6\r\n"
                          "003/Beta/-70/WEP/6\r\n"
                          "004//-55/WPA2-Mixed/11\r\n"
                          "005/Shared/-65/Unknown/13\r\n");
}

TEST_F(Scan, FiltersBySsidBssidAndChannel) {
  EXPECT_EQ(List("=Alpha"), std::string(kShortHeader) + "001/Alpha/-40/WPA2/1\r\n002/Alpha/-60/Open/6\r\n");
  // "=?" and a lone "=" name no SSID; the other fields still apply.
  EXPECT_EQ(List("=?,,6"), std::string(kShortHeader) + "001/Alpha/-60/Open/6\r\n002/Beta/-70/WEP/6\r\n");
  EXPECT_EQ(List("=,02:a1:00:00:00:03"), std::string(kShortHeader) + "001/Beta/-70/WEP/6\r\n");
  // A scan that names the hidden network hears its SSID.
  EXPECT_EQ(List("=Secret,,11,50"), std::string(kShortHeader) + "001/Secret/-55/WPA2-Mixed/11\r\n");
  EXPECT_EQ(List("=Nobody"), kShortHeader);
}

TEST_F(Scan, RefusesFieldsOutOfRange) {
  const std::string cases[] = {
      "=" + std::string(33, 's'), "Alpha",     "=Alpha,12:34", "=Alpha,,0", "=Alpha,,15", "=Alpha,,1,49",
      "=Alpha,,1,1001",           "=Alpha,,x",
  };
  for (const std::string& args : cases) EXPECT_EQ(List(args, RESULT_INVALID_INPUT), "") << args;
  // The limits themselves are taken.
  EXPECT_EQ(List("=" + std::string(32, 's') + ",,14,1000"), kShortHeader);
}

TEST_F(Scan, ARadioThatRefusesGivesError) {
  radio_stop();
  g_app_config.message_level = 3;
  EXPECT_EQ(List("", RESULT_ERROR), "Error starting scan\r\n\r\n");
}

TEST_F(Scan, SecurityTypeOfTheLastInfrastructureResult) {
  const radio_ssid alpha = make_ssid("Alpha");
  // Channel 1 gives WPA2AES, channel 6 open: the later one counts.
  EXPECT_EQ(scan_wifi_and_get_sectype(&alpha), RADIO_SECURITY_OPEN);
  const radio_ssid secret = make_ssid("Secret");
  EXPECT_EQ(scan_wifi_and_get_sectype(&secret), RADIO_SECURITY_WPA2_MIXED);
  const radio_ssid beta = make_ssid("Beta");  // ad hoc only
  EXPECT_EQ(scan_wifi_and_get_sectype(&beta), RADIO_SECURITY_UNKNOWN);
  const radio_ssid nobody = make_ssid("Nobody");
  EXPECT_EQ(scan_wifi_and_get_sectype(&nobody), RADIO_SECURITY_UNKNOWN);
  // A type without a name could only be stored as "still to be found".
  const radio_ssid shared = make_ssid("Shared");
  EXPECT_EQ(scan_wifi_and_get_sectype(&shared), RADIO_SECURITY_UNKNOWN);
}

TEST(ScannedSecurityArgs, GiveBackWhatWsecTakes) {
  char out[SCANNED_SECURITY_ARGS_SIZE];
  const uint8_t passphrase[] = "join-me-now";
  ASSERT_TRUE(MakeScannedSecurityArgs(RADIO_SECURITY_WPA2_AES, passphrase, 11, out, sizeof out));
  EXPECT_STREQ(out, "0,WPA2AES,join-me-now");
  // A 64-byte key goes back as its 128 digits, whatever its bytes are.
  uint8_t raw[64];
  std::string digits;
  for (int i = 0; i < 64; ++i) {
    raw[i] = static_cast<uint8_t>(i * 4);
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", raw[i]);
    digits += pair;
  }
  ASSERT_TRUE(MakeScannedSecurityArgs(RADIO_SECURITY_WPA_TKIP, raw, 64, out, sizeof out));
  EXPECT_EQ(std::string(out), "0,WPA," + digits);
  ASSERT_TRUE(MakeScannedSecurityArgs(RADIO_SECURITY_OPEN, nullptr, 0, out, sizeof out));
  EXPECT_STREQ(out, "0,OPEN,");
  EXPECT_FALSE(MakeScannedSecurityArgs(RADIO_SECURITY_WEP_SHARED, passphrase, 11, out, sizeof out));
  EXPECT_FALSE(MakeScannedSecurityArgs(RADIO_SECURITY_UNKNOWN, passphrase, 11, out, sizeof out));
}

// The driver's side played by a thread of the test: each result written into
// the slot, then the callback.
class Ring : public ::testing::Test {
 protected:
  static void Deliver(scan_workspace* workspace, int n) {
    radio_scan_result* entry = workspace->slot;
    std::memset(entry, 0, sizeof *entry);
    entry->info.ssid.length = 1;
    entry->info.ssid.value[0] = static_cast<uint8_t>(n);
    entry->info.bssid.octet[0] = 0x02;
    entry->info.bssid.octet[5] = static_cast<uint8_t>(n);
    entry->info.channel = 1;
    ScanResultHandler(&workspace->slot, workspace);
  }
};

TEST_F(Ring, ASlowReaderLosesNoResult) {
  constexpr int kResults = 25;
  scan_workspace* workspace = ScanWorkspaceCreate();
  ASSERT_NE(workspace, nullptr);
  std::atomic<int> delivered{0};
  std::thread driver([&] {
    for (int n = 1; n <= kResults; ++n) {
      Deliver(workspace, n);
      Deliver(workspace, n);  // heard twice
      delivered.store(n);
    }
    ScanResultHandler(nullptr, workspace);
    delivered.store(kResults + 1);
  });
  // Nine results fill the ring; the tenth waits for the reader.
  ASSERT_TRUE(wait_until([&] { return delivered.load() >= 9; }));
  EXPECT_LT(delivered.load(), kResults + 1);
  scan_result_entry entry;
  for (int n = 1; n <= kResults; ++n) {
    ASSERT_TRUE(ScanWorkspaceTake(workspace, &entry));
    EXPECT_EQ(entry.result.info.ssid.value[0], n);
  }
  ASSERT_TRUE(ScanWorkspaceTake(workspace, &entry));
  EXPECT_EQ(entry.result.info.channel, SCAN_END_CHANNEL);
  driver.join();
  ScanWorkspaceFinish(workspace, true);
}

TEST_F(Ring, AnEndCallAfterTheReaderLeftFindsItsMemory) {
  scan_workspace* workspace = ScanWorkspaceCreate();
  ASSERT_NE(workspace, nullptr);
  Deliver(workspace, 1);
  scan_result_entry entry;
  ASSERT_TRUE(ScanWorkspaceTake(workspace, &entry));
  // The reader gives up before the end; the driver (not the radio, so it
  // cannot be aborted) still delivers a result and its end afterwards.
  ScanWorkspaceFinish(workspace, false);
  Deliver(workspace, 2);
  ScanResultHandler(nullptr, workspace);  // frees the workspace
}

TEST_F(Ring, MoreAccessPointsThanTheListHoldsAreStillDelivered) {
  scan_workspace* workspace = ScanWorkspaceCreate();
  ASSERT_NE(workspace, nullptr);
  constexpr int kResults = static_cast<int>(SCAN_SEEN_BSSIDS) + 5;
  std::thread driver([&] {
    for (int n = 1; n <= kResults; ++n) Deliver(workspace, n);
    ScanResultHandler(nullptr, workspace);
  });
  scan_result_entry entry;
  int taken = 0;
  while (ScanWorkspaceTake(workspace, &entry) && entry.result.info.channel != SCAN_END_CHANNEL) ++taken;
  driver.join();
  EXPECT_EQ(taken, kResults);
  EXPECT_EQ(workspace->seen_count, SCAN_SEEN_BSSIDS);
  ScanWorkspaceFinish(workspace, true);
}

}  // namespace
