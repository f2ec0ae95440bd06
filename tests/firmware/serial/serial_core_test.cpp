// The data-mode side of the main loop's byte handling and the command queue
// it drains when the host is silent.
#include <gtest/gtest.h>

#include <string>

#include "firmware/app/air_capture.h"
#include "firmware/app/app_main.h"
#include "firmware/app/command_line.h"
#include "firmware/base/command_events.h"
#include "firmware/config/config_record.h"
#include "firmware/serial/serial_core.h"
#include "firmware/sockets/data_mode.h"
#include "tests/firmware/firmware_unit_test.h"

namespace {

class DataModeBytes : public FirmwareUnitTest {
 protected:
  void SetUp() override {
    FirmwareUnitTest::SetUp();
    EnterDataModeWithNothingHeld();
  }
  void TearDown() override {
    EnterDataModeWithNothingHeld();
    FirmwareUnitTest::TearDown();
  }
  static void EnterDataModeWithNothingHeld() {
    SetSerialMode(SERIAL_MODE_DATA);
    SetDataModeScid(NO_DATA_MODE_SOCKET);
    ForgetHeldPluses();
  }
  // Without a data-mode socket a plain byte sends the held "+" bytes nowhere.
  static void ForgetHeldPluses() {
    Feed("x");
    ASSERT_EQ(EscapePlusHeld(), 0);
  }
  static void Feed(const std::string& bytes) {
    for (char c : bytes) S2wHandleHostByte(static_cast<uint8_t>(c));
  }
};

TEST_F(DataModeBytes, PlusBytesAreHeldUntilSomethingElseComes) {
  const struct {
    const char* bytes;
    uint8_t held;
  } cases[] = {
      {"+", 1},    {"++", 2},     {"+++", 3}, {"++x", 0},  // two "+" and the byte go on as data
      {"++++", 0},                                         // a fourth "+" sends all four
      {"x+", 1},   {"+++x++", 2},
  };
  for (const auto& c : cases) {
    ForgetHeldPluses();
    Feed(c.bytes);
    EXPECT_EQ(EscapePlusHeld(), c.held) << c.bytes;
  }
}

TEST_F(DataModeBytes, BytesAfterLeavingDataModeAreReported) {
  g_app_config.message_level = 3;
  air_reply_buffer[0] = '\0';
  AirCaptureSetStatus(AIR_STATUS_CAPTURING);
  SetSerialMode(SERIAL_MODE_COMMAND);
  DataModeCharInput('x');
  EXPECT_STREQ(air_reply_buffer, "KVS2w_DataCharProcess : error 110\r\n");

  // In data mode without a data-mode socket the byte is dropped silently.
  air_reply_buffer[0] = '\0';
  SetSerialMode(SERIAL_MODE_DATA);
  DataModeCharInput('x');
  EXPECT_STREQ(air_reply_buffer, "");
}

TEST(CommandQueue, PeriodicEventsOnlyIntoAnEmptyQueue) {
  CommandQueueInit();
  command_event event{};
  while (TakeCommandEvent(&event, 0) == 0) {
  }
  PostCommandEvent(104, 0);  // empty: queued
  PostCommandEvent(104, 0);  // one waiting: dropped
  PostCommandEvent(103, 0);  // dropped too
  PostCommandEvent(105, 3);  // queued whatever waits
  ASSERT_EQ(TakeCommandEvent(&event, 0), 0);
  EXPECT_EQ(event.code, 104);
  ASSERT_EQ(TakeCommandEvent(&event, 0), 0);
  EXPECT_EQ(event.code, 105);
  EXPECT_EQ(event.argument, 3);
  EXPECT_NE(TakeCommandEvent(&event, 1), 0);

  // A full queue drops what comes after its twentieth event.
  for (uint16_t i = 0; i < COMMAND_QUEUE_LENGTH + 5; ++i) PostCommandEvent(106, i);
  uint16_t taken = 0;
  while (TakeCommandEvent(&event, 0) == 0) {
    EXPECT_EQ(event.argument, taken);
    ++taken;
  }
  EXPECT_EQ(taken, COMMAND_QUEUE_LENGTH);
}

}  // namespace
