// The SPI slave host link: a byte-stuffed stream both ways, one byte per
// transfer, and an attention line that tells the master when to clock.
// Input goes into host_rx_ring like UART input; output comes from
// spi_tx_ring, which host_stdio_write fills in interface modes 0 and 2.
#pragma once
#include <cstddef>
#include <cstdint>

// The wire, the same in both directions.
constexpr uint8_t SPI_IDLE = 0xF0;    // no data; skipped wherever it stands
constexpr uint8_t SPI_ESCAPE = 0xF1;  // the next non-idle byte is a code
constexpr uint8_t SPI_CODE_DATA_F0 = 0x00;
constexpr uint8_t SPI_CODE_DATA_F1 = 0x01;
constexpr uint8_t SPI_CODE_ECHO = 0x02;    // host to module
constexpr uint8_t SPI_CODE_RESUME = 0x03;  // the sender may send data again
constexpr uint8_t SPI_CODE_STOP = 0x04;    // the sender must send idle bytes only
constexpr uint8_t SPI_NO_PENDING_CODE = 0xFF;

// Receive flow toward the host: stop wanted at this many free places or
// fewer, released once more than this are free.
constexpr uint32_t SPI_RX_STOP_FREE_PLACES = 128;
// Once the application has read the ring down to half, the stop ends at
// once rather than at the next periodic release; the margin keeps the
// link from stopping again after a few bytes.
constexpr uint32_t SPI_RX_EARLY_RESUME_FREE_PLACES = 1024;

constexpr uint8_t SPI_FLOW_RUNNING = 0;
constexpr uint8_t SPI_FLOW_NOTICE_ESCAPE_SENT = 1;
constexpr uint8_t SPI_FLOW_STOP = 2;

struct spi_device {
  uint32_t port;         // 1 SPI1
  uint32_t chip_select;  // board GPIO index
  uint32_t speed_hz;     // a slave follows the master's clock
  uint8_t mode;          // bit 0 rising edge, bit 1 clock idle high, bit 3 MSB first
  uint8_t bits;          // 8 or 16
};

constexpr uint32_t SPI_PORT_1 = 1;
constexpr uint32_t SPI_SPEED_HZ = 30000000;
constexpr uint8_t SPI_DATA_BITS = 8;

constexpr uint8_t SPI_MODE_RISING_EDGE = 0x01;
constexpr uint8_t SPI_MODE_CLOCK_IDLE_HIGH = 0x02;
constexpr uint8_t SPI_MODE_BIT2 = 0x04;
constexpr uint8_t SPI_MODE_MSB_FIRST = 0x08;

constexpr int SPI_INIT_OK = 0;
constexpr int SPI_INIT_BAD_MODE = -1;
constexpr int SPI_INIT_BAD_BITS = -3;

// Checks the data size and mode bits; SPI_INIT_OK, _BAD_BITS or _BAD_MODE.
int spi_slave_configure(const spi_device& device);
// Sets up the pins, clears the link's state and starts answering transfers.
int spi_slave_init(const spi_device& device);
// The device the link was set up with.
spi_device spi_slave_device();

// One transfer, as the SPI1 interrupt sees it: the byte shifted out is
// chosen first, then the byte shifted in is handled. Returns the byte out.
uint8_t spi_slave_transfer(uint8_t received);
// A block of transfers in order, answers[i] for received[i], as the
// endpoint hands them over; spi_slave_block_answered follows once the
// answers are on their way.
void spi_slave_transfer_block(const uint8_t* received, uint8_t* answers, size_t count);
// What the master need not wait for: the data bytes go into host_rx_ring
// (waking its reader; while the master streams, once a batch has gathered)
// and a writer whose bytes are all in the transmit ring is woken.
void spi_slave_block_answered();
// The master has sent nothing for a while: every data byte held for a
// batch goes into host_rx_ring now.
void spi_slave_master_quiet();
// A master has connected: what the one before it left half-done (an escape
// either way, its stop) is dropped or sent again whole, and a stop of the
// receive flow in force is announced to it.
void spi_slave_new_master();
// Lets the host send again once the application has drained host_rx_ring;
// polled every 100 ms by the button thread. Always 0.
int spi_rx_flow_release();
// The same at once when the ring has been read down to half (the reader
// of host_rx_ring calls it after taking bytes that came by SPI).
void spi_rx_flow_release_when_drained();
// Puts all of data into spi_tx_ring, waiting for the master to clock out
// room as often as needed.
void spi_tx_write_all(const uint8_t* data, uint32_t length);
// Puts output for the master into spi_tx_ring, as much as fits or, with
// whole_or_nothing, all or none of it; returns the count taken.
uint32_t spi_tx_write(const uint8_t* data, uint32_t length, bool whole_or_nothing = false);
