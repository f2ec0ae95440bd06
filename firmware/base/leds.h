// The module's two LEDs: board GPIO 11 shows the link, board GPIO 12 data
// mode. An LED is lit while its output is low.
#pragma once
#include <cstdint>

// Which LEDs a blink drives; any other value drives none, but its times
// still elapse.
constexpr uint8_t LED_BOTH = 0;
constexpr uint8_t LED_LINK = 1;
constexpr uint8_t LED_DATA_MODE = 2;

// With setup 1, first makes both LED pins push-pull outputs, dark. Then count
// blinks of on_ms lit and off_ms dark on the chosen LEDs; they end dark when
// final_lit is 0, else lit. Blocks the caller for the blinks' whole time.
void LedIndicate(uint8_t which, uint8_t setup, uint32_t count, uint32_t on_ms, uint8_t off_ms, uint8_t final_lit);
