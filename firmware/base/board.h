// The module's board: constant tables of its pins and peripherals, indexed the
// way every driver call indexes them, and the routines that set the pins up
// at reset and drive the Wi-Fi chip's control lines.
#pragma once
#include <cstdint>

#include "platform/system/board_pins.h"

enum gpio_port : uint8_t { PORT_A = 0, PORT_B = 1, PORT_C = 2 };

struct board_gpio {
  gpio_port port;
  uint8_t pin;         // 0-15
  uint32_t clock_bit;  // the port's clock enable bit
};

// Board GPIO indices with a fixed use.
constexpr uint8_t GPIO_BUTTON = 2;
constexpr uint8_t GPIO_SPI_OVERFLOW = 9;
constexpr uint8_t GPIO_LED_1 = 11;
constexpr uint8_t GPIO_LED_2 = 12;  // also the data-mode indicator
constexpr uint8_t GPIO_SPI_ATTENTION = 13;
constexpr uint8_t GPIO_UART_CTS = 20;
constexpr uint8_t GPIO_UART_RX = 21;
constexpr uint8_t GPIO_UART_TX = 22;
constexpr uint8_t GPIO_UART_RTS = 19;  // also the Wi-Fi chip's power line
constexpr uint8_t GPIO_WIFI_POWER = 19;
constexpr uint8_t GPIO_SPI_MISO = 23;
constexpr uint8_t GPIO_SPI_SCK = 24;
constexpr uint8_t GPIO_SPI_MOSI = 25;
constexpr uint8_t GPIO_SPI_CS = 26;
constexpr uint8_t GPIO_WIFI_SLEEP_CLOCK = 38;

// A user GPIO number (commands, record, web pages) is the board index plus 1.
constexpr uint8_t UserGpioToBoardIndex(uint8_t user_gpio) { return static_cast<uint8_t>(user_gpio - 1); }

struct board_uart {
  uint8_t usart;  // 1 USART1, 2 USART2
  uint8_t alternate_function;
  uint8_t tx_pin, rx_pin, cts_pin, rts_pin;  // board GPIO indices
  uint8_t tx_dma_controller, tx_dma_stream, tx_dma_channel;
  uint8_t rx_dma_controller, rx_dma_stream, rx_dma_channel;
};

struct board_spi {
  uint8_t spi;  // 1 SPI1, 2 SPI2
  uint8_t alternate_function;
  uint8_t mosi_pin, miso_pin, sck_pin;  // board GPIO indices
};

struct board_adc {
  uint8_t adc;
  uint8_t channel;
  uint8_t rank;
  uint8_t pin;  // board GPIO index
};

struct board_pwm {
  uint8_t timer;
  uint8_t channel;
  uint8_t pin;  // board GPIO index
};

constexpr uint8_t BOARD_UART_COUNT = 2;
constexpr uint8_t BOARD_SPI_COUNT = 2;
constexpr uint8_t BOARD_ADC_COUNT = 3;
constexpr uint8_t BOARD_PWM_COUNT = 10;
constexpr uint8_t HOST_UART = 0;       // USART1
constexpr uint8_t HOST_SPI = 0;        // SPI1
constexpr uint8_t ADC_USER_INPUT = 2;  // PC3, user GPIO 5
constexpr uint8_t PWM_WIFI_SLEEP_CLOCK = 9;
constexpr uint32_t WIFI_SLEEP_CLOCK_HZ = 32768;

extern const board_gpio board_gpio_table[BOARD_GPIO_COUNT];
extern const board_uart board_uart_table[BOARD_UART_COUNT];
extern const board_spi board_spi_table[BOARD_SPI_COUNT];
extern const board_adc board_adc_table[BOARD_ADC_COUNT];
extern const board_pwm board_pwm_table[BOARD_PWM_COUNT];

// Reset set-up: LEDs off (high), the button and two spare inputs pulled up.
void init_board_pins();
// Level 1 holds the Wi-Fi chip in reset (PB8 low); any other level releases it.
void set_wifi_reset_line(int level);
// Level 1 powers the Wi-Fi chip (PA12 low); any other level drives PA12 high.
void set_wifi_power_line(int level);
// The Wi-Fi chip held in reset and unpowered, its sleep clock pin low.
void init_wifi_control_pins();
// 32768 Hz, half duty, on PWM output 9. 0.
int start_wifi_sleep_clock();
// The data-mode indicator off.
void SetGpio12High();

// ADC inputs of the table: set-up with a sample time in ADC clock cycles,
// then single samples. 0, or -1 for an input the board does not have.
constexpr uint32_t ADC_SAMPLE_CYCLES_15 = 15;
int board_adc_init(uint8_t adc_input, uint32_t sample_cycles);
int board_adc_take_sample(uint8_t adc_input, uint16_t* sample);
