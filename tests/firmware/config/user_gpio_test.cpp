// The user GPIO step that "+FGPIO=" and the GPIO settings page share: what
// it does to the slot and the board pin, and that a refused request does
// neither.
#include <gtest/gtest.h>

#include <cstring>

#include "firmware/base/board.h"
#include "firmware/config/config_record.h"
#include "firmware/config/user_gpio.h"
#include "platform/system/board_pins.h"

namespace {

// Runs user GPIO requests against the live record and the board pins, and checks both sides after
// each one. The fixture starts every test with slot 0 as a low push-pull output and slot 1 as a
// pulled-down input. Refused requests must leave that state as it was; accepted ones must change
// the slot and the pin together. The record is global, so the fixture saves it first and puts it
// back afterwards.
constexpr uint32_t kOutputPin = 1;  // user GPIO numbers
constexpr uint32_t kInputPin = 5;

class UserGpio : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_record_ = g_app_config;
    // The order matters: the tests reach the input pin's slot directly as gpio_slots[1].
    const uint32_t pins[GPIO_SLOT_COUNT] = {kOutputPin, kInputPin, 6, 7, 8};
    // Members are direction, pin, mode and value, so each slot begins as an output in mode 3 with
    // value 0.
    for (size_t i = 0; i < GPIO_SLOT_COUNT; ++i) g_app_config.gpio_slots[i] = {1, pins[i], 3, 0};
    g_app_config.gpio_slots[1] = {0, kInputPin, 1, 0};
    // Filling the slots does not touch the pins, so they are set up here to match.
    platform_pin_init(Board(kOutputPin), PIN_OUTPUT_PUSH_PULL);
    platform_pin_set(Board(kOutputPin), false);
    platform_pin_init(Board(kInputPin), PIN_INPUT_PULL_DOWN);
  }
  void TearDown() override { g_app_config = saved_record_; }

  // The platform calls take a board index, not the user GPIO number kept in the slots.
  static uint8_t Board(uint32_t user_gpio) { return UserGpioToBoardIndex(static_cast<uint8_t>(user_gpio)); }

  app_config_record saved_record_{};
};

TEST_F(UserGpio, RefusedRequestsLeaveSlotsAndPinsAlone) {
  // GPIO 2 is in none of the five slots. The third member says whether a value was given: without
  // it, a set or set-up is refused even where the number itself would be in range, as with 0 and
  // 3.
  const struct {
    user_gpio_request request;
    user_gpio_result result;
  } cases[] = {
      {{GPIO_SET, 2, true, 1}, user_gpio_result::no_slot},
      {{GPIO_GET, kOutputPin, false, 0}, user_gpio_result::not_input},
      {{GPIO_SET, kInputPin, true, 1}, user_gpio_result::not_output},
      {{GPIO_SET, kOutputPin, true, 2}, user_gpio_result::bad_value},
      {{GPIO_SET, kOutputPin, false, 0}, user_gpio_result::bad_value},
      {{GPIO_SET_UP, kInputPin, true, GPIO_MODE_MAX + 1}, user_gpio_result::bad_value},
      {{GPIO_SET_UP, kInputPin, false, 3}, user_gpio_result::bad_value},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.request.command << "," << c.request.user_gpio << "," << c.request.value);
    gpio_slot before[GPIO_SLOT_COUNT];
    std::memcpy(before, g_app_config.gpio_slots, sizeof before);
    // 7 is no pin level, so a write to level by a refused request would show.
    uint32_t level = 7;
    EXPECT_EQ(RunUserGpio(c.request, &level), c.result);
    EXPECT_EQ(std::memcmp(before, g_app_config.gpio_slots, sizeof before), 0);
    EXPECT_EQ(level, 7u);
    EXPECT_EQ(platform_pin_mode(Board(kOutputPin)), PIN_OUTPUT_PUSH_PULL);
    EXPECT_FALSE(platform_pin_get(Board(kOutputPin)));
    EXPECT_EQ(platform_pin_mode(Board(kInputPin)), PIN_INPUT_PULL_DOWN);
  }
}

// The page's order for an output: set up push-pull, then the level.
TEST_F(UserGpio, SetUpThenSetDrivesThePinAndKeepsBoth) {
  uint32_t level = 0;
  ASSERT_EQ(RunUserGpio({GPIO_SET_UP, kInputPin, true, 3}, &level), user_gpio_result::done);
  // This works only after the set-up: slot 1 starts as an input, and setting it then gives
  // not_output.
  ASSERT_EQ(RunUserGpio({GPIO_SET, kInputPin, true, 1}, &level), user_gpio_result::done);
  const gpio_slot& slot = g_app_config.gpio_slots[1];
  EXPECT_EQ(slot.is_output, 1u);
  EXPECT_EQ(slot.mode, 3u);
  EXPECT_EQ(slot.value, 1u);
  EXPECT_EQ(platform_pin_mode(Board(kInputPin)), PIN_OUTPUT_PUSH_PULL);
  EXPECT_TRUE(platform_pin_get(Board(kInputPin)));
}

TEST_F(UserGpio, InputsReadTheirPinIntoTheSlot) {
  // The pin is pulled down, so a high reading can only come from this outside level.
  platform_pin_set_external_level(Board(kInputPin), true);
  uint32_t level = 0;
  ASSERT_EQ(RunUserGpio({GPIO_GET, kInputPin, false, 0}, &level), user_gpio_result::read);
  EXPECT_EQ(level, 1u);
  // The level changes again, so ReadUserGpioSlots must sample the pin anew. Both its copy and the
  // live slot have to show 0.
  platform_pin_set_external_level(Board(kInputPin), false);
  gpio_slot slots[GPIO_SLOT_COUNT];
  ReadUserGpioSlots(slots);
  EXPECT_EQ(slots[1].value, 0u);
  EXPECT_EQ(g_app_config.gpio_slots[1].value, 0u);
  EXPECT_EQ(slots[0].pin, kOutputPin);
}

}  // namespace
