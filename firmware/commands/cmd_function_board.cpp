// "+FGPIO=" and "+FGETADC": the five user GPIO slots of the record and the
// user ADC input, on the board's pins.
#include <cstdint>

#include "firmware/base/board.h"
#include "firmware/base/messages.h"
#include "firmware/base/parsers.h"
#include "firmware/base/result_codes.h"
#include "firmware/commands/at_commands.h"
#include "firmware/commands/mgmt_args.h"
#include "firmware/config/config_record.h"
#include "platform/system/board_pins.h"

namespace {

enum gpio_command : uint32_t { GPIO_GET = 0, GPIO_SET = 1, GPIO_SET_UP = 2 };
constexpr uint32_t GPIO_MODE_MAX = 5;
constexpr uint32_t GPIO_FIRST_OUTPUT_MODE = 3;

uint8_t SlotBoardPin(const gpio_slot& slot) { return UserGpioToBoardIndex(static_cast<uint8_t>(slot.pin)); }

// An input slot's value is what its pin reads now.
void ReadInputSlot(gpio_slot& slot) {
  if (slot.is_output == 0) slot.value = platform_pin_get(SlotBoardPin(slot)) ? 1 : 0;
}

int QueryGpioSlots() {
  gpio_slot slots[GPIO_SLOT_COUNT];
  {
    record_guard hold;
    for (gpio_slot& slot : g_app_config.gpio_slots) ReadInputSlot(slot);
    for (size_t i = 0; i < GPIO_SLOT_COUNT; ++i) slots[i] = g_app_config.gpio_slots[i];
  }
  for (size_t i = 0; i < GPIO_SLOT_COUNT; ++i) {
    const gpio_slot& s = slots[i];
    PrintReply(i + 1 < GPIO_SLOT_COUNT ? "{%d,%d,%d,%d}," : "{%d,%d,%d,%d}\r\n", static_cast<int>(s.is_output),
               static_cast<int>(s.pin), static_cast<int>(s.mode), static_cast<int>(s.value));
  }
  return RESULT_OK;
}

// The first slot whose pin is the user GPIO number, or null.
gpio_slot* FindSlot(uint32_t user_gpio) {
  for (gpio_slot& slot : g_app_config.gpio_slots) {
    if (slot.pin == user_gpio) return &slot;
  }
  return nullptr;
}

// What a get, set or set-up did, printed once the record is let go (no
// print is made under the record's lock).
enum class gpio_outcome : uint8_t { done, read, no_slot, not_input, not_output, bad_value };

gpio_outcome RunGpioCommand(uint32_t command, uint32_t user_gpio, const char* value_field, uint32_t* level_read) {
  record_guard hold;
  gpio_slot* slot = FindSlot(user_gpio);
  if (slot == nullptr) return gpio_outcome::no_slot;
  const uint8_t pin = SlotBoardPin(*slot);
  if (command == GPIO_GET) {
    if (slot->is_output != 0) return gpio_outcome::not_input;
    ReadInputSlot(*slot);
    *level_read = slot->value;
    return gpio_outcome::read;
  }
  if (command == GPIO_SET) {
    if (slot->is_output == 0) return gpio_outcome::not_output;
    uint32_t level = 0;
    if (value_field == nullptr || ParseDecimalMax(value_field, 1, &level) != RESULT_OK) return gpio_outcome::bad_value;
    platform_pin_set(pin, level == 1);
    slot->value = level;
    return gpio_outcome::done;
  }
  uint32_t mode = 0;
  if (value_field == nullptr || ParseDecimalMax(value_field, GPIO_MODE_MAX, &mode) != RESULT_OK) {
    return gpio_outcome::bad_value;
  }
  slot->is_output = mode >= GPIO_FIRST_OUTPUT_MODE ? 1 : 0;
  slot->mode = mode;
  platform_pin_init(pin, static_cast<pin_mode_code>(mode));
  return gpio_outcome::done;
}

}  // namespace

int KVCmd_FGPIO(char* args) {
  if (IsQuery(args)) return QueryGpioSlots();
  char* cursor = args;
  const char* command_field = NextParam(&cursor);
  const char* gpio_field = NextParam(&cursor);
  const char* value_field = NextParam(&cursor);
  uint32_t command = 0;
  uint32_t user_gpio = 0;
  if (command_field == nullptr || ParseDecimalMax(command_field, GPIO_SET_UP, &command) != RESULT_OK ||
      gpio_field == nullptr || ParseDecimal(gpio_field, &user_gpio) != RESULT_OK) {
    return RESULT_INVALID_INPUT;
  }
  uint32_t level = 0;
  switch (RunGpioCommand(command, user_gpio, value_field, &level)) {
    case gpio_outcome::done: return RESULT_OK;
    case gpio_outcome::read: PrintReply("%d\r\n", static_cast<int>(level)); return RESULT_OK;
    case gpio_outcome::not_input: PrintError("GPIO initialize is wrong. it must be set <input mode"); break;
    case gpio_outcome::not_output: PrintError("GPIO initialize is wrong. it must be set <output mode>"); break;
    default: break;
  }
  return RESULT_INVALID_INPUT;
}

int KVCmd_FGETADC(char*) {
  const int init_result = board_adc_init(ADC_USER_INPUT, ADC_SAMPLE_CYCLES_15);
  if (init_result != 0) {
    PrintError("wiced_adc_init error : %d", init_result);
    return RESULT_INVALID_INPUT;
  }
  uint16_t sample = 0;
  const int sample_result = board_adc_take_sample(ADC_USER_INPUT, &sample);
  if (sample_result != 0) {
    PrintError("wiced_adc_take_sample error : %d", sample_result);
    return RESULT_INVALID_INPUT;
  }
  PrintReply("%d\r\n", static_cast<int>(sample));
  return RESULT_OK;
}
