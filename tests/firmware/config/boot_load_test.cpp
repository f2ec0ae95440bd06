// Loading the record at start against a real store file: the version check,
// the kept fields, the save, the repair of a damaged record and the Wi-Fi
// section written on every start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "firmware/config/config_record.h"
#include "firmware/config/factory_defaults.h"
#include "firmware/config/wifi_config_section.h"
#include "platform/bootloader/bootloader_api.h"
#include "platform/store/dct_store.h"
#include "tests/firmware/config/record_bytes.h"

namespace {
using namespace record_test;

// Each test gets a folder and store file of its own. The usual order is to put a record into the
// store, run LoadConfigAtBoot, look at the live record, then call reopen and look at the stored
// sections. The reopen matters: it shows what reached the file and not just what the store holds
// in memory.
class BootLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/ravio-record-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    path_ = folder_ + "/store.dct";
    reopen();
    // g_app_config is shared by all tests of the program; clearing it keeps the values of an
    // earlier test from passing for loaded ones.
    std::memset(&g_app_config, 0, sizeof(g_app_config));
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Reads the store back from its file, as the next start would.
  void reopen() {
    char error[128] = "";
    const dct_open_result result = dct_store_open(path_.c_str(), error, sizeof(error));
    // A missing file is a normal result, as the new folder has none when SetUp opens the store for
    // the first time.
    ASSERT_TRUE(result == DCT_OPEN_LOADED || result == DCT_OPEN_MISSING) << error;
  }
  void store_app_section(const bytes& image) {
    ASSERT_EQ(dct_store_write(DCT_SECTION_APP, 0, image.data(), static_cast<uint32_t>(image.size())), 0);
  }
  // Returns a copy, so an image taken before a later write or reopen still holds the old bytes.
  bytes stored_app_section() const {
    const uint8_t* section = dct_get_app_section();
    return bytes(section, section + app::size);
  }
  bytes stored_wifi_section() const {
    const uint8_t* section = dct_get_wifi_config_section();
    return bytes(section, section + wifi::size);
  }
  static bytes live_record() {
    bytes image(app::size);
    std::memcpy(image.data(), &g_app_config, app::size);
    return image;
  }

  // A record of the current version with settings a user made.
  static bytes user_record() {
    // Starts from zeros, so fields not set below are empty and not erased bytes.
    bytes image(app::size, 0);
    put_text(image, app::version, "1.0.4.9");
    // Baud rate, message level, echo and antenna differ from the defaults of the VANTO variant,
    // which are 9600, 2, 1 and 1. A test can therefore tell a stored value from a default.
    put_u32(image, app::uart_baud, 57600);
    put_u16(image, app::uart_mode, 12);
    put_u8(image, app::message_level, 3);
    put_u8(image, app::echo, 0);
    put_text(image, app::sta_ssid, "Workshop");
    put_text(image, app::sta_key, "workshop-pass");
    put_u8(image, app::sta_key_length, 13);
    put_text(image, app::country, "KR");
    put_text(image, app::sform_chars, "{,}\r\n");
    put_text(image, app::sform_flags, "111111111", false);
    put_text(image, app::event_format, "1111111111", false);
    put_text(image, app::web_menu_mask, "1111111", false);
    // A slot takes 16 bytes, with the pin in its second word. For i = 2 the three writes go to
    // bytes 32, 36 and 40 of the table, and pin 6 is the one at 36.
    const uint32_t pins[5] = {1, 5, 6, 7, 8};
    for (size_t i = 0; i < 5; ++i) {
      put_u32(image, app::gpio_slots + 16 * i, 1);
      put_u32(image, app::gpio_slots + 16 * i + 4, pins[i]);
      put_u32(image, app::gpio_slots + 16 * i + 8, 3);
    }
    put_text(image, app::customer, "VANTO");
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
    for (size_t i = 0; i < 6; ++i) put_u8(image, app::mac_address + i, mac[i]);
    put_text(image, app::dns1, "8.8.8.8");
    put_text(image, app::aircmd_open_type, "SO");
    put_u8(image, app::aircmd_protocol, 'U');
    put_u16(image, app::aircmd_port, 50001);
    put_u8(image, app::aircmd_option, 1);
    put_u16(image, app::smode, 0x1234);
    put_u8(image, app::antenna, 0);
    return image;
  }

  std::string folder_, path_;
};

TEST_F(BootLoad, BlankStoreGetsTheDefaultsAndIsSaved) {
  EXPECT_EQ(LoadConfigAtBoot(), CONFIG_STORE_OK);
  EXPECT_STREQ(g_app_config.version, "1.0.4.9");
  EXPECT_EQ(g_app_config.message_level, 2);
  EXPECT_EQ(g_app_config.echo, 1);
  EXPECT_EQ(g_app_config.uart_baud, 115200u);
  // Erased bytes in the customer field are no name: the default variant, and
  // the field now ends inside itself.
  EXPECT_LT(ConfigTextLength(g_app_config.customer, sizeof(g_app_config.customer)), sizeof(g_app_config.customer));
  // Taken before the reopen, so the bytes read back from the file are compared with what the load
  // left in memory.
  const bytes live = live_record();
  reopen();
  EXPECT_EQ(stored_app_section(), live);
  // 7 is the length of the default SSID "RavioAP", so the Wi-Fi section was written from the
  // defaults in the same start.
  EXPECT_EQ(get_u8(stored_wifi_section(), wifi::sta_ssid_length), 7);
}

// Comparing whole images also shows that the repair leaves a sound record alone, down to its
// unused bytes.
TEST_F(BootLoad, RecordOfTheCurrentVersionIsUsedAsStored) {
  const bytes stored = user_record();
  store_app_section(stored);
  EXPECT_EQ(LoadConfigAtBoot(), CONFIG_STORE_OK);
  EXPECT_EQ(live_record(), stored);
  EXPECT_EQ(g_app_config.message_level, 3);
  EXPECT_EQ(g_app_config.echo, 0);
  reopen();
  EXPECT_EQ(stored_app_section(), stored);
}

TEST_F(BootLoad, AnyOtherVersionGetsTheVariantsDefaultsAndKeepsTheKeptFields) {
  const std::string versions[] = {
      std::string("1.0.4.8\0", 8), std::string("1.0.4.9X", 8),         std::string("1.0.4.\0\0", 8),
      std::string("1.0.5.9\0", 8), std::string("\0\0\0\0\0\0\0\0", 8),
  };
  for (const std::string& version : versions) {
    SCOPED_TRACE(version.c_str());
    bytes stored = user_record();
    put_text(stored, app::version, version, false);
    store_app_section(stored);
    // Without this the defaults applied in the previous round would still be in memory and could
    // hide a load that did nothing.
    std::memset(&g_app_config, 0, sizeof(g_app_config));

    EXPECT_EQ(LoadConfigAtBoot(), CONFIG_STORE_OK);
    const bytes live = live_record();
    EXPECT_EQ(get_chars(live, app::version, 8), std::string("1.0.4.9\0", 8));
    EXPECT_EQ(get_u8(live, app::message_level), 2);
    EXPECT_EQ(get_u8(live, app::echo), 1);
    EXPECT_EQ(get_chars(live, app::sta_ssid, 8), std::string("RavioAP\0", 8));
    // The stored variant chose the defaults.
    EXPECT_EQ(get_u32(live, app::uart_baud), 9600u);
    EXPECT_EQ(get_u8(live, app::antenna), 1);
    // Kept: variant, MAC, DNS, air-command settings, smode.
    for (size_t offset : {app::customer, app::mac_address, app::dns1, app::aircmd_open_type, app::aircmd_protocol,
                          app::aircmd_port, app::aircmd_option, app::smode}) {
      // One byte per field is compared here; the MAC address and the port are compared in full
      // below.
      EXPECT_EQ(get_u8(live, offset), get_u8(stored, offset)) << "offset 0x" << std::hex << offset;
    }
    EXPECT_EQ(get_chars(live, app::mac_address, 6), get_chars(stored, app::mac_address, 6));
    EXPECT_EQ(get_u16(live, app::aircmd_port), 50001);
    reopen();
    EXPECT_EQ(stored_app_section(), live);
  }
}

TEST_F(BootLoad, DamagedRecordIsRepairedBeforeUse) {
  bytes stored = user_record();
  // Each damage breaks one rule: 33 characters leave the SSID without room for its NUL, 250 is
  // more than the 64 bytes of a key, 21 characters overfill the user name, 77 lies above the
  // highest message level, and slot 0 loses its pin.
  put_fill(stored, app::sta_ssid, 33, 'W');
  put_u8(stored, app::sta_key_length, 250);
  put_fill(stored, app::web_user, 21, 'u');
  put_u8(stored, app::message_level, 77);
  put_u32(stored, app::gpio_slots + 4, 0);
  store_app_section(stored);

  EXPECT_EQ(LoadConfigAtBoot(), CONFIG_STORE_OK);
  EXPECT_EQ(ConfigTextLength(g_app_config.sta_ssid, sizeof(g_app_config.sta_ssid)), 32u);
  EXPECT_EQ(g_app_config.sta_key_length, 64);
  // strlen is usable here because the repair put a NUL inside the field; 21 characters were cut to
  // 20.
  EXPECT_EQ(std::strlen(g_app_config.web_user), 20u);
  EXPECT_EQ(g_app_config.message_level, 3);
  EXPECT_EQ(g_app_config.gpio_slots[0].pin, 1u);
  const bytes section = stored_wifi_section();
  // The Wi-Fi section shows the repaired lengths, 32 and 64, so the repair has to run before the
  // section is built. In the other order 250 would be copied as a key length.
  EXPECT_EQ(get_u8(section, wifi::sta_ssid_length), 32);
  EXPECT_EQ(get_u8(section, wifi::sta_key_length), 64);
}

TEST_F(BootLoad, WifiSectionIsRebuiltOnEveryStartKeepingItsOtherBytes) {
  // The filler makes untouched bytes recognizable: after the load, 0x5A marks what the rebuild
  // left alone.
  bytes wifi_before(wifi::size, 0x5A);
  put_u8(wifi_before, wifi::configured, 1);
  ASSERT_EQ(dct_store_write(DCT_SECTION_WIFI, 0, wifi_before.data(), wifi::size), 0);
  store_app_section(user_record());

  EXPECT_EQ(LoadConfigAtBoot(), CONFIG_STORE_OK);
  reopen();
  const bytes section = stored_wifi_section();
  EXPECT_EQ(get_u8(section, wifi::configured), 1);
  EXPECT_EQ(get_u8(section, wifi::sta_ssid_length), 8);
  EXPECT_EQ(get_chars(section, wifi::sta_ssid, 8), "Workshop");
  // The SSID is written by its length of 8, with no NUL and no clearing behind it, so the next
  // byte still holds the filler.
  EXPECT_EQ(get_u8(section, wifi::sta_ssid + 8), 0x5A);
  EXPECT_EQ(get_u8(section, wifi::sta_key_length), 13);
  EXPECT_EQ(get_chars(section, wifi::sta_key, 13), "workshop-pass");
  // The two letters of "KR" read as a little-endian number: K is 0x4B in the low byte and R is
  // 0x52 above it.
  EXPECT_EQ(get_u32(section, wifi::country), 0x524Bu);
  EXPECT_EQ(get_u8(section, wifi::mac_address + 5), 0xCC);
  EXPECT_EQ(get_chars(section, wifi::stored_ap_2, 484), std::string(484, '\x5A'));
}

TEST_F(BootLoad, FailedStoreWritesAreReported) {
  // This has to come before the folder is removed, since the helper asserts that its write
  // succeeds.
  store_app_section(user_record());
  // With its folder gone the store can no longer replace its file.
  std::filesystem::remove_all(folder_);
  bytes stale = user_record();
  put_text(stale, app::version, "0.9", true);
  app_config_record record;
  std::memcpy(&record, stale.data(), sizeof(record));
  {
    // The guard covers the copy alone; the inner block ends it before the save functions are
    // called.
    record_guard guard;
    g_app_config = record;
  }
  EXPECT_EQ(SaveAppConfig(), CONFIG_STORE_FAILED);
  EXPECT_EQ(SaveWifiConfig(), CONFIG_STORE_FAILED);
  EXPECT_EQ(LoadConfigAtBoot(), CONFIG_STORE_FAILED);
  // The record itself is still usable: defaults applied in RAM.
  EXPECT_STREQ(g_app_config.version, "1.0.4.9");
}

TEST_F(BootLoad, FactoryResetIsSavedOrReportsTheFailure) {
  store_app_section(user_record());
  ASSERT_EQ(LoadConfigAtBoot(), CONFIG_STORE_OK);
  g_app_config.message_level = 3;
  EXPECT_EQ(SaveFactoryDefaults(), CONFIG_STORE_OK);
  reopen();
  const bytes stored = stored_app_section();
  EXPECT_EQ(get_u8(stored, app::message_level), 2);
  // The reset keeps the customer name and takes that variant's defaults, so 57600 becomes the 9600
  // of VANTO and not the 115200 of the default variant.
  EXPECT_EQ(get_u32(stored, app::uart_baud), 9600u);
  EXPECT_EQ(get_chars(stored, app::customer, 6), std::string("VANTO\0", 6));

  // The first reset has shown that saving works, so the failure expected here comes from the
  // missing folder.
  std::filesystem::remove_all(folder_);
  EXPECT_EQ(SaveFactoryDefaults(), CONFIG_STORE_FAILED);
}

}  // namespace
