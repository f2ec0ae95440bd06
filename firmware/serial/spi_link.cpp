#include "firmware/serial/spi_link.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "firmware/base/board.h"
#include "firmware/serial/host_link.h"
#include "platform/system/board_pins.h"
#include "platform/uart/spi_endpoint.h"

namespace {

// One lock for the transfer handler, the flow release and every writer of
// spi_tx_ring: the echo request fills the ring from the handler while
// host_stdio_write fills it from any thread, and the flow state has two
// writers as well.
std::mutex spi_link_lock;
// A writer that found spi_tx_ring full leaves the rest of its bytes here
// and sleeps until the transfers have moved them all into the ring as they
// clock out room: a long write then costs the writer one wake-up, not one
// per half ring, and the ring never runs dry while the writer wakes.
struct waiting_output {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
};
waiting_output tx_waiting;  // under spi_link_lock
std::condition_variable tx_room_signal;

spi_device device_in_use{};

constexpr auto TX_ROOM_WAIT_SLICE = std::chrono::milliseconds(100);

// The link's state, all under spi_link_lock.
uint8_t spi_rx_escape = 0;
uint8_t spi_rx_flow_state = SPI_FLOW_RUNNING;
// Whether the receive flow is anything but running, for the reader of the
// ring, which looks at it after every read without taking the lock.
std::atomic<bool> rx_flow_held{false};
uint8_t spi_flow_notice = SPI_FLOW_RUNNING;  // the state last announced
uint8_t spi_host_flow = SPI_FLOW_RUNNING;
uint8_t spi_tx_pending = SPI_NO_PENDING_CODE;
// The master that took the escape of the pending code has gone: the next
// one gets the escape again before the code.
bool spi_tx_escape_again = false;

void SetRxFlowState(uint8_t state) {
  spi_rx_flow_state = state;
  rx_flow_held.store(state != SPI_FLOW_RUNNING);
}

// The level last driven; the pin and the listeners hear of changes only,
// since output raises the line at every byte.
bool attention_line_high = false;

void SetAttentionLine(bool high) {
  if (attention_line_high == high) return;
  attention_line_high = high;
  platform_pin_set(GPIO_SPI_ATTENTION, high);
  spi_endpoint_set_attention(high);
}

// Data bytes on their way into host_rx_ring, delivered together once a
// block's answers have gone out, so that the master never waits for the
// reader's wake-up. While a master streams data (blocks full of data bytes)
// they gather over several blocks, so that the reader is woken once per
// batch rather than once per block; a block with an idle byte or only a few
// bytes, or a master gone quiet, delivers at once. The free places a byte
// sees are counted from the ring as last looked at; the reader only adds to
// them, so a count far from the stop is safe, and near it the ring is looked
// at again.
constexpr uint32_t INPUT_BATCH_SIZE = 512;
// A batch this full is delivered even while the master streams.
constexpr uint32_t INPUT_BATCH_DELIVER_AT = 256;
// Blocks of fewer transfers than this are no stream: a line typed, a reply.
constexpr size_t STREAMING_BLOCK_MIN = 16;
struct input_batch {
  uint8_t bytes[INPUT_BATCH_SIZE];
  uint32_t count = 0;
  uint32_t free_before = 0;  // ring_free when the batch began
  bool streaming = false;    // the last block was all data and long
};
input_batch input;
// The waiting writer's bytes are all in the ring: it is woken once the
// block's answers have gone out.
bool writer_done = false;

void DeliverInput() {
  if (input.count > 0) host_rx_deliver(input.bytes, input.count, HOST_INTERFACE_SPI);
  input.count = 0;
}

// Free places of host_rx_ring as the next data byte finds them.
uint32_t InputFreePlaces() {
  if (input.count == 0) input.free_before = ring_free(host_rx_ring);
  const uint32_t at_least = input.free_before - input.count;
  if (at_least > SPI_RX_STOP_FREE_PLACES && input.count < sizeof input.bytes) return at_least;
  DeliverInput();
  input.free_before = ring_free(host_rx_ring);
  return input.free_before;
}

// The master clocks out two idle bytes before the line drops.
void DropAttentionAfterIdle() {
  const int8_t count = spi_attention_count.load();
  if (count <= 0) return;
  spi_attention_count.store(static_cast<int8_t>(count - 1));
  if (count == 1) SetAttentionLine(false);
}

// Under spi_link_lock, like host_stdio_write's copy.
uint32_t PutOutput(const uint8_t* data, uint32_t length) {
  const uint32_t taken = ring_put(spi_tx_ring, data, length);
  if (taken > 0 && spi_attention_count.load() <= 0) spi_raise_attention();
  return taken;
}

// Under spi_link_lock: moves what fits of a waiting writer's bytes into
// the ring, and wakes the writer once all of them are in.
void TopUpFromWaitingWriter() {
  if (tx_waiting.length == 0) return;
  const uint32_t taken = PutOutput(tx_waiting.data, tx_waiting.length);
  tx_waiting.data += taken;
  tx_waiting.length -= taken;
  if (tx_waiting.length == 0) writer_done = true;
}

// Under spi_link_lock; the writer checks its bytes under the lock, so the
// wake-up may follow after the lock is given back.
bool TakeWriterDone() {
  const bool done = writer_done;
  writer_done = false;
  return done;
}

uint8_t TransmitByte() {
  const bool notice_due = spi_flow_notice != spi_rx_flow_state;
  // A notice never cuts a half-sent escape: its code goes out first, or the
  // master would read the notice's escape as the end of the data byte.
  if (spi_tx_pending != SPI_NO_PENDING_CODE && (notice_due || spi_host_flow != SPI_FLOW_STOP)) {
    spi_raise_attention();
    if (spi_tx_escape_again) {
      spi_tx_escape_again = false;
      return SPI_ESCAPE;
    }
    const uint8_t code = spi_tx_pending;
    spi_tx_pending = SPI_NO_PENDING_CODE;
    return code;
  }
  if (notice_due) {
    uint8_t out;
    if (spi_rx_flow_state == SPI_FLOW_NOTICE_ESCAPE_SENT) {
      SetRxFlowState(spi_flow_notice);
      out = spi_flow_notice == SPI_FLOW_STOP ? SPI_CODE_STOP : SPI_CODE_RESUME;
    } else {
      spi_flow_notice = spi_rx_flow_state;
      SetRxFlowState(SPI_FLOW_NOTICE_ESCAPE_SENT);
      out = SPI_ESCAPE;
    }
    spi_raise_attention();
    return out;
  }
  uint8_t byte = 0;
  if (spi_host_flow != SPI_FLOW_STOP && ring_held(spi_tx_ring) == 0) TopUpFromWaitingWriter();
  if (spi_host_flow == SPI_FLOW_STOP || ring_take(spi_tx_ring, &byte, 1) == 0) {
    DropAttentionAfterIdle();
    return SPI_IDLE;
  }
  if (byte == SPI_IDLE || byte == SPI_ESCAPE) {
    spi_tx_pending = byte == SPI_IDLE ? SPI_CODE_DATA_F0 : SPI_CODE_DATA_F1;
    byte = SPI_ESCAPE;
  }
  spi_raise_attention();
  return byte;
}

void StoreDataByte(uint8_t byte) {
  const uint32_t free_places = InputFreePlaces();
  if (free_places <= SPI_RX_STOP_FREE_PLACES && spi_rx_flow_state == SPI_FLOW_RUNNING) {
    SetRxFlowState(SPI_FLOW_STOP);
    spi_raise_attention();
  }
  if (free_places == 0) {
    // The master ignored the stop: the byte is lost, and the board says so.
    platform_pin_set(GPIO_SPI_OVERFLOW, false);
    data_arrival_flag.store(HOST_INTERFACE_SPI);
    return;
  }
  input.bytes[input.count++] = byte;
}

// Under spi_link_lock: the stop of the receive flow ends once more than
// free_places are free.
void ReleaseFlowAbove(uint32_t free_places) {
  if (data_arrival_flag.load() == HOST_INTERFACE_SPI && spi_rx_flow_state == SPI_FLOW_STOP &&
      ring_free(host_rx_ring) > free_places) {
    SetRxFlowState(SPI_FLOW_RUNNING);
    spi_raise_attention();
  }
}

void ReceiveByte(uint8_t byte) {
  if (byte == SPI_IDLE) return;
  if (byte == SPI_ESCAPE) {
    spi_rx_escape = 1;
    return;
  }
  if (spi_rx_escape == 1) {
    spi_rx_escape = 0;
    switch (byte) {
      case SPI_CODE_DATA_F0:
      case SPI_CODE_DATA_F1:
        byte = byte == SPI_CODE_DATA_F0 ? SPI_IDLE : SPI_ESCAPE;
        spi_raise_attention();
        break;
      case SPI_CODE_ECHO: {
        // Goes out escaped like all ring content: the master reads the two
        // data bytes 0xF1 0x02.
        static const uint8_t echo[] = {SPI_ESCAPE, SPI_CODE_ECHO};
        if (ring_free(spi_tx_ring) >= sizeof echo) PutOutput(echo, sizeof echo);
        return;
      }
      case SPI_CODE_RESUME:
        spi_host_flow = SPI_FLOW_RUNNING;
        // The line dropped while the host was stopped: output held back
        // meanwhile would otherwise wait for a master that waits on the line.
        if (ring_held(spi_tx_ring) > 0 || spi_tx_pending != SPI_NO_PENDING_CODE) spi_raise_attention();
        return;
      case SPI_CODE_STOP: spi_host_flow = SPI_FLOW_STOP; return;
      default: return;
    }
  }
  StoreDataByte(byte);
}

}  // namespace

void spi_raise_attention() {
  spi_attention_count.store(2);
  SetAttentionLine(true);
}

int spi_slave_configure(const spi_device& device) {
  if (device.bits != 8 && device.bits != 16) return SPI_INIT_BAD_BITS;
  if (device.bits == 16 && (device.mode & SPI_MODE_BIT2) != 0) return SPI_INIT_BAD_MODE;
  return SPI_INIT_OK;
}

int spi_slave_init(const spi_device& device) {
  const int result = spi_slave_configure(device);
  if (result != SPI_INIT_OK) return result;
  platform_pin_init(GPIO_SPI_SCK, PIN_INPUT_FLOATING);
  platform_pin_init(GPIO_SPI_MOSI, PIN_INPUT_FLOATING);
  platform_pin_init(static_cast<uint8_t>(device.chip_select), PIN_INPUT_FLOATING);
  platform_pin_init(GPIO_SPI_MISO, PinModeFlag() == 1 ? PIN_OUTPUT_OPEN_DRAIN : PIN_OUTPUT_PUSH_PULL);
  {
    std::lock_guard hold(spi_link_lock);
    device_in_use = device;
    spi_rx_escape = 0;
    SetRxFlowState(SPI_FLOW_RUNNING);
    spi_flow_notice = SPI_FLOW_RUNNING;
    spi_host_flow = SPI_FLOW_RUNNING;
    spi_tx_pending = SPI_NO_PENDING_CODE;
    spi_tx_escape_again = false;
    spi_attention_count.store(0);
    attention_line_high = platform_pin_get(GPIO_SPI_ATTENTION);
  }
  spi_endpoint_start(
      {spi_slave_transfer_block, spi_slave_block_answered, spi_slave_master_quiet, spi_slave_new_master});
  return SPI_INIT_OK;
}

spi_device spi_slave_device() {
  std::lock_guard hold(spi_link_lock);
  return device_in_use;
}

uint8_t spi_slave_transfer(uint8_t received) {
  uint8_t out = 0;
  spi_slave_transfer_block(&received, &out, 1);
  spi_slave_block_answered();
  return out;
}

void spi_slave_transfer_block(const uint8_t* received, uint8_t* answers, size_t count) {
  std::lock_guard hold(spi_link_lock);
  bool idle_seen = false;
  for (size_t i = 0; i < count; ++i) {
    if (spi_rx_flow_state == SPI_FLOW_STOP) ReleaseFlowAbove(SPI_RX_EARLY_RESUME_FREE_PLACES);
    answers[i] = TransmitByte();
    idle_seen |= received[i] == SPI_IDLE;
    ReceiveByte(received[i]);
  }
  input.streaming = !idle_seen && count >= STREAMING_BLOCK_MIN;
}

namespace {

void FinishAnsweredBlock(bool master_quiet) {
  bool wake_writer;
  {
    std::lock_guard hold(spi_link_lock);
    if (master_quiet || !input.streaming || input.count >= INPUT_BATCH_DELIVER_AT) DeliverInput();
    TopUpFromWaitingWriter();
    wake_writer = TakeWriterDone();
  }
  if (wake_writer) tx_room_signal.notify_all();
}

}  // namespace

void spi_slave_block_answered() { FinishAnsweredBlock(false); }

void spi_slave_master_quiet() { FinishAnsweredBlock(true); }

void spi_slave_new_master() {
  std::lock_guard hold(spi_link_lock);
  spi_rx_escape = 0;
  spi_host_flow = SPI_FLOW_RUNNING;
  if (spi_tx_pending != SPI_NO_PENDING_CODE) spi_tx_escape_again = true;
  // A new master takes it that the module takes data: a stop in force, or
  // one half announced, is announced whole.
  if (spi_rx_flow_state == SPI_FLOW_NOTICE_ESCAPE_SENT) SetRxFlowState(spi_flow_notice);
  spi_flow_notice = SPI_FLOW_RUNNING;
  if (spi_rx_flow_state != SPI_FLOW_RUNNING || spi_tx_pending != SPI_NO_PENDING_CODE || ring_held(spi_tx_ring) > 0)
    spi_raise_attention();
}

int spi_rx_flow_release() {
  std::lock_guard hold(spi_link_lock);
  ReleaseFlowAbove(SPI_RX_STOP_FREE_PLACES);
  return 0;
}

void spi_rx_flow_release_when_drained() {
  if (!rx_flow_held.load() || data_arrival_flag.load() != HOST_INTERFACE_SPI) return;
  std::lock_guard hold(spi_link_lock);
  ReleaseFlowAbove(SPI_RX_EARLY_RESUME_FREE_PLACES);
}

uint32_t spi_tx_write(const uint8_t* data, uint32_t length, bool whole_or_nothing) {
  std::lock_guard hold(spi_link_lock);
  if (whole_or_nothing && ring_free(spi_tx_ring) < length) return 0;
  return PutOutput(data, length);
}

void spi_tx_write_all(const uint8_t* data, uint32_t length) {
  std::unique_lock hold(spi_link_lock);
  // One writer's bytes at a time wait for the transfers.
  tx_room_signal.wait(hold, [] { return tx_waiting.length == 0; });
  const uint32_t taken = PutOutput(data, length);
  if (taken == length) return;
  tx_waiting = {data + taken, length - taken};
  while (tx_waiting.length > 0) {
    // A safety net only: a writer woken by the slice puts what fits itself.
    if (!tx_room_signal.wait_for(hold, TX_ROOM_WAIT_SLICE, [] { return tx_waiting.length == 0; })) {
      TopUpFromWaitingWriter();
      HostHoldsOutput();
    }
  }
  tx_room_signal.notify_all();
}
