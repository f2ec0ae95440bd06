// The data-mode transmit path: host bytes collected in the transmit buffer
// and sent to the data-mode socket when the buffer is full or the host pauses
// for the nagle time; the end of the "+++" escape.
#pragma once
#include <cstdint>

#include "firmware/sockets/ravio_queue.h"

constexpr uint32_t S2W_TX_BUFFER_SIZE = 1500;
// The buffer goes out as soon as it holds more than this (1461 bytes).
constexpr uint32_t S2W_TX_SEND_ABOVE = 1460;
// The nagle timer is pushed back on the first byte and on every 100th.
constexpr uint32_t NAGLE_RESTART_EVERY = 100;
constexpr uint8_t ESCAPE_PLUS_COUNT = 3;

// Guarded by s2w_tx_mutex (S2wTxLock). The lock nests for its owner and
// comes before the print lock.
extern uint8_t s2w_tx_buffer[S2W_TX_BUFFER_SIZE];
extern uint32_t s2w_tx_length;
void S2wTxLock();
void S2wTxUnlock();
struct s2w_tx_guard {
  s2w_tx_guard() { S2wTxLock(); }
  ~s2w_tx_guard() { S2wTxUnlock(); }
  s2w_tx_guard(const s2w_tx_guard&) = delete;
  s2w_tx_guard& operator=(const s2w_tx_guard&) = delete;
};
// Drops unsent bytes (result 3, DISCONNECT, link loss).
void S2wTxDiscard();

// How many "+" bytes are held back, waiting to be an escape or data.
uint8_t EscapePlusHeld();

// Registers the nagle and auto-escape timers (both idle). Once, at start-up;
// the timer periods are read from the record now.
void DataModeTimersInit();

// Hands one data-mode host byte on to the transmit path; outside data mode
// or without a data-mode socket it is refused.
void DataModeCharInput(uint8_t byte);
// Appends one data byte; sends the buffer above 1460 bytes, else schedules
// the nagle flush.
void KVS2w_DataCharProcess(uint8_t byte);
// Its work, for a caller that holds the lock.
void AppendDataByte(uint8_t byte);
// Sends what the buffer holds at once (0 when empty); the caller holds the
// lock across filling and sending.
int KVS2w_DataBufferTransmit();

// One data-mode host byte with the escape: up to three "+" are held back and
// the auto-escape timer restarted; any other byte (or a fourth "+") sends the
// held ones and itself. Decided under the buffer lock, so the escape's
// expiry and the main loop never both act on the same held "+". False when
// the module left data mode before the byte was taken: the caller handles it
// in command mode.
bool DataModeHostByte(uint8_t byte);
// The same for a caller that holds the lock.
bool DataModeHostByteLocked(uint8_t byte);
// In data mode, the host bytes already waiting in the receive ring, taken
// in batches under one lock each, exactly as one by one, for as long as the
// ring keeps being refilled (up to 64 KiB); from the second batch on, the
// socket's sends are held and pushed together at the end. Bytes left once
// the module is back in command mode go to command_byte.
void DataModeHostBytesWaiting(void (*command_byte)(uint8_t byte));

// Timed-event functions on the networking worker.
int NagleTimerExpired(void* unused);
int AutoEscapeTimerExpired(void* unused);
void RestartNagleTimer();
void RestartAutoEscapeTimer();

// Sends what the buffer holds, if anything, and tells a failure (the nagle
// flush of "RavioQueueTask").
void FlushTransmitBuffer();

// The data-mode indicator (board GPIO 12, lit when driven low).
void DataModeLedOn();
