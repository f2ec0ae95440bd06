// The one fixture of the firmware's unit suites: the shared firmware state a
// test may change (the live record, the serial mode and data-mode flags, the
// air capture) is saved before it and put back after, and the hooks the
// application registers at start are in place. Fixtures derive from it and
// call its SetUp and TearDown first and last.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "firmware/app/air_capture.h"
#include "firmware/app/app_hooks.h"
#include "firmware/config/config_record.h"
#include "firmware/serial/serial_core.h"

class FirmwareUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAppHooks();
    saved_record_ = g_app_config;
    saved_mode_ = SerialMode();
    saved_scid_ = DataModeScid();
    saved_socket_flag_ = DataModeSocketFlag();
  }
  void TearDown() override {
    AirCaptureSetStatus(AIR_STATUS_IDLE);
    SetSerialMode(saved_mode_);
    SetDataModeScid(saved_scid_);
    SetDataModeSocketFlag(saved_socket_flag_);
    g_app_config = saved_record_;
  }

 private:
  app_config_record saved_record_{};
  uint8_t saved_mode_ = SERIAL_MODE_COMMAND;
  uint8_t saved_scid_ = NO_DATA_MODE_SOCKET;
  uint8_t saved_socket_flag_ = 0;
};
