// The LED blink routine and the start-up blink, read back from the simulated
// pins' change log.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "firmware/app/startup_leds.h"
#include "firmware/base/board.h"
#include "firmware/base/leds.h"
#include "firmware/config/config_record.h"
#include "platform/rtos/kit_rtos.h"
#include "platform/system/board_pins.h"

namespace {

constexpr size_t kLogMax = 4096;

// The LED pins' changes logged since the log held `before` entries.
struct LedTrace {
  std::vector<pin_change> link, data_mode;
};

size_t LogSize() {
  std::vector<pin_change> all(kLogMax);
  return platform_pin_change_log(all.data(), all.size());
}

// Changes after the first `skip` of a log read now; the log is far from full
// in these tests, so positions stay put.
LedTrace TraceSince(size_t skip) {
  std::vector<pin_change> all(kLogMax);
  all.resize(platform_pin_change_log(all.data(), all.size()));
  LedTrace trace;
  for (size_t i = skip; i < all.size(); ++i) {
    if (all[i].pin == GPIO_LED_1) trace.link.push_back(all[i]);
    if (all[i].pin == GPIO_LED_2) trace.data_mode.push_back(all[i]);
  }
  return trace;
}

// The number of times the LED went lit (low) in the changes.
int Blinks(const std::vector<pin_change>& changes) {
  int lit = 0;
  for (const pin_change& change : changes) lit += change.mode == PIN_OUTPUT_PUSH_PULL && !change.high ? 1 : 0;
  return lit;
}

class Leds : public ::testing::Test {
 protected:
  void SetUp() override {
    // As the board leaves them at reset: outputs, dark.
    init_board_pins();
    before_ = LogSize();
  }
  size_t before_ = 0;
};

TEST_F(Leds, BlinksTheChosenLedsAndEndsAsAsked) {
  struct Case {
    uint8_t which;
    uint8_t final_lit;
    int link_blinks, data_mode_blinks;
    bool link_ends_lit, data_mode_ends_lit;
  } cases[] = {
      {LED_BOTH, 0, 2, 2, false, false},     {LED_LINK, 0, 2, 0, false, false},
      {LED_DATA_MODE, 1, 0, 3, false, true},  // the final lighting counts as a third
      {LED_BOTH, 1, 3, 3, true, true},       {7, 1, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    init_board_pins();
    before_ = LogSize();
    LedIndicate(c.which, 0, 2, 1, 1, c.final_lit);
    const LedTrace trace = TraceSince(before_);
    EXPECT_EQ(Blinks(trace.link), c.link_blinks) << int(c.which) << "," << int(c.final_lit);
    EXPECT_EQ(Blinks(trace.data_mode), c.data_mode_blinks) << int(c.which) << "," << int(c.final_lit);
    // Lit is low.
    EXPECT_EQ(platform_pin_get(GPIO_LED_1), !c.link_ends_lit) << int(c.which);
    EXPECT_EQ(platform_pin_get(GPIO_LED_2), !c.data_mode_ends_lit) << int(c.which);
  }
}

TEST_F(Leds, EachBlinkIsLitThenDarkForItsTimes) {
  LedIndicate(LED_LINK, 0, 3, 5, 50, 0);
  const LedTrace trace = TraceSince(before_);
  ASSERT_EQ(trace.link.size(), 6u);
  for (size_t i = 0; i < trace.link.size(); ++i) EXPECT_EQ(trace.link[i].high, i % 2 == 1) << i;
  for (size_t i = 1; i < trace.link.size(); ++i) {
    const uint32_t held = trace.link[i].time_ms - trace.link[i - 1].time_ms;
    EXPECT_GE(held, i % 2 == 1 ? 5u : 50u) << i;
  }
}

TEST_F(Leds, NoLedStillTakesTheBlinkTimes) {
  const uint32_t start = rtos_time_ms();
  LedIndicate(3, 0, 2, 10, 20, 0);
  EXPECT_GE(rtos_time_ms() - start, 60u);
  const LedTrace trace = TraceSince(before_);
  EXPECT_TRUE(trace.link.empty());
  EXPECT_TRUE(trace.data_mode.empty());
}

TEST_F(Leds, SetupMakesBothPinsDarkOutputsFirst) {
  // Pins left as something else, e.g. inputs of a user GPIO setting.
  platform_pin_init(GPIO_LED_1, PIN_INPUT_PULL_UP);
  platform_pin_init(GPIO_LED_2, PIN_INPUT_FLOATING);
  before_ = LogSize();
  LedIndicate(LED_LINK, 1, 1, 1, 1, 0);
  EXPECT_EQ(platform_pin_mode(GPIO_LED_1), PIN_OUTPUT_PUSH_PULL);
  EXPECT_EQ(platform_pin_mode(GPIO_LED_2), PIN_OUTPUT_PUSH_PULL);
  EXPECT_TRUE(platform_pin_get(GPIO_LED_1));
  EXPECT_TRUE(platform_pin_get(GPIO_LED_2));
  const LedTrace trace = TraceSince(before_);
  ASSERT_FALSE(trace.data_mode.empty());
  EXPECT_TRUE(trace.data_mode.back().high);
  EXPECT_EQ(Blinks(trace.link), 1);
}

TEST_F(Leds, StartupBlinksUnlessVantoFinishesAnApModeLaunch) {
  struct Case {
    const char* customer;
    uint8_t followup;
    int blinks;
  } cases[] = {
      {"OSTREL", 0, 3}, {"OSTREL", 1, 3}, {"VANTO", 0, 3},
      {"VANTO", 1, 0},  {"vanto", 1, 3},  // another text: the default variant
      {"DRENOA", 1, 3},
  };
  for (const Case& c : cases) {
    {
      record_guard hold;
      std::memset(g_app_config.customer, 0, sizeof g_app_config.customer);
      std::strcpy(g_app_config.customer, c.customer);
      g_app_config.ap_mode_followup = c.followup;
    }
    init_board_pins();
    before_ = LogSize();
    StartupLedIndicate();
    const LedTrace trace = TraceSince(before_);
    EXPECT_EQ(Blinks(trace.link), c.blinks) << c.customer << " " << int(c.followup);
    EXPECT_EQ(Blinks(trace.data_mode), c.blinks) << c.customer << " " << int(c.followup);
    EXPECT_TRUE(platform_pin_get(GPIO_LED_1)) << c.customer;
    EXPECT_TRUE(platform_pin_get(GPIO_LED_2)) << c.customer;
  }
}

}  // namespace
