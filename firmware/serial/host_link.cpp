#include "firmware/serial/host_link.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "firmware/base/board.h"
#include "firmware/base/messages.h"
#include "firmware/base/system_monitor.h"
#include "firmware/config/config_record.h"
#include "firmware/serial/spi_link.h"
#include "platform/rtos/kit_rtos.h"
#include "platform/system/board_pins.h"
#include "platform/uart/host_uart.h"
#include "platform/uart/link_reader_cpu.h"

namespace {
std::atomic<void (*)(uint8_t)> interface_chooser{nullptr};
uint8_t host_rx_storage[HOST_RX_RING_SIZE];
uint8_t spi_tx_storage[SPI_TX_RING_SIZE];

// The reader sleeps on a predicate over the ring, so a wake-up that comes
// late (after a time-out) can never make it take bytes the ring lacks.
std::mutex rx_wait_mutex;
std::condition_variable rx_wait_signal;

std::mutex stdout_lock;

std::atomic<uint8_t> active_interface_mode{HOST_INTERFACE_AUTO};
std::atomic<uint32_t> pin_mode_flag{0};
std::mutex stdin_lock;

size_t UartRoom() { return ring_free(host_rx_ring); }
void UartDeliver(const uint8_t* data, size_t length) { host_rx_deliver(data, length, HOST_INTERFACE_UART); }

// The host may send again once the ring has room. A pty host really stops
// while RTS is raised, so a long read also checks before each later chunk;
// waiting with RTS still up would wait for good. The link refills the ring
// from what it read ahead before the fall returns.
void ReleaseRtsWhenRoom() {
  if (host_uart_rts_raised() && ring_free(host_rx_ring) > RTS_MARGIN) host_uart_set_rts(false);
}

// While the host streams, its next bytes follow within this time of the
// last: a reader whose bytes came that soon looks at the ring this long
// before it sleeps, as a sleep would cost a wake-up for every batch. Typing
// and slow lines leave longer gaps and never keep it awake. Nor does a
// reader that runs on the same processor: the spin would only hold it off.
constexpr auto STREAM_LOOK_AHEAD = std::chrono::microseconds(200);
std::atomic<bool> host_streaming{false};

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

void LookAheadForBytes(uint32_t wanted) {
  const auto until = std::chrono::steady_clock::now() + STREAM_LOOK_AHEAD;
  while (ring_held(host_rx_ring) < wanted && std::chrono::steady_clock::now() < until) CpuRelax();
}

bool WaitUntilHeld(uint32_t wanted, uint32_t timeout_ms) {
  if (timeout_ms == 0) {
    std::lock_guard<std::mutex> hold(rx_wait_mutex);
    return ring_held(host_rx_ring) >= wanted;
  }
  if (host_streaming.load() && !link_reader_beside_caller()) LookAheadForBytes(wanted);
  const auto waited_from = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> hold(rx_wait_mutex);
  auto enough = [wanted] { return ring_held(host_rx_ring) >= wanted; };
  bool held = true;
  if (timeout_ms == RTOS_WAIT_FOREVER) rx_wait_signal.wait(hold, enough);
  else held = rx_wait_signal.wait_for(hold, std::chrono::milliseconds(timeout_ms), enough);
  host_streaming.store(held && std::chrono::steady_clock::now() - waited_from < 2 * STREAM_LOOK_AHEAD);
  return held;
}

void WriteSpiCopy(const uint8_t* data, uint32_t length, bool wait_for_room) {
  if (!wait_for_room) {
    // No SPI master may ever read this copy: drop it rather than block
    // every writer of the firmware on a ring that never drains.
    spi_tx_write(data, length, true);
    return;
  }
  spi_tx_write_all(data, length);
}
}  // namespace

byte_ring host_rx_ring;
byte_ring spi_tx_ring;
std::atomic<uint8_t> data_arrival_flag{0};
std::atomic<int8_t> spi_attention_count{0};

uint8_t ActiveInterfaceMode() { return active_interface_mode.load(); }
void SetActiveInterfaceMode(uint8_t mode) { active_interface_mode.store(mode); }
uint32_t PinModeFlag() { return pin_mode_flag.load(); }
void SetPinModeFlag(uint32_t mode) { pin_mode_flag.store(mode); }

void ring_init(byte_ring& ring, uint8_t* storage, uint32_t size) {
  ring.storage = storage;
  ring.size = size;
  ring.read_index.store(0);
  ring.write_index.store(0);
}

uint32_t ring_held(const byte_ring& ring) {
  if (ring.size == 0) return 0;
  return (ring.size + ring.write_index.load() - ring.read_index.load()) % ring.size;
}

uint32_t ring_free(const byte_ring& ring) {
  if (ring.size == 0) return 0;
  return (ring.size + ring.read_index.load() - 1 - ring.write_index.load()) % ring.size;
}

uint32_t ring_put(byte_ring& ring, const uint8_t* data, uint32_t length) {
  const uint32_t count = std::min(length, ring_free(ring));
  if (count == 0) return 0;
  uint32_t write = ring.write_index.load();
  const uint32_t first = std::min(count, ring.size - write);
  std::memcpy(ring.storage + write, data, first);
  std::memcpy(ring.storage, data + first, count - first);
  write = (write + count) % ring.size;
  ring.write_index.store(write);
  return count;
}

uint32_t ring_take(byte_ring& ring, uint8_t* out, uint32_t length) {
  const uint32_t count = std::min(length, ring_held(ring));
  if (count == 0) return 0;
  uint32_t read = ring.read_index.load();
  const uint32_t first = std::min(count, ring.size - read);
  std::memcpy(out, ring.storage + read, first);
  std::memcpy(out + first, ring.storage, count - first);
  read = (read + count) % ring.size;
  ring.read_index.store(read);
  return count;
}

void host_rx_deliver(const uint8_t* data, size_t length, uint8_t link) {
  {
    std::lock_guard<std::mutex> hold(rx_wait_mutex);
    ring_put(host_rx_ring, data, static_cast<uint32_t>(std::min<size_t>(length, UINT32_MAX)));
    data_arrival_flag.store(link);
    // Decided and raised under the lock the reader takes by: a reader that
    // emptied the ring meanwhile and found RTS still down would otherwise
    // wait for bytes that a late raise holds off.
    if (link == HOST_INTERFACE_UART && ring_held(host_rx_ring) > host_rx_ring.size - RTS_MARGIN) {
      host_uart_set_rts(true);
    }
  }
  rx_wait_signal.notify_all();
}

void HostHoldsOutput() { monitor_refresh(&app_monitor_record, APP_MONITOR_DELAY_MS); }

void mcu_setup_once() {
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  // The hardware watchdog starts with the start-up that also brings its kick.
  ring_init(host_rx_ring, host_rx_storage, HOST_RX_RING_SIZE);
  ring_init(spi_tx_ring, spi_tx_storage, SPI_TX_RING_SIZE);
  host_uart_configure(host_uart_settings{});
  host_uart_set_rts(false);
  host_uart_set_write_wait_hook(HostHoldsOutput);
  host_uart_start_receiving(host_uart_rx_sink{UartRoom, UartDeliver});
  init_wifi_control_pins();
}

void ApplyStoredUartSettings() {
  const app_config_record& record = g_app_config;
  host_uart_settings settings;
  settings.baud = record.uart_baud;
  settings.parity = record.uart_parity == 0x400 ? 2 : (record.uart_parity == 0x600 ? 1 : 0);
  // A nine-bit frame carries eight data bits when one of them is parity.
  settings.data_width = (record.uart_word_length == 0x1000 && settings.parity == 0) ? 4 : 3;
  settings.stop_bits = record.uart_stop_bits == 0 ? 0 : 1;
  settings.flow_control = record.uart_flow_control == 0x300 ? 3 : 0;
  host_uart_configure(settings);
}

int uart_receive_bytes(uint32_t, uint8_t* buffer, uint32_t count, uint32_t timeout_ms, uint32_t* received) {
  uint32_t delivered = 0;
  int result = HOST_READ_OK;
  ReleaseRtsWhenRoom();
  while (delivered < count) {
    if (delivered > 0) ReleaseRtsWhenRoom();  // the next chunk of a long read
    const uint32_t chunk = std::min(count - delivered, RX_CHUNK_MAX);
    if (!WaitUntilHeld(chunk, timeout_ms)) {
      result = HOST_READ_TIMEOUT;
      break;
    }
    const uint8_t arrived_by = data_arrival_flag.load();
    if (active_interface_mode.load() == HOST_INTERFACE_AUTO && arrived_by != 0) {
      const auto choose = interface_chooser.load();
      if (choose != nullptr) choose(arrived_by);
    }
    {
      std::lock_guard<std::mutex> hold(rx_wait_mutex);
      delivered += ring_take(host_rx_ring, buffer + delivered, chunk);
    }
    spi_rx_flow_release_when_drained();
  }
  if (received != nullptr) *received = delivered;
  return result;
}

void HostDiscardBytes(uint32_t count, uint32_t quiet_ms) {
  uint8_t byte = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (uart_receive_bytes(HOST_UART, &byte, 1, quiet_ms) != HOST_READ_OK) return;
  }
}

int host_stdio_read(uint8_t* buffer, uint32_t count) {
  std::lock_guard<std::mutex> hold(stdin_lock);
  uart_receive_bytes(HOST_UART, buffer, count, RTOS_WAIT_FOREVER);
  return static_cast<int>(count);
}

int host_stdio_write(const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> hold(stdout_lock);
  const uint8_t mode = active_interface_mode.load();
  if (mode != HOST_INTERFACE_SPI) host_uart_write(data, length);
  if (mode == HOST_INTERFACE_AUTO) WriteSpiCopy(data, length, false);
  if (mode == HOST_INTERFACE_SPI) WriteSpiCopy(data, length, true);
  return static_cast<int>(length);
}

namespace {

void WriteHostText(const void* text, uint32_t count) { host_stdio_write(static_cast<const uint8_t*>(text), count); }

// Prints reach the host from the first one on.
[[maybe_unused]] const bool print_writer_set = (SetPrintHostWriter(WriteHostText), true);

}  // namespace

int stdio_read_hook(int fd, void* buffer, size_t count) {
  if (fd != 0) {
    errno = EBADF;
    return -1;
  }
  host_stdio_read(static_cast<uint8_t*>(buffer), static_cast<uint32_t>(count));
  return static_cast<int>(count);
}

int stdio_write_hook(int fd, const void* data, size_t length) {
  if (fd != 1 && fd != 2) {
    errno = EBADF;
    return -1;
  }
  host_stdio_write(static_cast<const uint8_t*>(data), static_cast<uint32_t>(length));
  return static_cast<int>(length);
}

void SetHostInterfaceChooser(void (*choose)(uint8_t link)) { interface_chooser.store(choose); }
