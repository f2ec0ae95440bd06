// The board's pin tables and the pin states its reset routines leave.
#include <gtest/gtest.h>

#include "firmware/base/board.h"
#include "platform/system/board_pins.h"

namespace {

TEST(Board, PinsWithAFixedUse) {
  const struct {
    uint8_t user_gpio;
    gpio_port port;
    uint8_t pin;
  } cases[] = {
      {1, PORT_B, 0},    // factory user slot 0
      {3, PORT_C, 0},    // the button
      {5, PORT_C, 3},    // ADC input 2
      {12, PORT_C, 1},   // LED
      {13, PORT_C, 2},   // LED, data-mode indicator
      {14, PORT_C, 5},   // SPI attention line
      {20, PORT_A, 12},  // USART1 RTS and Wi-Fi power
      {39, PORT_C, 6},   // Wi-Fi sleep clock
  };
  for (const auto& c : cases) {
    const board_gpio& entry = board_gpio_table[UserGpioToBoardIndex(c.user_gpio)];
    EXPECT_EQ(entry.port, c.port) << "user GPIO " << int(c.user_gpio);
    EXPECT_EQ(entry.pin, c.pin) << "user GPIO " << int(c.user_gpio);
    EXPECT_EQ(entry.clock_bit, 1u << c.port);
  }
  const board_uart& host = board_uart_table[HOST_UART];
  EXPECT_EQ(board_gpio_table[host.tx_pin].pin, 9);
  EXPECT_EQ(board_gpio_table[host.rx_pin].pin, 10);
  EXPECT_EQ(board_gpio_table[host.cts_pin].pin, 11);
  EXPECT_EQ(board_gpio_table[host.rts_pin].pin, 12);
  EXPECT_EQ(board_adc_table[ADC_USER_INPUT].pin, 4);
  EXPECT_EQ(board_pwm_table[PWM_WIFI_SLEEP_CLOCK].pin, GPIO_WIFI_SLEEP_CLOCK);
}

TEST(Board, ResetLeavesLedsOffAndTheWifiChipHeld) {
  init_board_pins();
  init_wifi_control_pins();
  EXPECT_TRUE(platform_pin_get(GPIO_LED_1));
  EXPECT_TRUE(platform_pin_get(GPIO_LED_2));
  EXPECT_EQ(platform_pin_mode(GPIO_BUTTON), PIN_INPUT_PULL_UP);
  EXPECT_EQ(platform_pin_mode(1), PIN_INPUT_PULL_UP);
  EXPECT_EQ(platform_pin_mode(27), PIN_INPUT_PULL_UP);
  EXPECT_TRUE(platform_pin_get(GPIO_WIFI_POWER));        // unpowered until the driver starts it
  EXPECT_FALSE(platform_pin_get(BOARD_PIN_WIFI_RESET));  // held in reset
  EXPECT_FALSE(platform_pin_get(GPIO_WIFI_SLEEP_CLOCK));

  set_wifi_power_line(1);
  set_wifi_reset_line(0);
  EXPECT_FALSE(platform_pin_get(GPIO_WIFI_POWER));
  EXPECT_TRUE(platform_pin_get(BOARD_PIN_WIFI_RESET));
}

}  // namespace
