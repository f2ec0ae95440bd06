// The UART settings step that "+USET=" and the serial settings page share:
// every text is one whole setting, and a save the store refuses changes
// nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "firmware/base/result_codes.h"
#include "firmware/config/config_record.h"
#include "firmware/config/uart_settings.h"
#include "platform/bootloader/bootloader_api.h"
#include "platform/store/dct_store.h"
#include "tests/firmware/config/record_bytes.h"

namespace {
using namespace record_test;

struct texts_case {
  uart_setting_texts texts;
  int result;
  uint16_t flow_control;  // checked on RESULT_OK
};

const texts_case kTexts[] = {
    {{"115200", "N", "8", "1", "N"}, RESULT_OK, 0},
    {{"38400", "o", "8", "2", "hW"}, RESULT_OK, 0x300},
    // Flow control in any case, but whole.
    {{"9600", "N", "8", "1", "H"}, RESULT_INVALID_INPUT, 0},
    {{"9600", "N", "8", "1", "HWX"}, RESULT_INVALID_INPUT, 0},
    {{"9600", "N", "8", "1", "NN"}, RESULT_INVALID_INPUT, 0},
    // A comma or quotes are part of the value, never a field boundary.
    {{"9600,N,8", "1", "N", "x", "y"}, RESULT_INVALID_INPUT, 0},
    {{"9600", "N", "8", "1", "N,W"}, RESULT_INVALID_INPUT, 0},
    {{"9600", "\"N\"", "8", "1", "N"}, RESULT_INVALID_INPUT, 0},
    // Missing values: the page's empty text and the command's null one.
    {{"", "N", "8", "1", "N"}, RESULT_INVALID_INPUT, 0},
    {{"9600", "N", "8", "1", ""}, RESULT_INVALID_INPUT, 0},
    {{"9600", nullptr, "8", "1", "N"}, RESULT_INVALID_INPUT, 0},
};

TEST(UartSettingTexts, EachTextIsOneWholeSetting) {
  for (const texts_case& c : kTexts) {
    SCOPED_TRACE(std::string(c.texts.baud) + "|" + (c.texts.parity ? c.texts.parity : "(null)") + "|" +
                 c.texts.flow_control);
    uart_stored_settings out{1, 2, 3, 4, 5, 6};
    ASSERT_EQ(UartSettingsFromTexts(c.texts, &out), c.result);
    if (c.result == RESULT_OK) {
      EXPECT_EQ(out.flow_control, c.flow_control);
    } else {
      EXPECT_EQ(out.baud, 1u) << "refused settings must leave the output alone";
    }
  }
}

class UartSettingsSave : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_record_ = g_app_config;
    char pattern[] = "/tmp/ravio-uart-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    char error[128] = "";
    ASSERT_NE(dct_store_open((folder_ + "/store.dct").c_str(), error, sizeof error), DCT_OPEN_UNUSABLE) << error;
    g_app_config.uart_baud = 115200;
    g_app_config.uart_flow_control = 0;
    g_app_config.message_level = 2;
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    g_app_config = saved_record_;
  }
  static bytes stored_app_section() {
    const uint8_t* section = dct_get_app_section();
    return bytes(section, section + app::size);
  }

  std::string folder_;
  app_config_record saved_record_{};
  const uart_stored_settings odd_hw_{38400, 0x1000, 0x2000, 0x600, 12, 0x300};
};

// The whole running record is saved, a change made in RAM only included,
// with the new settings in their encodings; the running record gets them too.
TEST_F(UartSettingsSave, TheRunningRecordIsSavedWithTheNewSettings) {
  g_app_config.message_level = 3;
  bytes expected(app::size);
  std::memcpy(expected.data(), &g_app_config, app::size);
  put_u32(expected, app::uart_baud, 38400);
  put_u16(expected, app::uart_word_length, 0x1000);
  put_u16(expected, app::uart_stop_bits, 0x2000);
  put_u16(expected, app::uart_parity, 0x600);
  put_u16(expected, app::uart_mode, 12);
  put_u16(expected, app::uart_flow_control, 0x300);
  ASSERT_EQ(SaveUartSettings(odd_hw_), RESULT_OK);
  EXPECT_EQ(stored_app_section(), expected);
  EXPECT_EQ(std::memcmp(expected.data(), &g_app_config, app::size), 0) << "the running record differs from the store";
}

TEST_F(UartSettingsSave, ARefusedSaveChangesNothing) {
  const bytes stored_before = stored_app_section();
  const app_config_record running_before = g_app_config;
  std::filesystem::remove_all(folder_);  // the store can no longer write its file
  EXPECT_EQ(SaveUartSettings(odd_hw_), RESULT_ERROR);
  EXPECT_EQ(std::memcmp(&running_before, &g_app_config, sizeof running_before), 0)
      << "a refused save changed the running record";
  EXPECT_EQ(stored_app_section(), stored_before);
}

}  // namespace
