// "+WCHECK=" argument checks and what stays stored, the interface the link
// check watches, the Wi-Fi Direct commands' refusals, and a failed group
// join handing the stored socket back to the main loop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "firmware/app/command_dispatch.h"
#include "firmware/base/command_events.h"
#include "firmware/base/result_codes.h"
#include "firmware/commands/at_commands.h"
#include "firmware/config/config_record.h"
#include "firmware/config/factory_defaults.h"
#include "firmware/wifi/link_check.h"
#include "firmware/wifi/p2p.h"
#include "platform/air/air_file.h"
#include "platform/radio/radio_wifi.h"
#include "tests/firmware/firmware_unit_test.h"

namespace {

// The handlers take a writable text, so each call gets its own copy of the arguments, which lasts
// until the handler returns.
int RunCommand(int (*handler)(char*), const char* args) {
  std::string text = args;
  return handler(text.data());
}

// The settings are global, so each test starts from zeroed memory with the factory defaults
// applied on top. The radio is stopped before the base class cleans up, whether or not the test
// started one.
class Commands : public FirmwareUnitTest {
 protected:
  void SetUp() override {
    FirmwareUnitTest::SetUp();
    std::memset(&g_app_config, 0, sizeof g_app_config);
    ApplyFactoryDefaults(g_app_config);
  }
  void TearDown() override {
    radio_stop();
    FirmwareUnitTest::TearDown();
  }
};

struct command_case {
  const char* args;
  int result;
};

TEST_F(Commands, WcheckRefusesValuesOutOfRangeAndStoresNothing) {
  // The thread is taken as running, so no test starts one.
  wcheck_running.store(1);
  // The rows step just outside each range: the interval runs from 10 to 86400, the count from 5 to
  // 20 and the threshold from 1 to 20. The first three values are required, and an empty field
  // counts as wrong, not as 0.
  const command_case refused[] = {
      {"", RESULT_INVALID_INPUT},          {"x", RESULT_INVALID_INPUT},        {"9,5,1", RESULT_INVALID_INPUT},
      {"86401,5,1", RESULT_INVALID_INPUT}, {"10,4,1", RESULT_INVALID_INPUT},   {"10,21,1", RESULT_INVALID_INPUT},
      {"10,5,0", RESULT_INVALID_INPUT},    {"10,5,21", RESULT_INVALID_INPUT},  {"10,5", RESULT_INVALID_INPUT},
      {"10,,1", RESULT_INVALID_INPUT},     {"10,5,1,x", RESULT_INVALID_INPUT}, {"10,5,1,256", RESULT_INVALID_INPUT},
  };
  for (const command_case& c : refused) {
    EXPECT_EQ(RunCommand(KVCmd_WCHECK, c.args), c.result) << c.args;
    // Both values are 0 after SetUp, so anything else would mean that a refused command had stored
    // part of its arguments.
    EXPECT_EQ(g_app_config.wcheck_interval, 0u) << c.args;
    EXPECT_EQ(g_app_config.wcheck_count, 0u) << c.args;
  }
}

TEST_F(Commands, WcheckStoresTheFourValuesAndIntervalZeroKeepsTheRest) {
  wcheck_running.store(1);
  ASSERT_EQ(RunCommand(KVCmd_WCHECK, "86400,20,20,1"), RESULT_OK);
  EXPECT_EQ(g_app_config.wcheck_interval, 86400u);
  EXPECT_EQ(g_app_config.wcheck_count, 20u);
  EXPECT_EQ(g_app_config.wcheck_threshold, 20u);
  EXPECT_EQ(g_app_config.wcheck_action, 1u);
  // The action is optional and defaults to a restart.
  ASSERT_EQ(RunCommand(KVCmd_WCHECK, "10,5,1"), RESULT_OK);
  EXPECT_EQ(g_app_config.wcheck_action, 0u);
  // An interval of 0 is accepted, and the other values are then neither checked nor stored: 99
  // would be out of range for both, yet the 5 and 1 of the command before remain.
  ASSERT_EQ(RunCommand(KVCmd_WCHECK, "0,99,99"), RESULT_OK);
  EXPECT_EQ(g_app_config.wcheck_interval, 0u);
  EXPECT_EQ(g_app_config.wcheck_count, 5u);
  EXPECT_EQ(g_app_config.wcheck_threshold, 1u);
}

TEST_F(Commands, LinkCheckWatchesTheInterfaceTheModuleRuns) {
  g_app_config.wifi_mode = 0;
  EXPECT_EQ(WifiCheckInterface(g_app_config), RADIO_INTERFACE_STATION);
  g_app_config.wifi_mode = 1;
  EXPECT_EQ(WifiCheckInterface(g_app_config), RADIO_INTERFACE_SOFTAP);
}

TEST_F(Commands, WifiDirectStartNeedsMessageLevelTwoAndStationMode) {
  for (uint8_t level : {1, 3}) {
    g_app_config.message_level = level;
    EXPECT_EQ(RunCommand(KVCmd_WP2P_START, ""), RESULT_ERROR) << int(level);
  }
  // The message level is now the right one, so the refusal can only come from the mode.
  g_app_config.message_level = 2;
  g_app_config.wifi_mode = 1;
  EXPECT_EQ(RunCommand(KVCmd_WP2P_START, ""), RESULT_ERROR);
}

TEST_F(Commands, WpsNeedsAModeAndAPinOfAtMostEightCharacters) {
  const command_case cases[] = {
      {"", RESULT_INVALID_INPUT},
      {"2", RESULT_INVALID_INPUT},
      {"x", RESULT_INVALID_INPUT},
      {"1,123456789", RESULT_INVALID_INPUT},
      // Well formed, but without a radio no registrar can answer.
      {"0", RESULT_ERROR},
      {"1,12345670", RESULT_ERROR},
  };
  for (const command_case& c : cases) EXPECT_EQ(RunCommand(KVCmd_WWPS, c.args), c.result) << c.args;
}

// No discovery has run in this test, so even index 0 names no peer. 4294967295 is the largest
// 32-bit value and must not wrap round to a valid index.
TEST_F(Commands, InvitationNeedsTheIndexOfAPeerFound) {
  for (const char* args : {"", "x", "0", "4294967295"}) {
    EXPECT_EQ(RunCommand(KVCmd_WP2P_INVITE, args), RESULT_INVALID_INPUT) << args;
  }
}

TEST_F(Commands, FailedGroupJoinPostsTheStoredSocketEventWithArgumentOne) {
  const std::string text = R"(
[radio]
join_ms = 0
[[p2p_peer]]
mac = "02:B2:00:00:00:01"
name = "printer"
pin = "12345670"
)";
  // The radio has to run on this air before Wi-Fi Direct starts, because discovery can only find
  // the peer described in the text above.
  air_config air;
  std::string error;
  ASSERT_EQ(air_parse(text.data(), text.size(), "air", &air, &error), 0) << error;
  ASSERT_EQ(radio_start(air), 0);
  CommandQueueInit();
  // Empties the queue, so that the event taken below can only come from this join.
  DrainCommandQueue();
  // The workspace reaches the join through this pointer, so it is set before the start.
  p2p_workspace.join_group_owner = p2p_join_group_owner;
  ASSERT_EQ(p2p_start(&p2p_workspace, &p2p_settings), 0);
  ASSERT_EQ(p2p_start_discovery(&p2p_workspace), 0);
  // Index 0 is the one peer of the air. The command returns RESULT_OK although the join fails
  // later, and the failure shows only in the state and the posted event.
  ASSERT_EQ(RunCommand(KVCmd_WP2P_INVITE, "0"), RESULT_OK);
  // The owner expects another PIN than the module's, so WPS and the join fail.
  command_event event{};
  // The join ends after the command has returned, so the test waits for the event, with a limit.
  // The checks below rely on it having arrived.
  ASSERT_EQ(TakeCommandEvent(&event, 10000), 0);
  EXPECT_EQ(event.code, CMD_EVENT_OPEN_STORED_SOCKET);
  EXPECT_EQ(event.argument, 1);
  EXPECT_EQ(p2p_workspace.state, P2P_STATE_JOIN_FAILED);
  EXPECT_NE(wifi_link_ready(RADIO_INTERFACE_STATION), 0);
}

}  // namespace
