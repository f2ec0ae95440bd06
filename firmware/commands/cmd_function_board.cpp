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
#include "firmware/config/user_gpio.h"

namespace {

// Works on a local copy of the slots and prints them as one line: a comma follows each group
// except the last, which ends the line.
int QueryGpioSlots() {
  gpio_slot slots[GPIO_SLOT_COUNT];
  ReadUserGpioSlots(slots);
  for (size_t i = 0; i < GPIO_SLOT_COUNT; ++i) {
    const gpio_slot& s = slots[i];
    PrintReply(i + 1 < GPIO_SLOT_COUNT ? "{%d,%d,%d,%d}," : "{%d,%d,%d,%d}\r\n", static_cast<int>(s.is_output),
               static_cast<int>(s.pin), static_cast<int>(s.mode), static_cast<int>(s.value));
  }
  return RESULT_OK;
}

}  // namespace

// Parses the fields into a request and leaves the pin work to RunUserGpio, whose result picks the
// reply. The command number is bounded here, but the GPIO number is only parsed, so its range is
// not checked at this point.
int KVCmd_FGPIO(char* args) {
  if (IsQuery(args)) return QueryGpioSlots();
  char* cursor = args;
  const char* command_field = NextParam(&cursor);
  const char* gpio_field = NextParam(&cursor);
  const char* value_field = NextParam(&cursor);
  user_gpio_request request{};
  if (command_field == nullptr || ParseDecimalMax(command_field, GPIO_SET_UP, &request.command) != RESULT_OK ||
      gpio_field == nullptr || ParseDecimal(gpio_field, &request.user_gpio) != RESULT_OK) {
    return RESULT_INVALID_INPUT;
  }
  // A missing or non-numeric value is not refused here; it is passed on as not given, so
  // RunUserGpio can tell it from a real 0.
  request.value_given = value_field != nullptr && ParseDecimal(value_field, &request.value) == RESULT_OK;
  uint32_t level = 0;
  switch (RunUserGpio(request, &level)) {
    case user_gpio_result::done: return RESULT_OK;
    case user_gpio_result::read: PrintReply("%d\r\n", static_cast<int>(level)); return RESULT_OK;
    case user_gpio_result::not_input: PrintError("GPIO initialize is wrong. it must be set <input mode"); break;
    case user_gpio_result::not_output: PrintError("GPIO initialize is wrong. it must be set <output mode>"); break;
    // Other refusals print no text; the host gets just the invalid-input code, as it does after
    // the two messages above.
    default: break;
  }
  return RESULT_INVALID_INPUT;
}

// Sets the input up again before each sample, so the command depends on no earlier call. Either
// step failing prints the driver's code and returns invalid input, so a number is printed only for
// a sample that was taken.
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
