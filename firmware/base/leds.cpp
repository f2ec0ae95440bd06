#include "firmware/base/leds.h"

#include <initializer_list>

#include "firmware/base/board.h"
#include "platform/rtos/kit_rtos.h"
#include "platform/system/board_pins.h"

namespace {

void DriveLeds(uint8_t which, bool lit) {
  // Low lights an LED.
  if (which == LED_BOTH || which == LED_LINK) platform_pin_set(GPIO_LED_1, !lit);
  if (which == LED_BOTH || which == LED_DATA_MODE) platform_pin_set(GPIO_LED_2, !lit);
}

}  // namespace

void LedIndicate(uint8_t which, uint8_t setup, uint32_t count, uint32_t on_ms, uint8_t off_ms, uint8_t final_lit) {
  if (setup == 1) {
    // The latch goes high before the pin becomes an output, so the LED does
    // not flash on the way.
    for (uint8_t pin : {GPIO_LED_1, GPIO_LED_2}) {
      platform_pin_set(pin, true);
      platform_pin_init(pin, PIN_OUTPUT_PUSH_PULL);
    }
  }
  for (uint32_t blink = 0; blink < count; ++blink) {
    DriveLeds(which, true);
    rtos_delay_ms(on_ms);
    DriveLeds(which, false);
    rtos_delay_ms(off_ms);
  }
  DriveLeds(which, final_lit != 0);
}
