// The network layer's tests: a store of the test's own, an air on loopback
// subnets of the test's own, stored access points, an independent PSK, and
// waits on conditions with deadlines.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "firmware/base/messages.h"
#include "firmware/config/config_record.h"
#include "firmware/config/factory_defaults.h"
#include "firmware/config/wifi_config_section.h"
#include "firmware/net/network_layer.h"
#include "firmware/wifi/wifi_management.h"
#include "platform/air/air_file.h"
#include "platform/bootloader/bootloader_api.h"
#include "platform/radio/radio_wifi.h"
#include "platform/store/dct_store.h"
#include "tests/firmware/firmware_unit_test.h"
#include "tests/firmware/wifi/air_test_helpers.h"

namespace wifi_test {

// The predicate is tested before the clock, so a condition that already holds succeeds even with a
// zero deadline, and it gets one more test after the sleep that crosses the deadline. It runs on
// the calling thread about every 2 ms, so whatever another thread changes must be atomic or locked
// inside it.
template <typename Predicate>
bool WaitUntil(Predicate predicate, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// EXPECT is used because ASSERT cannot return from a function with a value; after a bad text the
// failure is recorded and the test runs on.
inline uint32_t Ipv4(const char* text) {
  uint32_t address = 0;
  EXPECT_TRUE(air_parse_ipv4(text, &address)) << text;
  return address;
}

// A fresh store with the factory defaults, the radio on the given air, and
// the driver started once per process.
class NetworkFixture : public FirmwareUnitTest {
 protected:
  void SetUp() override {
    FirmwareUnitTest::SetUp();
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
    // array.
    char pattern[] = "/tmp/wifi_store_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    char error[256];
    ASSERT_NE(dct_store_open((folder_ + "/ravio800.dct").c_str(), error, sizeof error), DCT_OPEN_UNUSABLE) << error;
    // The record is a global shared by the tests of one process; clearing it first keeps bytes the
    // defaults may not set from carrying over.
    std::memset(&g_app_config, 0, sizeof g_app_config);
    ApplyFactoryDefaults(g_app_config);
    ConfigTextSet(g_app_config.customer, "OSTREL");
    g_app_config.message_level = 1;  // nothing but replies reaches the (absent) host
    ASSERT_EQ(SaveAppConfig(), CONFIG_STORE_OK);
    ASSERT_EQ(SaveWifiConfig(), CONFIG_STORE_OK);
    // Comes after SaveWifiConfig because it reads the section back from the store, zeroes just the
    // entries and writes the whole section again.
    ClearStoredAps();
  }

  void TearDown() override {
    // Both interfaces go down while the radio still runs, and the store's folder is removed after
    // the radio has stopped.
    net_down(NET_INTERFACE_STATION);
    net_down(NET_INTERFACE_SOFTAP);
    radio_stop();
    std::filesystem::remove_all(folder_);
    FirmwareUnitTest::TearDown();
  }

  // A failed ASSERT returns from this helper alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to end the test as well.
  void StartAir(const std::string& text) {
    air_config air;
    std::string error;
    ASSERT_EQ(air_parse(text.data(), text.size(), "test air", &air, &error), 0) << error;
    ASSERT_EQ(radio_start(air), 0);
    ASSERT_EQ(wlan_init(), 0);
  }

  static void ClearStoredAps() {
    wifi_config_section section;
    ASSERT_EQ(dct_read_wifi_config_section(&section), 0);
    std::memset(section.stored_aps, 0, sizeof section.stored_aps);
    ASSERT_EQ(wiced_dct_write_wifi_config_section(&section, sizeof section), 0);
  }

  static void StoreAp(uint32_t index, const std::string& ssid, uint32_t security, const std::string& key) {
    // Starts zeroed, so the bytes behind a short SSID or key are zero. Both texts must fit their
    // fields, as they are copied at full size without a terminator.
    wifi_stored_ap entry{};
    entry.ssid_length = static_cast<uint8_t>(ssid.size());
    std::memcpy(entry.ssid, ssid.data(), ssid.size());
    entry.security = security;
    entry.key_length = static_cast<uint8_t>(key.size());
    std::memcpy(entry.key, key.data(), key.size());
    ASSERT_EQ(bootloader_write_stored_ap(index, &entry), 0);
  }

  static wifi_stored_ap StoredAp(uint32_t index) {
    wifi_config_section section;
    EXPECT_EQ(dct_read_wifi_config_section(&section), 0);
    return section.stored_aps[index];
  }

  std::string folder_;
};

}  // namespace wifi_test
