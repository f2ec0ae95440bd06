#include "firmware/sockets/data_mode.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "firmware/base/board.h"
#include "firmware/base/command_events.h"
#include "firmware/base/messages.h"
#include "firmware/config/config_record.h"
#include "firmware/serial/host_link.h"
#include "firmware/serial/serial_core.h"
#include "firmware/serial/status_notify.h"
#include "firmware/sockets/ravio_queue.h"
#include "firmware/sockets/received_data.h"
#include "firmware/sockets/socket_table.h"
#include "platform/rtos/kit_rtos.h"
#include "platform/system/board_pins.h"

uint8_t s2w_tx_buffer[S2W_TX_BUFFER_SIZE];
uint32_t s2w_tx_length = 0;

namespace {

// Host bytes taken from the receive ring at once in data mode.
constexpr uint32_t DATA_MODE_BATCH = HOST_RX_RING_SIZE;
// ...and in one call while the ring keeps being refilled, at most; the
// gathered sends are pushed at least this often.
constexpr uint32_t DATA_MODE_BURST = 64 * 1024;

// A static object, so the buffer is guarded before Create_Queue_Timer ran
// (the link-down clean-up may run first).
std::recursive_mutex& s2w_tx_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

rtos_timed_event_t g_nagle_timer;
rtos_timed_event_t g_autoesc_timer;
std::atomic<bool> nagle_timer_ready{false};
// "+" bytes held back, 0-3: the start of an escape or plain data.
std::atomic<uint8_t> escape_plus_count{0};
std::atomic<bool> autoesc_timer_ready{false};

// A start of a running timer counts a full period from now: the stop and
// the reload come with it.
void RestartTimedEvent(rtos_timed_event_t& event, const std::atomic<bool>& ready) {
  if (ready.load()) rtos_timer_start(&event.timer);
}

// The nagle timer is pushed back at most once a millisecond: a host that
// fills the buffer fast would otherwise wake the timer service every 100
// bytes. The flush then comes at most that much before its full period.
constexpr uint32_t NAGLE_RESTART_SPACING_MS = 1;
uint32_t nagle_restarted_at = 0;  // under the buffer lock
bool nagle_restart_due = true;    // under the buffer lock

// The DRENOA variant's acknowledgement: the host's first data after a
// CONNECT begins with check_data (an empty check_data always matches).
void NoteConnectAcknowledgement() {
  if (g_app_config.resend_period == 0) return;
  const size_t check_length = ConfigTextLength(g_app_config.check_data, sizeof g_app_config.check_data);
  if (s2w_tx_length < check_length) return;
  if (std::memcmp(s2w_tx_buffer, g_app_config.check_data, check_length) == 0) SetConnectAcknowledged(1);
}

// The send step; the caller holds the lock and the buffer is not empty.
int SendTransmitBuffer() {
  if (SerialMode() == SERIAL_MODE_DATA && !IsScidInUse(DataModeScid())) {
    PrintError("KVS2w_DataBufferTransmit : mode error");
  }
  NoteConnectAcknowledgement();
  const int result = KVNetwork_NetTx(DataModeScid(), s2w_tx_buffer, s2w_tx_length);
  s2w_tx_length = 0;
  return result;
}

// The buffer went past 1460 bytes: out it goes, and a failure is told.
void SendFullBuffer() {
  const int result = SendTransmitBuffer();
  if (result != 0) {
    PrintError("KVS2w_DataCharProcess : error 211");
    KVS2w_StatusNotify(result);
  }
}

// Whether one byte at a time would have pushed the nagle timer back while
// the length grew from before to after: at length 1 and every 100th.
bool NagleRestartBetween(uint32_t before, uint32_t after) {
  return (before == 0 && after >= 1) || after / NAGLE_RESTART_EVERY > before / NAGLE_RESTART_EVERY;
}

// A run of plain data bytes appended as AppendDataByte does one by one, up
// to and including the byte that sends the buffer; returns the count taken.
// The caller holds the lock and checks the mode again after a send.
uint32_t AppendDataRun(const uint8_t* data, uint32_t length) {
  const uint32_t before = s2w_tx_length;
  const uint32_t taken = std::min(length, S2W_TX_SEND_ABOVE + 1 - before);
  std::memcpy(s2w_tx_buffer + before, data, taken);
  s2w_tx_length = before + taken;
  const bool sends = s2w_tx_length > S2W_TX_SEND_ABOVE;
  // The byte that sends the buffer restarts nothing.
  if (NagleRestartBetween(before, sends ? s2w_tx_length - 1 : s2w_tx_length)) RestartNagleTimer();
  if (sends) SendFullBuffer();
  return taken;
}

// What DataModeHostByteLocked takes the plain way: data mode, no "+" held,
// a data-mode socket, and not a "+".
bool PlainDataByte(uint8_t byte) {
  return byte != '+' && escape_plus_count.load() == 0 && SerialMode() == SERIAL_MODE_DATA &&
         DataModeScid() != NO_DATA_MODE_SOCKET;
}

}  // namespace

uint8_t EscapePlusHeld() { return escape_plus_count.load(); }

void S2wTxLock() { s2w_tx_mutex().lock(); }
void S2wTxUnlock() { s2w_tx_mutex().unlock(); }

void S2wTxDiscard() {
  s2w_tx_guard hold;
  s2w_tx_length = 0;
}

void DataModeTimersInit() {
  // The print lock and the buffer lock are static objects that exist from
  // the first use on; the socket-open lock belongs to the socket manager.
  if (wiced_rtos_register_timed_event(&g_nagle_timer, &WICED_NETWORKING_WORKER_THREAD, NagleTimerExpired,
                                      g_app_config.fsock_options[3], nullptr) != RTOS_SUCCESS) {
    PrintError("wiced_rtos_register_timed_event : g_nagle_timer error");
  } else {
    rtos_timer_stop(&g_nagle_timer.timer);
    nagle_timer_ready.store(true);
  }
  if (wiced_rtos_register_timed_event(&g_autoesc_timer, &WICED_NETWORKING_WORKER_THREAD, AutoEscapeTimerExpired,
                                      g_app_config.escape_time, nullptr) != RTOS_SUCCESS) {
    PrintError("wiced_rtos_register_timed_event : g_autoesc_timer error");
  } else {
    rtos_timer_stop(&g_autoesc_timer.timer);
    autoesc_timer_ready.store(true);
  }
}

void DataModeCharInput(uint8_t byte) {
  if (SerialMode() != SERIAL_MODE_DATA) {
    PrintError("KVS2w_DataCharProcess : error 110");
    return;
  }
  if (DataModeScid() == NO_DATA_MODE_SOCKET) return;
  KVS2w_DataCharProcess(byte);
}

void KVS2w_DataCharProcess(uint8_t byte) {
  s2w_tx_guard hold;
  AppendDataByte(byte);
}

void AppendDataByte(uint8_t byte) {
  s2w_tx_buffer[s2w_tx_length++] = byte;
  const uint32_t length = s2w_tx_length;
  if (length > S2W_TX_SEND_ABOVE) {
    SendFullBuffer();
  } else if (length == 1 || length % NAGLE_RESTART_EVERY == 0) {
    RestartNagleTimer();
  }
}

int KVS2w_DataBufferTransmit() {
  s2w_tx_guard hold;
  if (s2w_tx_length == 0) return 0;
  return SendTransmitBuffer();
}

bool DataModeHostByte(uint8_t byte) {
  s2w_tx_guard hold;
  return DataModeHostByteLocked(byte);
}

bool DataModeHostByteLocked(uint8_t byte) {
  if (SerialMode() != SERIAL_MODE_DATA) return false;
  const uint8_t held = escape_plus_count.load();
  if (byte == '+' && held < ESCAPE_PLUS_COUNT) {
    escape_plus_count.store(static_cast<uint8_t>(held + 1));
    RestartAutoEscapeTimer();
    return true;
  }
  if (held == 0 && byte != '+' && DataModeScid() != NO_DATA_MODE_SOCKET) {
    AppendDataByte(byte);
    return true;
  }
  for (uint8_t i = 0; i < held; ++i) DataModeCharInput('+');
  escape_plus_count.store(0);
  DataModeCharInput(byte);
  return true;
}

namespace {

// The bytes waiting in the ring, one batch; those after the module left data
// mode inside it go to command_byte. Returns the count taken.
uint32_t TakeDataModeBatch(void (*command_byte)(uint8_t byte)) {
  static uint8_t batch[DATA_MODE_BATCH];  // the main loop's own
  const uint32_t waiting = std::min(ring_held(host_rx_ring), DATA_MODE_BATCH);
  if (waiting == 0) return 0;
  uint32_t got = 0;
  uart_receive_bytes(HOST_UART, batch, waiting, 0, &got);
  // Lets the link refill the ring while this batch is sent.
  uart_receive_bytes(HOST_UART, nullptr, 0, 0);
  uint32_t done = 0;
  {
    s2w_tx_guard hold;
    while (done < got) {
      if (PlainDataByte(batch[done])) {
        // Up to the next "+" in one copy; the checks come again after a send.
        const void* plus = std::memchr(batch + done, '+', got - done);
        const uint32_t run =
            plus != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(plus) - batch) - done : got - done;
        done += AppendDataRun(batch + done, run);
        continue;
      }
      if (!DataModeHostByteLocked(batch[done])) break;
      ++done;
    }
  }
  // The module left data mode inside the batch: the rest are command bytes.
  for (; done < got; ++done) command_byte(batch[done]);
  return got;
}

}  // namespace

void DataModeHostBytesWaiting(void (*command_byte)(uint8_t byte)) {
  uint8_t held_scid = NO_DATA_MODE_SOCKET;
  uint32_t taken = 0;
  while (taken < DATA_MODE_BURST && ring_held(host_rx_ring) > 0) {
    // A second batch: the host is streaming, so the buffers sent until the
    // ring runs dry go to the peer together.
    if (taken > 0 && held_scid == NO_DATA_MODE_SOCKET && DataModeScid() != NO_DATA_MODE_SOCKET) {
      held_scid = DataModeScid();
      NetTxHold(held_scid, true);
    }
    taken += TakeDataModeBatch(command_byte);
    if (SerialMode() != SERIAL_MODE_DATA) break;
  }
  if (held_scid != NO_DATA_MODE_SOCKET) NetTxHold(held_scid, false);
}

int NagleTimerExpired(void*) {
  if (nagle_timer_ready.load()) rtos_timer_stop(&g_nagle_timer.timer);
  {
    s2w_tx_guard hold;
    nagle_restart_due = true;
  }
  PostRavioQueue(RAVIO_QUEUE_FLUSH, 0);
  return 0;
}

int AutoEscapeTimerExpired(void*) {
  if (autoesc_timer_ready.load()) rtos_timer_stop(&g_autoesc_timer.timer);
  s2w_tx_guard hold;
  const uint8_t held = escape_plus_count.load();
  if (held == ESCAPE_PLUS_COUNT && SerialMode() == SERIAL_MODE_DATA) {
    SetSerialMode(SERIAL_MODE_COMMAND);
    SetGpio12High();
    escape_plus_count.store(0);
    KVS2w_StatusNotify(RESULT_OK);
    return 0;
  }
  RestartNagleTimer();
  for (uint8_t i = 0; i < held; ++i) DataModeCharInput('+');
  escape_plus_count.store(0);
  return 0;
}

void RestartNagleTimer() {
  s2w_tx_guard hold;
  const uint32_t now = rtos_time_ms();
  if (!nagle_restart_due && now - nagle_restarted_at < NAGLE_RESTART_SPACING_MS) return;
  nagle_restarted_at = now;
  nagle_restart_due = false;
  RestartTimedEvent(g_nagle_timer, nagle_timer_ready);
}
void RestartAutoEscapeTimer() { RestartTimedEvent(g_autoesc_timer, autoesc_timer_ready); }

void FlushTransmitBuffer() {
  s2w_tx_guard hold;
  if (s2w_tx_length == 0) return;
  const int result = SendTransmitBuffer();
  if (result != 0) KVS2w_StatusNotify(result);
}

void DataModeLedOn() { platform_pin_set(GPIO_LED_2, false); }
