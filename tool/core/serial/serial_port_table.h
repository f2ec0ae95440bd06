// The open COM ports by number, each with its receive thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "tool/core/serial/xserial.h"

constexpr int kSerialPortSlots = 50;
constexpr int kPortOpened = 1000;
constexpr int kPortOpenFailed = 1001;

// Non-zero: masked received bytes are followed by their "[%02x]" form in the
// capture and on the console.
extern std::atomic<int> g_nHexByteView;
// Reads [Serial] HexByteView from the settings file into g_nHexByteView.
void LoadHexByteViewSetting();

// The open port of a slot, or null (also for numbers outside 0-49).
CXSerial* SerialPortAt(int port);
// Opens COM<port> and starts its receive thread: kPortOpened, also when the
// slot was already open (its settings stay), or kPortOpenFailed.
int OpenPortSlot(int port, int32_t baud, int32_t ignored, int32_t handshake);
// Closes the port, waits for its receive thread to end and frees the slot.
int ClosePortSlot(int port);
void CloseAllPortSlots();

// Receive-thread entry; returns when the port is closed.
int SerialReadThread(CXSerial* port);
