// The receive ring, its software RTS and the reads that the main loop and
// the commands make on it; the SPI transmit ring's routing of output.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "firmware/base/board.h"
#include "firmware/serial/host_link.h"
#include "platform/rtos/kit_rtos.h"
#include "platform/system/board_pins.h"
#include "platform/uart/host_uart.h"

namespace {

using Clock = std::chrono::steady_clock;

uint8_t rx_storage[HOST_RX_RING_SIZE];
uint8_t tx_storage[SPI_TX_RING_SIZE];

class HostLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ring_init(host_rx_ring, rx_storage, HOST_RX_RING_SIZE);
    ring_init(spi_tx_ring, tx_storage, SPI_TX_RING_SIZE);
    host_uart_set_rts(false);
    // A fixed link: an automatic one would save the choice and restart.
    SetActiveInterfaceMode(HOST_INTERFACE_UART);
    data_arrival_flag.store(0);
    spi_attention_count.store(0);
    platform_pin_init(GPIO_SPI_ATTENTION, PIN_OUTPUT_PUSH_PULL);
    platform_pin_set(GPIO_SPI_ATTENTION, false);
  }

  static void Deliver(uint32_t count, uint8_t first = 0) {
    std::vector<uint8_t> bytes(count);
    for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    host_rx_deliver(bytes.data(), bytes.size(), HOST_INTERFACE_UART);
  }

  static int ReadOne() {
    uint8_t byte = 0;
    return uart_receive_bytes(0, &byte, 1, 0);
  }
};

TEST_F(HostLink, RingKeepsOnePlaceEmptyAndWraps) {
  EXPECT_EQ(ring_held(host_rx_ring), 0u);
  EXPECT_EQ(ring_free(host_rx_ring), 2047u);
  std::vector<uint8_t> many(3000, 0x55);
  EXPECT_EQ(ring_put(host_rx_ring, many.data(), 3000), 2047u);
  EXPECT_EQ(ring_free(host_rx_ring), 0u);

  // Across the end of the storage, in order.
  ring_init(host_rx_ring, rx_storage, HOST_RX_RING_SIZE);
  std::vector<uint8_t> out(2000);
  Deliver(2000);
  ASSERT_EQ(ring_take(host_rx_ring, out.data(), 2000), 2000u);
  Deliver(100, 7);
  EXPECT_EQ(ring_held(host_rx_ring), 100u);
  ASSERT_EQ(ring_take(host_rx_ring, out.data(), 100), 100u);
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(out[i], static_cast<uint8_t>(7 + i));
  EXPECT_EQ(ring_held(host_rx_ring), 0u);
}

TEST_F(HostLink, RtsRisesPast2018HeldAndFallsAtTheReadAfterRoomReturns) {
  Deliver(2018);
  EXPECT_FALSE(host_uart_rts_raised());
  Deliver(1);
  EXPECT_TRUE(host_uart_rts_raised());

  // 2019 held, 28 free. Reads bring it down to 2016 held (31 free); only the
  // read call after that lowers RTS.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ReadOne(), HOST_READ_OK);
    EXPECT_TRUE(host_uart_rts_raised()) << "after read " << i + 1;
  }
  EXPECT_EQ(ring_held(host_rx_ring), 2016u);
  uint8_t none = 0;
  EXPECT_EQ(uart_receive_bytes(0, &none, 0, 0), HOST_READ_OK);  // any call checks
  EXPECT_FALSE(host_uart_rts_raised());
}

TEST_F(HostLink, SpiInputNeverRaisesUartRts) {
  std::vector<uint8_t> bytes(2040, 1);
  host_rx_deliver(bytes.data(), bytes.size(), HOST_INTERFACE_SPI);
  EXPECT_FALSE(host_uart_rts_raised());
  EXPECT_EQ(data_arrival_flag.load(), HOST_INTERFACE_SPI);
}

TEST_F(HostLink, TimedOutReadTakesNothingItWasNotGiven) {
  Deliver(1, 0x41);
  uint8_t buffer[4] = {};
  uint32_t received = 99;
  EXPECT_EQ(uart_receive_bytes(0, buffer, 2, 10, &received), HOST_READ_TIMEOUT);
  EXPECT_EQ(received, 0u);
  EXPECT_EQ(ring_held(host_rx_ring), 1u);

  // A late arrival after the time-out does not let the next short wait copy
  // bytes the ring does not hold.
  Deliver(0);
  EXPECT_EQ(uart_receive_bytes(0, buffer, 2, 0, &received), HOST_READ_TIMEOUT);
  EXPECT_EQ(received, 0u);
  Deliver(1, 0x42);
  EXPECT_EQ(uart_receive_bytes(0, buffer, 2, 0, &received), HOST_READ_OK);
  EXPECT_EQ(received, 2u);
  EXPECT_EQ(buffer[0], 0x41);
  EXPECT_EQ(buffer[1], 0x42);
}

TEST_F(HostLink, LongReadGoesInChunksAndReportsWhatArrived) {
  Deliver(1500);
  std::vector<uint8_t> buffer(3000);
  uint32_t received = 0;
  EXPECT_EQ(uart_receive_bytes(0, buffer.data(), 3000, 20, &received), HOST_READ_TIMEOUT);
  EXPECT_EQ(received, RX_CHUNK_MAX);  // the first chunk went out, the second waited
  EXPECT_EQ(ring_held(host_rx_ring), 1500u - RX_CHUNK_MAX);
  EXPECT_EQ(buffer[RX_CHUNK_MAX - 1], static_cast<uint8_t>(RX_CHUNK_MAX - 1));
}

TEST_F(HostLink, WaitingReaderWakesForBytesFromAnotherThread) {
  uint8_t buffer[4] = {};
  int result = -1;
  std::thread reader([&] { result = uart_receive_bytes(0, buffer, 4, 10000); });
  Deliver(2, 1);
  Deliver(2, 3);
  reader.join();
  EXPECT_EQ(result, HOST_READ_OK);
  EXPECT_EQ(buffer[3], 4);
}

// The host side stops sending while RTS is raised (a pty has no wire, so the
// platform holds the bytes back). A read longer than what the ring holds must
// still finish.
TEST_F(HostLink, LongReadWithRtsRaisedDoesNotStallTheHost) {
  constexpr uint32_t total = 3000;
  Deliver(2040);
  ASSERT_TRUE(host_uart_rts_raised());
  std::atomic<bool> done{false};
  std::thread host([&] {
    uint32_t sent = 2040;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (sent < total && !done && Clock::now() < deadline) {
      if (!host_uart_rts_raised() && ring_free(host_rx_ring) > 0) {
        const uint32_t n = std::min<uint32_t>(ring_free(host_rx_ring), total - sent);
        Deliver(n, static_cast<uint8_t>(sent));
        sent += n;
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::vector<uint8_t> buffer(total);
  uint32_t received = 0;
  const int result = uart_receive_bytes(0, buffer.data(), total, 10000, &received);
  done = true;
  host.join();
  EXPECT_EQ(result, HOST_READ_OK);
  EXPECT_EQ(received, total);
  for (uint32_t i = 0; i < total; ++i) ASSERT_EQ(buffer[i], static_cast<uint8_t>(i)) << i;
}

TEST_F(HostLink, AutomaticModeDropsTheSpiCopyWhenNoMasterReads) {
  SetActiveInterfaceMode(HOST_INTERFACE_AUTO);
  std::vector<uint8_t> line(200, 'x');
  // Three writes: the third does not fit the 511 places and is dropped
  // rather than waited for.
  for (int i = 0; i < 3; ++i) host_stdio_write(line.data(), 200);
  EXPECT_EQ(ring_held(spi_tx_ring), 400u);
  EXPECT_EQ(spi_attention_count.load(), 2);
  EXPECT_TRUE(platform_pin_get(GPIO_SPI_ATTENTION));
}

TEST_F(HostLink, UartModeLeavesTheSpiRingAlone) {
  SetActiveInterfaceMode(HOST_INTERFACE_UART);
  const uint8_t text[] = "[OK]\r\n";
  host_stdio_write(text, 6);
  EXPECT_EQ(ring_held(spi_tx_ring), 0u);
}

TEST_F(HostLink, SpiModeSendsALongWriteInPiecesAsTheMasterReads) {
  SetActiveInterfaceMode(HOST_INTERFACE_SPI);
  constexpr uint32_t total = 1300;
  std::vector<uint8_t> data(total);
  for (uint32_t i = 0; i < total; ++i) data[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> clocked_out;
  std::thread master([&] {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    uint8_t byte = 0;
    while (clocked_out.size() < total && Clock::now() < deadline) {
      if (ring_take(spi_tx_ring, &byte, 1) == 1) {
        clocked_out.push_back(byte);
      } else {
        std::this_thread::yield();
      }
    }
  });
  host_stdio_write(data.data(), total);
  master.join();
  EXPECT_EQ(clocked_out, data);
}

TEST_F(HostLink, DescriptorHooksRefuseOtherDescriptors) {
  errno = 0;
  uint8_t byte = 0;
  EXPECT_EQ(stdio_read_hook(3, &byte, 1), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(stdio_write_hook(0, &byte, 1), -1);
  EXPECT_EQ(errno, EBADF);
  SetActiveInterfaceMode(HOST_INTERFACE_UART);
  EXPECT_EQ(stdio_write_hook(2, "ab", 2), 2);
}

}  // namespace
