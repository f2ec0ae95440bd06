// The button thread's poll logic, one poll at a time: the press counts, the
// VANTO and XXX-KELDRIM holds, and the poll arithmetic of the periodic
// duties, read back from the real "Command queue".
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "firmware/app/button_thread.h"
#include "firmware/base/command_events.h"
#include "firmware/config/config_record.h"
#include "firmware/serial/serial_core.h"
#include "firmware/wifi/wifi_link.h"
#include "tests/firmware/firmware_unit_test.h"

namespace {

// Every event waiting in the queue as "code,argument@poll" entries.
std::string TakeEvents(size_t poll) {
  std::string trace;
  command_event event{};
  while (TakeCommandEvent(&event, 0) == 0) {
    trace += ' ';
    trace += std::to_string(event.code) + "," + std::to_string(event.argument) + "@" + std::to_string(poll);
  }
  return trace;
}

void SetCustomer(const char* name) {
  record_guard hold;
  std::memset(g_app_config.customer, 0, sizeof g_app_config.customer);
  std::strcpy(g_app_config.customer, name);
}

std::string Customer() {
  record_guard hold;
  return std::string(g_app_config.customer, strnlen(g_app_config.customer, sizeof g_app_config.customer));
}

class ButtonThread : public FirmwareUnitTest {
 protected:
  void SetUp() override {
    FirmwareUnitTest::SetUp();
    CommandQueueInit();
    TakeEvents(0);
    record_guard hold;
    std::memset(g_app_config.fsock_options, 0, sizeof g_app_config.fsock_options);
    g_app_config.resend_period = 0;
    std::strcpy(g_app_config.scon_open_type, "O");
    link_up_flag.store(0);
    SetWifiDirectStarted(0);
  }

  // Runs the levels ('1' released, '0' pressed) through the button logic,
  // the first as the level read before the loop. Events and restarts come
  // back as a trace with the index of the level that caused them.
  static std::string RunLevels(const char* customer, const std::string& levels) {
    SetCustomer(customer);
    button_press_state state = ButtonStateAtStart(static_cast<uint8_t>(levels[0] - '0'));
    std::string trace;
    for (size_t i = 0; i < levels.size(); ++i) {
      const button_action action =
          HandleButtonLevel(state, ButtonVariantOf(Customer().c_str()), static_cast<uint8_t>(levels[i] - '0'));
      trace += TakeEvents(i);
      if (action == button_action::restart) trace += " restart@" + std::to_string(i);
    }
    return trace;
  }
};

std::string Held(size_t polls) { return std::string(polls, '0'); }
std::string Released(size_t polls) { return std::string(polls, '1'); }

TEST_F(ButtonThread, PressesAndHoldsByVariant) {
  struct Case {
    const char* what;
    const char* customer;
    std::string levels;
    const char* trace;
    const char* customer_after;
  } cases[] = {
      {"one press", "OSTREL", "1" + Held(2) + Released(8), " 105,1@6", "OSTREL"},
      {"two presses within 0.6 s", "OSTREL", "1" + Held(2) + "1" + Held(1) + Released(8), " 105,2@9", "OSTREL"},
      {"two presses 1 s apart", "OSTREL", "1" + Held(1) + Released(9) + Held(1) + Released(8), " 105,1@6 105,1@16",
       "OSTREL"},
      {"three presses", "DRENOA", "101010" + Released(8), " 105,3@10", "DRENOA"},
      {"four presses", "OSTREL", "10101010" + Released(8), " 105,4@12", "OSTREL"},
      // Posted on the sixth poll even while the button is still down.
      {"press held on", "OSTREL", "1" + Held(20), " 105,1@6", "OSTREL"},
      {"held since start", "OSTREL", Held(10) + Released(10), "", "OSTREL"},
      {"held since start, then a press", "OSTREL", Held(3) + "1" + Held(1) + Released(8), " 105,1@9", "OSTREL"},
      // Any other text is the default variant.
      {"lower-case vanto", "vanto", "1" + Held(1) + Released(8), " 105,1@6", "vanto"},

      {"VANTO hold of 21 polls", "VANTO", "1" + Held(21) + "1", " 105,1@21", "VANTO"},
      {"VANTO hold of 20 polls", "VANTO", "1" + Held(20) + Released(10), "", "VANTO"},
      {"VANTO hold repeats", "VANTO", "1" + Held(42), " 105,1@21 105,1@42", "VANTO"},
      {"VANTO held since start", "VANTO", Held(30), "", "VANTO"},
      {"VANTO presses do not count", "VANTO", "10101010" + Released(8), "", "VANTO"},

      {"KELDRIM release after 1 poll", "XXX-KELDRIM", "1" + Held(1) + "1", " restart@2", "XXX-KELDRIM"},
      {"KELDRIM release after 25 polls", "XXX-KELDRIM", "1" + Held(25) + "1", " restart@26", "XXX-KELDRIM"},
      {"KELDRIM release after 26 polls", "XXX-KELDRIM", "1" + Held(26) + "1", " 105,3@27", "XXX-KELDRIM"},
      {"KELDRIM release after 75 polls", "XXX-KELDRIM", "1" + Held(75) + "1", " 105,3@76", "XXX-KELDRIM"},
      {"KELDRIM release after 76 polls", "XXX-KELDRIM", "1" + Held(76) + "1", " 105,3@77", "OSTREL"},
      {"KELDRIM held since start", "XXX-KELDRIM", Held(30) + Released(3), "", "XXX-KELDRIM"},
      {"KELDRIM armed again after a release", "XXX-KELDRIM", Held(30) + "1" + Held(30) + "1", " 105,3@61",
       "XXX-KELDRIM"},
      // Only the stored image's exact name selects the hold variant.
      {"KELDRIM as the selectable name", "KELDRIM", "1" + Held(1) + Released(8), " 105,1@6", "KELDRIM"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunLevels(c.customer, c.levels), c.trace) << c.what;
    EXPECT_EQ(Customer(), c.customer_after) << c.what;
  }
}

// Runs polls of the duties with the events taken after each one, as an idle
// main loop would take them.
std::string RunDuties(periodic_duty_counters& counters, size_t polls, size_t first_poll = 1) {
  std::string trace;
  for (size_t poll = first_poll; poll < first_poll + polls; ++poll) {
    EXPECT_EQ(RunPeriodicDuties(counters), button_action::none) << poll;
    trace += TakeEvents(poll);
  }
  return trace;
}

// The entries of one event code in a trace.
std::string EventsOf(const std::string& trace, uint16_t code) {
  const std::string code_text = std::to_string(code);
  const std::string prefix = " " + code_text + ",";
  std::string kept;
  for (size_t at = trace.find(prefix); at != std::string::npos; at = trace.find(prefix, at + 1)) {
    kept += trace.substr(at, trace.find(' ', at + 1) - at);
  }
  return kept;
}

TEST_F(ButtonThread, SocketTimerTicksEveryEleventhPoll) {
  periodic_duty_counters counters;
  EXPECT_EQ(RunDuties(counters, 34), " 104,0@11 104,0@22 104,0@33");
}

TEST_F(ButtonThread, StoredSocketRetryFollowsOption6) {
  {
    record_guard hold;
    g_app_config.fsock_options[5] = 10;
  }
  periodic_duty_counters counters;
  EXPECT_EQ(EventsOf(RunDuties(counters, 205), CMD_EVENT_OPEN_STORED_SOCKET), " 103,0@101 103,0@202");
}

TEST_F(ButtonThread, PeriodicEventsAreDroppedBehindABusyMainLoop) {
  periodic_duty_counters counters;
  PostCommandEvent(CMD_EVENT_SYSTEM, 7);
  for (int poll = 0; poll < 11; ++poll) RunPeriodicDuties(counters);
  EXPECT_EQ(TakeEvents(11), " 105,7@11");
  // The tick that was dropped is not made up for; the next comes a period later.
  EXPECT_EQ(RunDuties(counters, 11, 12), " 104,0@22");
}

TEST_F(ButtonThread, LostLinkIsReportedAfterElevenPollsDownOnlyForWifiDirect) {
  // No radio runs here, so the link reads as down whenever it is asked.
  link_up_flag.store(1);
  SetWifiDirectStarted(1);
  periodic_duty_counters counters;
  // First check on poll 31, then every poll: the 11th poll down is 41.
  EXPECT_EQ(EventsOf(RunDuties(counters, 90), CMD_EVENT_LINK_DOWN), " 102,0@41 102,0@82");

  SetWifiDirectStarted(0);
  periodic_duty_counters station;
  EXPECT_EQ(EventsOf(RunDuties(station, 90), CMD_EVENT_LINK_DOWN), "");

  // With the link flag clear the link is not asked about at all.
  link_up_flag.store(0);
  SetWifiDirectStarted(1);
  periodic_duty_counters idle;
  EXPECT_EQ(EventsOf(RunDuties(idle, 90), CMD_EVENT_LINK_DOWN), "");
  EXPECT_EQ(idle.link_down_polls, 0);
}

TEST_F(ButtonThread, StoredSocketRestartWaitsForALink) {
  {
    record_guard hold;
    g_app_config.fsock_options[7] = 5;
    std::strcpy(g_app_config.scon_open_type, "S");
  }
  // Without a link the counter never runs up.
  periodic_duty_counters counters;
  RunDuties(counters, 120);
  EXPECT_EQ(counters.stored_socket_restart, 0u);
}

TEST_F(ButtonThread, LargeSettingsDoNotWrapThePeriods) {
  {
    record_guard hold;
    g_app_config.resend_period = 0xFFFFFFFFu;
    g_app_config.fsock_options[5] = 1000;
  }
  periodic_duty_counters counters;
  counters.connect_resend = 0xFFFFFFF0u;
  counters.stored_socket_retry = 9999;
  EXPECT_EQ(EventsOf(RunDuties(counters, 1), CMD_EVENT_OPEN_STORED_SOCKET), "");
  EXPECT_EQ(counters.connect_resend, 0xFFFFFFF1u);
  EXPECT_EQ(EventsOf(RunDuties(counters, 1, 2), CMD_EVENT_OPEN_STORED_SOCKET), " 103,0@2");
}

}  // namespace
