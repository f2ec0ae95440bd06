#include "firmware/base/board.h"

namespace {
constexpr uint32_t ClockBit(gpio_port port) { return 1u << port; }
constexpr board_gpio Pin(gpio_port port, uint8_t pin) { return {port, pin, ClockBit(port)}; }
}  // namespace

const board_gpio board_gpio_table[BOARD_GPIO_COUNT] = {
    Pin(PORT_B, 0),  Pin(PORT_B, 1),  Pin(PORT_C, 0),  Pin(PORT_A, 8),  Pin(PORT_C, 3),  Pin(PORT_C, 4),
    Pin(PORT_B, 5),  Pin(PORT_C, 7),  Pin(PORT_C, 13), Pin(PORT_B, 6),  Pin(PORT_B, 7),  Pin(PORT_C, 1),
    Pin(PORT_C, 2),  Pin(PORT_C, 5),  Pin(PORT_B, 4),  Pin(PORT_B, 3),  Pin(PORT_A, 15), Pin(PORT_A, 13),
    Pin(PORT_A, 14), Pin(PORT_A, 12), Pin(PORT_A, 11), Pin(PORT_A, 10), Pin(PORT_A, 9),  Pin(PORT_A, 6),
    Pin(PORT_A, 5),  Pin(PORT_A, 7),  Pin(PORT_A, 4),  Pin(PORT_A, 1),  Pin(PORT_A, 0),  Pin(PORT_A, 3),
    Pin(PORT_A, 2),  Pin(PORT_B, 2),  Pin(PORT_B, 10), Pin(PORT_B, 11), Pin(PORT_B, 12), Pin(PORT_B, 13),
    Pin(PORT_B, 14), Pin(PORT_B, 15), Pin(PORT_C, 6),
};

const board_uart board_uart_table[BOARD_UART_COUNT] = {
    // USART1: TX PA9, RX PA10, CTS PA11, RTS PA12; DMA2 stream 7 / stream 2, channel 4.
    {1, 7, 22, 21, 20, 19, 2, 7, 4, 2, 2, 4},
    // USART2: TX PA2, RX PA3, CTS PA0, RTS PA1; DMA1 stream 6 / stream 5, channel 4.
    {2, 7, 30, 29, 28, 27, 1, 6, 4, 1, 5, 4},
};

const board_spi board_spi_table[BOARD_SPI_COUNT] = {
    {1, 5, 25, 23, 24},  // SPI1: MOSI PA7, MISO PA6, SCK PA5
    {2, 5, 37, 36, 35},  // SPI2: MOSI PB15, MISO PB14, SCK PB13
};

const board_adc board_adc_table[BOARD_ADC_COUNT] = {
    {1, 1, 1, 27},  // PA1
    {1, 2, 1, 30},  // PA2
    {1, 13, 1, 4},  // PC3
};

const board_pwm board_pwm_table[BOARD_PWM_COUNT] = {
    {4, 1, 9},  {4, 2, 10}, {2, 2, 27}, {2, 3, 30}, {2, 4, 29},
    {2, 1, 24}, {3, 1, 23}, {3, 2, 25}, {5, 2, 27}, {8, 1, 38},
};

void init_board_pins() {
  // The latch goes high before each LED pin becomes an output, so the LEDs
  // (lit while low) do not flash at power-up.
  platform_pin_set(GPIO_LED_1, true);
  platform_pin_init(GPIO_LED_1, PIN_OUTPUT_PUSH_PULL);
  platform_pin_set(GPIO_LED_2, true);
  platform_pin_init(GPIO_LED_2, PIN_OUTPUT_PUSH_PULL);
  platform_pin_init(1, PIN_INPUT_PULL_UP);
  platform_pin_init(27, PIN_INPUT_PULL_UP);
  platform_pin_init(GPIO_BUTTON, PIN_INPUT_PULL_UP);
}

void set_wifi_reset_line(int level) { platform_pin_set(BOARD_PIN_WIFI_RESET, level != 1); }

void set_wifi_power_line(int level) { platform_pin_set(GPIO_WIFI_POWER, level != 1); }

void init_wifi_control_pins() {
  platform_pin_init(GPIO_WIFI_SLEEP_CLOCK, PIN_OUTPUT_PUSH_PULL);
  platform_pin_set(GPIO_WIFI_SLEEP_CLOCK, false);
  platform_pin_init(BOARD_PIN_WIFI_RESET, PIN_OUTPUT_PUSH_PULL);
  platform_pin_init(GPIO_WIFI_POWER, PIN_OUTPUT_PUSH_PULL);
  set_wifi_reset_line(1);
  set_wifi_power_line(0);
}

int start_wifi_sleep_clock() {
  platform_pwm_start(board_pwm_table[PWM_WIFI_SLEEP_CLOCK].pin, WIFI_SLEEP_CLOCK_HZ, 50);
  return 0;
}

void SetGpio12High() { platform_pin_set(GPIO_LED_2, true); }

int board_adc_init(uint8_t adc_input, uint32_t) {
  // The simulated converter needs no timing set-up.
  return adc_input < BOARD_ADC_COUNT ? 0 : -1;
}

int board_adc_take_sample(uint8_t adc_input, uint16_t* sample) {
  if (adc_input >= BOARD_ADC_COUNT || sample == nullptr) return -1;
  *sample = platform_adc_read(adc_input);
  return 0;
}
