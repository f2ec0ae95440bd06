// Simulated pins: a mode, a driven level and an outside level per pin, and a
// bounded log of every change for tests and the control socket.
#include "platform/system/board_pins.h"

#include <chrono>
#include <mutex>

namespace {

constexpr uint8_t ADC_INPUT_COUNT = 3;
constexpr size_t PIN_LOG_CAPACITY = 512;

struct pin_state {
  pin_mode_code mode = PIN_UNCONFIGURED;
  bool driven_high = false;   // output latch; low after reset
  int8_t outside_level = -1;  // -1 nothing connected, else 0/1
  uint32_t pwm_hz = 0;        // while the mode is PIN_PWM
  uint8_t pwm_duty = 0;
};

// Guards pins, adc_values and the change log; level_of and log_change take no lock themselves and
// expect the caller to hold it.
std::mutex pins_lock;
pin_state pins[BOARD_PIN_COUNT];
uint16_t adc_values[ADC_INPUT_COUNT];
pin_change change_log[PIN_LOG_CAPACITY];
size_t change_count = 0;  // total ever logged; the ring keeps the last ones

const auto process_start = std::chrono::steady_clock::now();

// The 32-bit count wraps after about 49.7 days.
uint32_t now_ms() {
  auto elapsed = std::chrono::steady_clock::now() - process_start;
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

bool is_output(pin_mode_code mode) {
  return mode == PIN_OUTPUT_PUSH_PULL || mode == PIN_OUTPUT_OPEN_DRAIN || mode == PIN_OUTPUT_OPEN_DRAIN_PULL_UP;
}

// An output reads its latch and ignores the outside; any other mode, PWM included, reads the
// outside level once one is set, and until then is high just with the pull-up.
bool level_of(const pin_state& pin) {
  if (is_output(pin.mode)) return pin.driven_high;
  if (pin.outside_level >= 0) return pin.outside_level == 1;
  return pin.mode == PIN_INPUT_PULL_UP;
}

// Call it after the pin has changed, since it records the new mode and level. The entry with index
// 512 goes to slot 0 again, over the oldest.
void log_change(uint8_t index) {
  const pin_state& pin = pins[index];
  change_log[change_count % PIN_LOG_CAPACITY] = {now_ms(), index, pin.mode, level_of(pin)};
  ++change_count;
}

}  // namespace

int platform_pin_init(uint8_t pin, pin_mode_code mode) {
  // PIN_PWM and PIN_UNCONFIGURED lie above this bound, so neither can be set here.
  if (pin >= BOARD_PIN_COUNT || mode > PIN_OUTPUT_OPEN_DRAIN_PULL_UP) return -1;
  std::lock_guard lock(pins_lock);
  pins[pin].mode = mode;
  // Logged even when the mode stays the same.
  log_change(pin);
  return 0;
}

// The latch is stored in every mode, so a level set while the pin is an input appears when it
// becomes an output. Only a change in the level read back is logged.
int platform_pin_set(uint8_t pin, bool high) {
  if (pin >= BOARD_PIN_COUNT) return -1;
  std::lock_guard lock(pins_lock);
  bool before = level_of(pins[pin]);
  pins[pin].driven_high = high;
  if (level_of(pins[pin]) != before) log_change(pin);
  return 0;
}

int platform_pwm_start(uint8_t pin, uint32_t frequency_hz, uint8_t duty_percent) {
  if (pin >= BOARD_PIN_COUNT || frequency_hz == 0 || duty_percent == 0 || duty_percent > 100) return -1;
  std::lock_guard lock(pins_lock);
  pins[pin].mode = PIN_PWM;
  pins[pin].pwm_hz = frequency_hz;
  pins[pin].pwm_duty = duty_percent;
  log_change(pin);
  return 0;
}

// Either pointer may be null; on false neither is written.
bool platform_pwm_get(uint8_t pin, uint32_t* frequency_hz, uint8_t* duty_percent) {
  if (pin >= BOARD_PIN_COUNT) return false;
  std::lock_guard lock(pins_lock);
  if (pins[pin].mode != PIN_PWM) return false;
  if (frequency_hz != nullptr) *frequency_hz = pins[pin].pwm_hz;
  if (duty_percent != nullptr) *duty_percent = pins[pin].pwm_duty;
  return true;
}

bool platform_pin_get(uint8_t pin) {
  if (pin >= BOARD_PIN_COUNT) return false;
  std::lock_guard lock(pins_lock);
  return level_of(pins[pin]);
}

pin_mode_code platform_pin_mode(uint8_t pin) {
  if (pin >= BOARD_PIN_COUNT) return PIN_UNCONFIGURED;
  std::lock_guard lock(pins_lock);
  return pins[pin].mode;
}

// The level is kept while the pin is an output and shows again once it is an input.
void platform_pin_set_external_level(uint8_t pin, bool high) {
  if (pin >= BOARD_PIN_COUNT) return;
  std::lock_guard lock(pins_lock);
  bool before = level_of(pins[pin]);
  pins[pin].outside_level = high ? 1 : 0;
  if (level_of(pins[pin]) != before) log_change(pin);
}

uint16_t platform_adc_read(uint8_t adc_input) {
  if (adc_input >= ADC_INPUT_COUNT) return 0;
  std::lock_guard lock(pins_lock);
  return adc_values[adc_input];
}

void platform_adc_set(uint8_t adc_input, uint16_t value) {
  if (adc_input >= ADC_INPUT_COUNT) return;
  std::lock_guard lock(pins_lock);
  adc_values[adc_input] = value;
}

size_t platform_pin_change_log(pin_change* out, size_t max) {
  std::lock_guard lock(pins_lock);
  size_t kept = change_count < PIN_LOG_CAPACITY ? change_count : PIN_LOG_CAPACITY;
  size_t count = kept < max ? kept : max;
  // With 600 changes logged and max 100, count is 100 and first is 500: the copy takes slots 500
  // to 511, then 0 to 87.
  size_t first = change_count - count;
  for (size_t i = 0; i < count; ++i) out[i] = change_log[(first + i) % PIN_LOG_CAPACITY];
  return count;
}
