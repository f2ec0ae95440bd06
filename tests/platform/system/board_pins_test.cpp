// Simulated pins: what inputs and outputs read, and the change log.
#include <gtest/gtest.h>

#include <vector>

#include "platform/system/board_pins.h"

TEST(BoardPins, InputsReadPullsUntilDrivenFromOutsideOutputsReadBack) {
  struct {
    uint8_t pin;
    pin_mode_code mode;
    // The level the pin reads before anything outside drives it: high with a pull-up, low with a
    // pull-down or when floating.
    bool idle;
  } inputs[] = {{1, PIN_INPUT_PULL_UP, true}, {2, PIN_INPUT_PULL_DOWN, false}, {3, PIN_INPUT_FLOATING, false}};
  for (const auto& input : inputs) {
    ASSERT_EQ(platform_pin_init(input.pin, input.mode), 0);
    EXPECT_EQ(platform_pin_get(input.pin), input.idle) << int(input.pin);
    // Drives the opposite of the idle level, so the second read differs from the first in all
    // three modes.
    platform_pin_set_external_level(input.pin, !input.idle);
    EXPECT_EQ(platform_pin_get(input.pin), !input.idle) << int(input.pin);
  }
  ASSERT_EQ(platform_pin_init(11, PIN_OUTPUT_PUSH_PULL), 0);
  EXPECT_FALSE(platform_pin_get(11));  // latch low after reset
  ASSERT_EQ(platform_pin_set(11, true), 0);
  platform_pin_set_external_level(11, false);  // an output is not moved from outside
  EXPECT_TRUE(platform_pin_get(11));
  ASSERT_EQ(platform_pin_set(BOARD_PIN_WIFI_RESET, true), 0);
  ASSERT_EQ(platform_pin_init(BOARD_PIN_WIFI_RESET, PIN_OUTPUT_PUSH_PULL), 0);
  EXPECT_TRUE(platform_pin_get(BOARD_PIN_WIFI_RESET));  // latch set before the mode

  // Pins count from 0, so BOARD_PIN_COUNT is the first number out of range.
  EXPECT_EQ(platform_pin_init(BOARD_PIN_COUNT, PIN_INPUT_PULL_UP), -1);
  EXPECT_EQ(platform_pin_set(BOARD_PIN_COUNT, true), -1);
  EXPECT_EQ(platform_pin_init(0, PIN_UNCONFIGURED), -1);
  EXPECT_EQ(platform_pin_mode(BOARD_PIN_COUNT), PIN_UNCONFIGURED);
}

TEST(BoardPins, AdcInputsHoldWhatWasSet) {
  platform_adc_set(2, 1234);
  EXPECT_EQ(platform_adc_read(2), 1234);
  // An input that nobody has set reads 0, the same as one that does not exist.
  EXPECT_EQ(platform_adc_read(0), 0);
  platform_adc_set(3, 99);  // no such input
  EXPECT_EQ(platform_adc_read(3), 0);
}

TEST(BoardPins, ChangeLogKeepsTheLatestChangesOldestFirst) {
  // Setting up the pin is logged too, with its level still low. With the ignored repeat, that
  // makes three entries: set up low, then high, then low.
  platform_pin_init(12, PIN_OUTPUT_PUSH_PULL);
  platform_pin_set(12, true);
  platform_pin_set(12, true);  // no change, not logged
  platform_pin_set(12, false);
  pin_change last[3];
  ASSERT_EQ(platform_pin_change_log(last, 3), 3u);
  EXPECT_EQ(last[0].pin, 12);
  EXPECT_EQ(last[0].mode, PIN_OUTPUT_PUSH_PULL);
  EXPECT_FALSE(last[0].high);
  EXPECT_TRUE(last[1].high);
  EXPECT_FALSE(last[2].high);
  // Two changes can fall in the same millisecond, so equal times are allowed.
  EXPECT_LE(last[0].time_ms, last[2].time_ms);

  // Many more changes than the log holds: it keeps the newest, in order.
  platform_pin_init(13, PIN_OUTPUT_OPEN_DRAIN);
  // Even steps set the pin high and odd ones low, so each of the 2000 calls is a real change and
  // gets logged.
  for (int i = 0; i < 2000; ++i) platform_pin_set(13, i % 2 == 0);
  // Has more room than there are changes, so the size of the log, not of this buffer, decides how
  // many come back.
  std::vector<pin_change> all(5000);
  size_t kept = platform_pin_change_log(all.data(), all.size());
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, 2000u);
  for (size_t i = 0; i < kept; ++i) {
    EXPECT_EQ(all[i].pin, 13);
    // Entry i is change number 2000 - kept + i. If 500 were kept, entry 0 would be change 1500, an
    // even one and so high.
    EXPECT_EQ(all[i].high, (2000 - kept + i) % 2 == 0) << i;
  }
}

TEST(BoardPins, ATimerDrivesAPinUntilThePinIsSetUpAgain) {
  uint32_t hz = 0;
  uint8_t duty = 0;
  ASSERT_EQ(platform_pin_init(38, PIN_OUTPUT_PUSH_PULL), 0);
  EXPECT_FALSE(platform_pwm_get(38, &hz, &duty));
  ASSERT_EQ(platform_pwm_start(38, 32768, 50), 0);
  EXPECT_EQ(platform_pin_mode(38), PIN_PWM);
  ASSERT_TRUE(platform_pwm_get(38, &hz, &duty));
  EXPECT_EQ(hz, 32768u);
  EXPECT_EQ(duty, 50);
  // Setting the pin up as a plain output takes it away from the timer, after which no PWM is
  // reported.
  ASSERT_EQ(platform_pin_init(38, PIN_OUTPUT_PUSH_PULL), 0);
  EXPECT_FALSE(platform_pwm_get(38, &hz, &duty));

  EXPECT_EQ(platform_pwm_start(BOARD_PIN_COUNT, 1000, 50), -1);
  // A frequency of 0, a duty of 0 and a duty above 100 are each refused.
  EXPECT_EQ(platform_pwm_start(38, 0, 50), -1);
  EXPECT_EQ(platform_pwm_start(38, 1000, 0), -1);
  EXPECT_EQ(platform_pwm_start(38, 1000, 101), -1);
  EXPECT_EQ(platform_pin_init(38, PIN_PWM), -1) << "only a timer makes a PWM pin";
}
