// The SPI slave link one transfer at a time, checked against the wire table:
// 0xF0 idle anywhere, 0xF1 0x00 / 0xF1 0x01 the data bytes 0xF0 / 0xF1,
// 0xF1 0x02 echo request, 0xF1 0x03 resume, 0xF1 0x04 stop; any other byte
// is itself. The byte a transfer returns is chosen before the byte it
// brings in is handled.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "firmware/base/board.h"
#include "firmware/serial/host_link.h"
#include "firmware/serial/spi_link.h"
#include "platform/system/board_pins.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint8_t rx_storage[HOST_RX_RING_SIZE];
uint8_t tx_storage[SPI_TX_RING_SIZE];

class SpiLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ring_init(host_rx_ring, rx_storage, HOST_RX_RING_SIZE);
    ring_init(spi_tx_ring, tx_storage, SPI_TX_RING_SIZE);
    SetActiveInterfaceMode(HOST_INTERFACE_SPI);
    data_arrival_flag.store(0);
    platform_pin_init(GPIO_SPI_ATTENTION, PIN_OUTPUT_PUSH_PULL);
    platform_pin_set(GPIO_SPI_ATTENTION, false);
    platform_pin_init(GPIO_SPI_OVERFLOW, PIN_OUTPUT_PUSH_PULL);
    platform_pin_set(GPIO_SPI_OVERFLOW, true);
    ASSERT_EQ(spi_slave_init({SPI_PORT_1, GPIO_SPI_CS, SPI_SPEED_HZ, 9, 8}), SPI_INIT_OK);
  }

  static Bytes Clock(const Bytes& mosi) {
    Bytes miso;
    for (uint8_t byte : mosi) miso.push_back(spi_slave_transfer(byte));
    return miso;
  }
  static Bytes Idle(size_t count) { return Clock(Bytes(count, 0xF0)); }
  static void Output(const std::string& text) {
    host_stdio_write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
  }
  static Bytes Received() {
    Bytes held(ring_held(host_rx_ring));
    ring_take(host_rx_ring, held.data(), static_cast<uint32_t>(held.size()));
    return held;
  }
  static bool Attention() { return platform_pin_get(GPIO_SPI_ATTENTION); }
  // Fills host_rx_ring (as another link would) until free places are left.
  static void FillRxRingTo(uint32_t free_places) {
    Bytes filler(ring_free(host_rx_ring) - free_places, 'f');
    host_rx_deliver(filler.data(), filler.size(), HOST_INTERFACE_SPI);
  }
};

struct InputCase {
  const char* name;
  Bytes mosi;
  Bytes delivered;
};

TEST_F(SpiLink, HostStreamIsUnstuffedIntoTheReceiveRing) {
  const InputCase cases[] = {
      {"escaped idle between data", {0x41, 0xF1, 0x00, 0xF0, 0x42}, {0x41, 0xF0, 0x42}},
      {"idle inside an escape", {0xF1, 0xF0, 0x01}, {0xF1}},
      {"second escape keeps waiting", {0xF1, 0xF1, 0x00}, {0xF0}},
      {"unknown code dropped", {0xF1, 0x07, 0x43}, {0x43}},
      {"plain bytes and idles", {0xF0, 0x00, 0xF0, 0xFF, 0x02}, {0x00, 0xFF, 0x02}},
      {"resume and stop codes are no data", {0xF1, 0x04, 0xF1, 0x03, 0x44}, {0x44}},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    Clock(c.mosi);
    EXPECT_EQ(Received(), c.delivered);
    EXPECT_EQ(data_arrival_flag.load(), HOST_INTERFACE_SPI);
  }
}

// Blocks as the endpoint hands them over. A line or a block with idle bytes
// reaches the reader at once; a stream of full blocks may gather into a
// batch, but every byte is in the ring, in order, once the master goes
// quiet, and a long stream never waits for that.
TEST_F(SpiLink, StreamedBlocksReachTheRingWholeAndInOrder) {
  auto answer_block = [](const Bytes& mosi) {
    Bytes miso(mosi.size());
    spi_slave_transfer_block(mosi.data(), miso.data(), mosi.size());
    spi_slave_block_answered();
  };
  answer_block({'A', 'T', '\r'});
  EXPECT_EQ(Received(), (Bytes{'A', 'T', '\r'}));
  Bytes with_idle(40, 'i');
  with_idle.back() = 0xF0;
  answer_block(with_idle);
  EXPECT_EQ(Received(), Bytes(39, 'i'));

  Bytes sent;
  for (int block = 0; block < 8; ++block) {
    Bytes mosi(63);
    for (size_t i = 0; i < mosi.size(); ++i) mosi[i] = static_cast<uint8_t>('a' + (sent.size() + i) % 26);
    answer_block(mosi);
    sent.insert(sent.end(), mosi.begin(), mosi.end());
  }
  EXPECT_GE(ring_held(host_rx_ring), sent.size() / 2);  // no waiting for the quiet
  spi_slave_master_quiet();
  EXPECT_EQ(Received(), sent);
}

TEST_F(SpiLink, OutputIsClockedOutAndAttentionDropsAfterTwoIdleBytes) {
  Output("AB");
  EXPECT_TRUE(Attention());
  EXPECT_EQ(Clock({0xF0, 0xF0}), (Bytes{0x41, 0x42}));
  EXPECT_EQ(Idle(1), Bytes{0xF0});
  EXPECT_TRUE(Attention());
  EXPECT_EQ(Idle(1), Bytes{0xF0});
  EXPECT_FALSE(Attention());
  EXPECT_EQ(Idle(3), Bytes(3, 0xF0));
  EXPECT_FALSE(Attention());
}

TEST_F(SpiLink, OutputBytesF0AndF1GoOutEscaped) {
  Output(std::string("x\xF0", 2));
  EXPECT_EQ(Idle(4), (Bytes{0x78, 0xF1, 0x00, 0xF0}));
  Output("\xF1");
  EXPECT_EQ(Idle(3), (Bytes{0xF1, 0x01, 0xF0}));
}

TEST_F(SpiLink, EchoRequestComesBackAsTwoEscapedDataBytes) {
  EXPECT_EQ(Clock({0xF1, 0x02}), (Bytes{0xF0, 0xF0}));
  EXPECT_TRUE(Attention());
  EXPECT_EQ(Idle(4), (Bytes{0xF1, 0x01, 0x02, 0xF0}));
  EXPECT_TRUE(Received().empty());
}

TEST_F(SpiLink, HostStopHoldsDataUntilResume) {
  Clock({0xF1, 0x04});
  Output("hi");
  EXPECT_EQ(Idle(5), Bytes(5, 0xF0));
  // Resume takes effect after the transfer that carries it.
  EXPECT_EQ(Clock({0xF1, 0x03}), (Bytes{0xF0, 0xF0}));
  EXPECT_EQ(Idle(3), (Bytes{0x68, 0x69, 0xF0}));
}

TEST_F(SpiLink, ResumeRaisesAttentionForOutputHeldBack) {
  Clock({0xF1, 0x04});
  Output("q");
  EXPECT_EQ(Idle(2), Bytes(2, 0xF0));
  EXPECT_FALSE(Attention());
  Clock({0xF1});
  EXPECT_FALSE(Attention());
  EXPECT_EQ(Clock({0x03}), Bytes{0xF0});
  EXPECT_TRUE(Attention());
  EXPECT_EQ(Idle(1), Bytes{0x71});
}

TEST_F(SpiLink, HostStopInMidEscapeKeepsTheCodeForLater) {
  Output("\xF0");
  EXPECT_EQ(Clock({0xF1}), Bytes{0xF1});
  EXPECT_EQ(Clock({0x04}), Bytes{0x00});  // the code was due before the stop
  Output("\xF1z");
  EXPECT_EQ(Idle(1), Bytes{0xF0});
  EXPECT_EQ(Clock({0xF1, 0x03}), (Bytes{0xF0, 0xF0}));
  EXPECT_EQ(Idle(4), (Bytes{0xF1, 0x01, 0x7A, 0xF0}));
}

TEST_F(SpiLink, ReceiveFlowStopsAt128FreePlacesAndResumesOnceDrained) {
  FillRxRingTo(SPI_RX_STOP_FREE_PLACES + 1);
  EXPECT_EQ(Clock({'a'}), Bytes{0xF0});  // 129 free when it arrived
  EXPECT_EQ(Idle(3), Bytes(3, 0xF0));
  EXPECT_FALSE(Attention());
  EXPECT_EQ(Clock({'b'}), Bytes{0xF0});  // 128 free: stop wanted
  EXPECT_TRUE(Attention());
  EXPECT_EQ(Idle(3), (Bytes{0xF1, 0x04, 0xF0}));

  // Still too full: the release leaves the stop in place.
  spi_rx_flow_release();
  EXPECT_EQ(Idle(4), Bytes(4, 0xF0));
  EXPECT_FALSE(Attention());

  uint8_t one;
  ring_take(host_rx_ring, &one, 1);  // 128 free, as the stop found it
  spi_rx_flow_release();
  EXPECT_FALSE(Attention());
  ring_take(host_rx_ring, &one, 1);
  spi_rx_flow_release();
  EXPECT_TRUE(Attention());
  EXPECT_EQ(Idle(4), (Bytes{0xF1, 0x03, 0xF0, 0xF0}));
  EXPECT_FALSE(Attention());
}

// The stop does not wait for the periodic release once the application has
// read the ring down to half: the read itself lets the master go on (and
// raises the line for a master that waits on it), and so does the next
// transfer of a master that keeps clocking.
TEST_F(SpiLink, ReceiveFlowResumesOnceTheRingIsReadDownToHalf) {
  for (bool by_the_reader : {true, false}) {
    SCOPED_TRACE(by_the_reader ? "read by the application" : "seen by the next transfer");
    FillRxRingTo(SPI_RX_STOP_FREE_PLACES);
    Clock({'a'});
    EXPECT_EQ(Idle(4), (Bytes{0xF1, 0x04, 0xF0, 0xF0}));
    EXPECT_FALSE(Attention());
    // 127 free after 'a': this leaves exactly half the ring free.
    Bytes taken(HOST_RX_RING_SIZE / 2 - (SPI_RX_STOP_FREE_PLACES - 1));
    if (by_the_reader) {
      ASSERT_EQ(uart_receive_bytes(0, taken.data(), static_cast<uint32_t>(taken.size()), 0), HOST_READ_OK);
      EXPECT_FALSE(Attention());  // half the ring is not yet more than half
      ASSERT_EQ(uart_receive_bytes(0, taken.data(), 1, 0), HOST_READ_OK);
      EXPECT_TRUE(Attention());
    } else {
      ring_take(host_rx_ring, taken.data(), static_cast<uint32_t>(taken.size()));
      EXPECT_EQ(Idle(2), (Bytes{0xF0, 0xF0}));
      ring_take(host_rx_ring, taken.data(), 1);
    }
    EXPECT_EQ(Idle(3), (Bytes{0xF1, 0x03, 0xF0}));
    Received();
  }
}

TEST_F(SpiLink, FlowReleaseWaitsForInputByTheSpiLink) {
  FillRxRingTo(SPI_RX_STOP_FREE_PLACES);
  Clock({'a'});
  EXPECT_EQ(Idle(3), (Bytes{0xF1, 0x04, 0xF0}));
  data_arrival_flag.store(HOST_INTERFACE_UART);
  Received();
  spi_rx_flow_release();
  EXPECT_EQ(Idle(2), Bytes(2, 0xF0));
  data_arrival_flag.store(HOST_INTERFACE_SPI);
  spi_rx_flow_release();
  EXPECT_EQ(Idle(2), (Bytes{0xF1, 0x03}));
}

TEST_F(SpiLink, FlowNoticeNeverCutsAHalfSentEscape) {
  FillRxRingTo(SPI_RX_STOP_FREE_PLACES);
  Output(
      "\xF0"
      "c");
  // This transfer sends the escape of 0xF0 and brings in the byte that
  // makes the stop wanted: the code byte must still come next.
  EXPECT_EQ(Clock({'a'}), Bytes{0xF1});
  EXPECT_EQ(Idle(4), (Bytes{0x00, 0xF1, 0x04, 0x63}));
}

TEST_F(SpiLink, FlowNoticeFinishesAHalfSentEscapeAlsoWhileTheHostStopped) {
  FillRxRingTo(SPI_RX_STOP_FREE_PLACES + 1);
  Clock({0xF1});
  Output("\xF1");
  EXPECT_EQ(Clock({0x04}), Bytes{0xF1});  // the host stops as the escape goes out
  EXPECT_EQ(Clock({'E'}), Bytes{0xF0});   // stopped: the code waits
  EXPECT_EQ(Clock({'G'}), Bytes{0xF0});   // 128 free: stop wanted
  EXPECT_EQ(Idle(4), (Bytes{0x01, 0xF1, 0x04, 0xF0}));
}

// A new master knows nothing of the one before it: an escape either way is
// not half-done for it, the old one's stop is not its own, and a stop of
// the module's receive flow in force is told to it.
TEST_F(SpiLink, ANewMasterFindsNothingHalfDone) {
  Clock({0xF1});
  spi_slave_new_master();
  Clock({'A'});
  EXPECT_EQ(Received(), Bytes{'A'});

  Output("\xF0");
  EXPECT_EQ(Idle(1), Bytes{0xF1});
  spi_slave_new_master();
  EXPECT_TRUE(Attention());
  EXPECT_EQ(Idle(3), (Bytes{0xF1, 0x00, 0xF0}));

  Clock({0xF1, 0x04});
  Output("s");
  EXPECT_EQ(Idle(1), Bytes{0xF0});
  spi_slave_new_master();
  EXPECT_EQ(Idle(2), (Bytes{0x73, 0xF0}));

  FillRxRingTo(SPI_RX_STOP_FREE_PLACES);
  Clock({'a'});
  EXPECT_EQ(Idle(3), (Bytes{0xF1, 0x04, 0xF0}));
  spi_slave_new_master();
  EXPECT_EQ(Idle(1), Bytes{0xF1});
  spi_slave_new_master();  // gone again in the middle of the notice
  EXPECT_EQ(Idle(3), (Bytes{0xF1, 0x04, 0xF0}));
}

TEST_F(SpiLink, InputIntoAFullRingIsDroppedAndFlagged) {
  FillRxRingTo(0);
  EXPECT_TRUE(platform_pin_get(GPIO_SPI_OVERFLOW));
  Clock({'z'});
  EXPECT_FALSE(platform_pin_get(GPIO_SPI_OVERFLOW));
  EXPECT_EQ(ring_held(host_rx_ring), HOST_RX_RING_SIZE - 1);
  Bytes held = Received();
  EXPECT_EQ(held.back(), 'f');
}

TEST_F(SpiLink, DataSizeAndModeBitsAreChecked) {
  struct {
    uint8_t mode, bits;
    int result;
  } cases[] = {
      {9, 8, SPI_INIT_OK},         {4, 8, SPI_INIT_OK},       {9, 16, SPI_INIT_OK},
      {12, 16, SPI_INIT_BAD_MODE}, {9, 7, SPI_INIT_BAD_BITS}, {9, 32, SPI_INIT_BAD_BITS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " bits " << int(c.bits));
    EXPECT_EQ(spi_slave_configure({SPI_PORT_1, GPIO_SPI_CS, SPI_SPEED_HZ, c.mode, c.bits}), c.result);
  }
}

// Writers on other threads and echo requests in the transfers all fill the
// transmit ring; the master must read every written byte in order with each
// echo pair whole between them.
TEST_F(SpiLink, WritersAndEchoRequestsShareTheTransmitRing) {
  constexpr int kLines = 300;
  std::atomic<bool> written{false};
  std::thread writer([&] {
    for (int i = 0; i < kLines; ++i) Output("line " + std::to_string(i) + "\xF0\r\n");
    written = true;
  });
  std::string decoded;
  int echoes_sent = 0;
  bool escape = false;
  auto decode = [&](uint8_t byte) {
    if (byte == 0xF0) return;
    if (byte == 0xF1) {
      escape = true;
      return;
    }
    if (escape) {
      escape = false;
      decoded += static_cast<char>(byte == 0x00 ? 0xF0 : 0xF1);
      return;
    }
    decoded += static_cast<char>(byte);
  };
  // Idle answers count only once every byte is in the ring.
  int idle_run = 0;
  while (idle_run < 4) {
    const bool all_in_ring = written.load();
    const Bytes mosi =
        (echoes_sent < 200 && echoes_sent * 7 <= static_cast<int>(decoded.size())) ? Bytes{0xF1, 0x02} : Bytes{0xF0};
    if (mosi.size() == 2) ++echoes_sent;
    for (uint8_t byte : Clock(mosi)) {
      idle_run = (byte == 0xF0 && all_in_ring) ? idle_run + 1 : 0;
      decode(byte);
    }
  }
  writer.join();
  std::string expected_lines;
  for (int i = 0; i < kLines; ++i) expected_lines += "line " + std::to_string(i) + "\xF0\r\n";
  const std::string echo("\xF1\x02", 2);
  std::string without_echoes;
  int echoes_seen = 0;
  for (size_t i = 0; i < decoded.size(); ++i) {
    if (decoded.compare(i, 2, echo) == 0) {
      ++echoes_seen;
      ++i;
      continue;
    }
    without_echoes += decoded[i];
  }
  EXPECT_EQ(without_echoes, expected_lines);
  // A request that finds fewer than two free places is not answered.
  EXPECT_GT(echoes_seen, 0);
  EXPECT_LE(echoes_seen, echoes_sent);
}

}  // namespace
