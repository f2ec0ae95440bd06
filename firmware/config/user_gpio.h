// The five user GPIO slots of the record on the board's pins, as "+FGPIO="
// and the GPIO settings page change them.
#pragma once
#include <cstdint>

#include "firmware/config/config_record.h"

enum user_gpio_command : uint32_t { GPIO_GET = 0, GPIO_SET = 1, GPIO_SET_UP = 2 };
constexpr uint32_t GPIO_MODE_MAX = 5;

// One get, set or set-up of the first slot whose pin is user_gpio. value is
// the level (0 or 1) of a set or the mode (0-5) of a set-up; value_given
// false stands for a missing or unreadable one.
struct user_gpio_request {
  uint32_t command;
  uint32_t user_gpio;
  bool value_given;
  uint32_t value;
};

// What the request did; the caller reports it, as nothing is printed under
// the record's lock.
enum class user_gpio_result : uint8_t { done, read, no_slot, not_input, not_output, bad_value };

// A set drives the pin and keeps the level, a set-up keeps the mode and sets
// the pin up in it, a get reads the input's pin into level_read (read).
user_gpio_result RunUserGpio(const user_gpio_request& request, uint32_t* level_read);

// The slots as they stand, an input's value read from its pin first.
void ReadUserGpioSlots(gpio_slot (&out)[GPIO_SLOT_COUNT]);
