/*
 * Runs get, set and set-up requests on the GPIO slots of the live record and on the board pins
 * behind them. Both entry points hold record_guard from start to end, so a pin and its slot change
 * together, and the helpers rely on that lock. Changes stay in the running record, as nothing here
 * saves it.
 */
#include "firmware/config/user_gpio.h"

#include "firmware/base/board.h"
#include "platform/system/board_pins.h"

namespace {

constexpr uint32_t GPIO_FIRST_OUTPUT_MODE = 3;

uint8_t SlotBoardPin(const gpio_slot& slot) { return UserGpioToBoardIndex(static_cast<uint8_t>(slot.pin)); }

// An input slot's value is what its pin reads now.
void ReadInputSlot(gpio_slot& slot) {
  if (slot.is_output == 0) slot.value = platform_pin_get(SlotBoardPin(slot)) ? 1 : 0;
}

// The pointer leads into g_app_config, so it may be used only while the caller holds the record's
// lock.
gpio_slot* FindSlot(uint32_t user_gpio) {
  for (gpio_slot& slot : g_app_config.gpio_slots) {
    if (slot.pin == user_gpio) return &slot;
  }
  return nullptr;
}

}  // namespace

user_gpio_result RunUserGpio(const user_gpio_request& request, uint32_t* level_read) {
  record_guard hold;
  gpio_slot* slot = FindSlot(request.user_gpio);
  if (slot == nullptr) return user_gpio_result::no_slot;
  const uint8_t pin = SlotBoardPin(*slot);
  if (request.command == GPIO_GET) {
    if (slot->is_output != 0) return user_gpio_result::not_input;
    ReadInputSlot(*slot);
    *level_read = slot->value;
    return user_gpio_result::read;
  }
  if (request.command == GPIO_SET) {
    if (slot->is_output == 0) return user_gpio_result::not_output;
    if (!request.value_given || request.value > 1) return user_gpio_result::bad_value;
    platform_pin_set(pin, request.value == 1);
    slot->value = request.value;
    return user_gpio_result::done;
  }
  if (request.command != GPIO_SET_UP) return user_gpio_result::bad_value;
  if (!request.value_given || request.value > GPIO_MODE_MAX) return user_gpio_result::bad_value;
  // Mode 2 makes the slot an input and mode 3 an output; the slot's value is left as it was.
  slot->is_output = request.value >= GPIO_FIRST_OUTPUT_MODE ? 1 : 0;
  slot->mode = request.value;
  platform_pin_init(pin, static_cast<pin_mode_code>(request.value));
  return user_gpio_result::done;
}

void ReadUserGpioSlots(gpio_slot (&out)[GPIO_SLOT_COUNT]) {
  record_guard hold;
  // Output slots keep the level last stored; refreshing and copying under one lock gives the
  // caller a consistent set.
  for (gpio_slot& slot : g_app_config.gpio_slots) ReadInputSlot(slot);
  for (size_t i = 0; i < GPIO_SLOT_COUNT; ++i) out[i] = g_app_config.gpio_slots[i];
}
