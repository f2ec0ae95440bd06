// Running command handlers with their output captured, on a store file of
// the test's own.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "firmware/app/air_capture.h"
#include "firmware/base/messages.h"
#include "firmware/config/config_record.h"
#include "firmware/config/factory_defaults.h"
#include "firmware/config/wifi_config_section.h"
#include "platform/store/dct_store.h"
#include "tests/firmware/config/record_bytes.h"
#include "tests/firmware/firmware_unit_test.h"

namespace wcmds_test {

// Output of the handlers goes into the air reply buffer instead of the host.
class CapturedOutput {
 public:
  CapturedOutput() {
    air_reply_buffer[0] = '\0';
    AirCaptureSetStatus(AIR_STATUS_CAPTURING);
  }
  ~CapturedOutput() { AirCaptureSetStatus(AIR_STATUS_IDLE); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  std::string take() {
    PrintLock();
    std::string text = air_reply_buffer;
    air_reply_buffer[0] = '\0';
    PrintUnlock();
    return text;
  }
};

inline int RunCommand(int (*handler)(char*), const std::string& args) {
  std::string text = args;
  return handler(text.data());
}

// A fresh store in a temporary folder holding the factory defaults, as the
// start-up leaves it; the live record holds the same.
class StoreFixture : public FirmwareUnitTest {
 protected:
  void SetUp() override {
    FirmwareUnitTest::SetUp();
    char pattern[] = "/tmp/wcmds_store_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    const std::string path = folder_ + "/ravio800.dct";
    char error[256];
    ASSERT_NE(dct_store_open(path.c_str(), error, sizeof error), DCT_OPEN_UNUSABLE) << error;
    std::memset(&g_app_config, 0, sizeof g_app_config);
    ApplyFactoryDefaults(g_app_config);
    ConfigTextSet(g_app_config.customer, "OSTREL");
    // Level 2: results and replies, no diagnostics in the captured text.
    g_app_config.message_level = 2;
    ASSERT_EQ(SaveAppConfig(), CONFIG_STORE_OK);
    ASSERT_EQ(SaveWifiConfig(), CONFIG_STORE_OK);
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    FirmwareUnitTest::TearDown();
  }

  static record_test::bytes Section(dct_section_id id) {
    const uint8_t* data = dct_store_section(id);
    return record_test::bytes(data, data + dct_section_size(id));
  }
  static record_test::bytes StoredWifi() { return Section(DCT_SECTION_WIFI); }
  static record_test::bytes StoredApp() { return Section(DCT_SECTION_APP); }
  // From here on every store write fails.
  void BreakStore() { std::filesystem::remove_all(folder_); }

  std::string folder_;
};

}  // namespace wcmds_test
