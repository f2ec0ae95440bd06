// The host link: the receive ring that the UART and the SPI link fill, the
// reading of host bytes with software RTS, the routing of standard output by
// host-interface mode, and the automatic choice of the link on first input.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// A byte ring; one place always stays empty, so it holds at most size - 1.
// One producer moves the write index, one consumer the read index.
struct byte_ring {
  uint8_t* storage = nullptr;
  uint32_t size = 0;
  std::atomic<uint32_t> read_index{0};
  std::atomic<uint32_t> write_index{0};
};

void ring_init(byte_ring& ring, uint8_t* storage, uint32_t size);
uint32_t ring_held(const byte_ring& ring);
uint32_t ring_free(const byte_ring& ring);
// Copies in as much as fits; returns the count taken.
uint32_t ring_put(byte_ring& ring, const uint8_t* data, uint32_t length);
// Copies out up to length held bytes; returns the count.
uint32_t ring_take(byte_ring& ring, uint8_t* out, uint32_t length);

constexpr uint32_t HOST_RX_RING_SIZE = 2048;
constexpr uint32_t SPI_TX_RING_SIZE = 512;
// RTS rises when fewer free places than this are left (held > size - margin)
// and falls at the next read that finds more than this many free.
constexpr uint32_t RTS_MARGIN = 30;
// A read waits for at most half the ring at a time.
constexpr uint32_t RX_CHUNK_MAX = HOST_RX_RING_SIZE / 2;

extern byte_ring host_rx_ring;
extern byte_ring spi_tx_ring;

constexpr uint8_t HOST_INTERFACE_AUTO = 0;
constexpr uint8_t HOST_INTERFACE_UART = 1;
constexpr uint8_t HOST_INTERFACE_SPI = 2;
// Copy of the record's host_interface_mode taken at start.
uint8_t ActiveInterfaceMode();
void SetActiveInterfaceMode(uint8_t mode);
// 0 until input arrives; then the link it came by (1 UART, 2 SPI).
extern std::atomic<uint8_t> data_arrival_flag;
// Copy of the record's pin_mode taken at start: 1 drives the link's output
// pins open-drain.
uint32_t PinModeFlag();
void SetPinModeFlag(uint32_t mode);
// Transfers the SPI master still has to clock before the attention line drops.
extern std::atomic<int8_t> spi_attention_count;

// Creates the host link once per reset; later calls return at once.
void mcu_setup_once();
// Programs the UART from the record's stored settings.
void ApplyStoredUartSettings();

constexpr int HOST_READ_OK = 0;
constexpr int HOST_READ_TIMEOUT = 2;
// Reads count bytes (HOST_READ_OK), or gives up after timeout_ms without the
// next chunk (HOST_READ_TIMEOUT). *received, when given, is the number of
// bytes delivered into buffer either way.
int uart_receive_bytes(uint32_t uart, uint8_t* buffer, uint32_t count, uint32_t timeout_ms,
                       uint32_t* received = nullptr);
// Reads away up to count host bytes until quiet_ms pass without one: the
// rest of an announced block that will not be used never runs as command
// lines.
void HostDiscardBytes(uint32_t count, uint32_t quiet_ms);
// Standard input: exactly count bytes, waiting without limit.
int host_stdio_read(uint8_t* buffer, uint32_t count);
// Standard output: to the UART, the SPI link or both by interface mode.
int host_stdio_write(const uint8_t* data, uint32_t length);
// The C library's descriptor hooks: reads only on 0, writes on 1 and 2;
// others fail with EBADF and -1. A success reports the full count.
int stdio_read_hook(int fd, void* buffer, size_t count);
int stdio_write_hook(int fd, const void* data, size_t length);

// The receive side of a link: bytes into host_rx_ring, wakes a waiting
// reader, raises RTS when the ring is nearly full. link is 1 UART, 2 SPI.
void host_rx_deliver(const uint8_t* data, size_t length, uint8_t link);
// Tells the SPI master that the module has something to say.
void spi_raise_attention();
// A writer waits for the host to take the module's output (a pty nobody
// reads, a master that stopped clocking). Every thread that prints waits
// behind it, so the main loop counts as alive to the system monitor
// meanwhile: a host that holds the output costs time, never a reset.
void HostHoldsOutput();

// What the first input in interface mode 0 sets off, given the link it came
// by; the application registers it at start.
void SetHostInterfaceChooser(void (*choose)(uint8_t link));
