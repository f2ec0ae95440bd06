// Simulated pins: every board GPIO index (0-38) and the two lines that are not
// in the GPIO table (PB8, the Wi-Fi chip reset). Changes are logged so tests
// and the control socket can see them.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint8_t BOARD_GPIO_COUNT = 39;
constexpr uint8_t BOARD_PIN_WIFI_RESET = 39;  // PB8, outside the GPIO table
constexpr uint8_t BOARD_PIN_COUNT = 40;

enum pin_mode_code : uint8_t {
  PIN_INPUT_PULL_UP = 0,
  PIN_INPUT_PULL_DOWN = 1,
  PIN_INPUT_FLOATING = 2,
  PIN_OUTPUT_PUSH_PULL = 3,
  PIN_OUTPUT_OPEN_DRAIN = 4,
  PIN_OUTPUT_OPEN_DRAIN_PULL_UP = 5,
  PIN_PWM = 6,  // driven by a timer: set by platform_pwm_start only
  PIN_UNCONFIGURED = 0xFF,
};

int platform_pin_init(uint8_t pin, pin_mode_code mode);
int platform_pin_set(uint8_t pin, bool high);
// Outputs read back what was driven; inputs read the level set from outside
// (pull-up inputs read high until driven).
bool platform_pin_get(uint8_t pin);
pin_mode_code platform_pin_mode(uint8_t pin);
// A timer drives the pin at frequency_hz with duty_percent high (1-100);
// platform_pin_init on the pin ends it. -1 for a pin or value out of range.
int platform_pwm_start(uint8_t pin, uint32_t frequency_hz, uint8_t duty_percent);
// True while a timer drives the pin; its frequency and duty go out.
bool platform_pwm_get(uint8_t pin, uint32_t* frequency_hz, uint8_t* duty_percent);
// Sets the level an input sees (control socket, tests).
void platform_pin_set_external_level(uint8_t pin, bool high);
uint16_t platform_adc_read(uint8_t adc_input);
void platform_adc_set(uint8_t adc_input, uint16_t value);

struct pin_change {
  uint32_t time_ms;
  uint8_t pin;
  uint8_t mode;
  bool high;
};
// Copies up to max of the most recent changes, oldest first; returns the count.
size_t platform_pin_change_log(pin_change* out, size_t max);
