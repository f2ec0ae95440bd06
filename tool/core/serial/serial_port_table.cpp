/*
 * Keeps a fixed table whose slots pair a serial port with the thread that reads it. Opening
 * configures the port before the thread starts; the thread then waits for events, traces them and
 * passes received bytes to the capture and the console. Closing makes the thread's calls fail with
 * kErrorInvalidHandle, which is its signal to return, and frees the port after the join. A pointer
 * from SerialPortAt is good only until its slot is closed.
 */
#include "tool/core/serial/serial_port_table.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "tool/core/app/app_globals.h"
#include "tool/core/app/debug_trace.h"
#include "tool/core/app/ini_file.h"
#include "tool/core/app/main_dialog_link.h"

std::atomic<int> g_nHexByteView{0};

namespace {

struct SerialPortSlot {
  std::unique_ptr<CXSerial> port;
  std::thread reader;
};

std::mutex g_portTableLock;
SerialPortSlot g_SerialPorts[kSerialPortSlots];

// A failing line is retried at growing intervals instead of in a tight loop.
constexpr uint32_t kFirstBackoffMs = 20;
constexpr uint32_t kMaxBackoffMs = 500;

// The unsigned parameter keeps the value within what isprint and isspace accept; bytes from 0x80
// up are masked whatever the locale says.
bool Masked(unsigned char byte) { return byte >= 0x80 || !(std::isprint(byte) || std::isspace(byte)); }

void PostToConsole(char ch) {
  if (MainDialogLink* dialog = g_pMainDlg.load()) dialog->PostSerialRxChar(static_cast<signed char>(ch));
}

// With the hex view on, byte 0x01 becomes ".[01]". The capture receives it only while m_bMonitor
// is set, the console in either case.
void HandleReceived(CXSerial* port, const unsigned char* bytes, uint32_t count) {
  const bool hex_view = g_nHexByteView.load() != 0;
  for (uint32_t i = 0; i < count; ++i) {
    const bool masked = Masked(bytes[i]);
    const char shown = masked ? '.' : static_cast<char>(bytes[i]);
    char hex[5];
    std::snprintf(hex, sizeof hex, "[%02x]", bytes[i]);
    const bool with_hex = masked && hex_view;
    if (port->m_bMonitor.load() != 0) {
      if (!port->AppendToCapture(std::string_view(&shown, 1))) DebugTrace("Error : m_SerialBuff Overflow");
      if (with_hex && !port->AppendToCapture(std::string_view(hex, 4))) DebugTrace("Error : m_SerialBuff Overflow");
    }
    PostToConsole(shown);
    if (with_hex) {
      for (int k = 0; k < 4; ++k) PostToConsole(hex[k]);
    }
  }
}

void ReportEvents(CXSerial* port, uint32_t events) {
  ModemLines lines;
  if (events & EV_CTS) lines.cts = port->GetCTS();
  if (events & EV_DSR) lines.dsr = port->GetDSR();
  if (events & EV_RLSD) lines.rlsd = port->GetRLSD();
  // GetError clears the error word, so it is taken only when an error event is there to report it.
  const uint32_t errors = (events & EV_ERR) ? port->GetError() : 0;
  for (const std::string& text : DescribePortEvents(events, lines, errors)) DebugTrace("%s", text.c_str());
}

}  // namespace

void LoadHexByteViewSetting() { g_nHexByteView = IniReadInt("Serial", "HexByteView", 0, g_szIniFile); }

int SerialReadThread(CXSerial* port) {
  unsigned char buffer[100];
  uint32_t backoff = 0;
  // After a failure, waits (growing) before trying again; true when the port
  // was closed meanwhile.
  auto back_off = [&]() {
    // Successive failures wait 20, 40, 80, 160, 320 and then 500 ms each.
    backoff = backoff == 0 ? kFirstBackoffMs : std::min(backoff * 2, kMaxBackoffMs);
    return port->WaitForClose(backoff);
  };
  for (;;) {
    int32_t rc = port->WaitEvent(kInfinite);
    if (rc == kErrorInvalidHandle) return 0;
    if (rc != kErrorSuccess) {
      // Only the first failure of a series is traced, since backoff returns to 0 only once bytes
      // have been read.
      if (backoff == 0) DebugTrace("SerialReadThread : Unable to wait for a COM-port event (%d)", rc);
      if (back_off()) return 0;
      continue;
    }
    uint32_t events = port->GetEventType();
    ReportEvents(port, events);
    if (!(events & EV_RXCHAR)) continue;
    // Empties the port before the next wait. In read mode 0, set when the slot was opened, Read
    // returns at once with count 0 when nothing is left, despite kInfinite.
    for (;;) {
      uint32_t count = 0;
      rc = port->Read(buffer, sizeof buffer, &count, kInfinite);
      if (rc == kErrorInvalidHandle) return 0;
      if (rc != kErrorSuccess) {
        if (backoff == 0) DebugTrace("SerialReadThread : Unable to read from COM-port. (%d)", rc);
        if (back_off()) return 0;
        break;
      }
      if (count == 0) break;
      backoff = 0;
      HandleReceived(port, buffer, count);
    }
  }
}

CXSerial* SerialPortAt(int port) {
  if (port < 0 || port >= kSerialPortSlots) return nullptr;
  std::lock_guard<std::mutex> hold(g_portTableLock);
  return g_SerialPorts[port].port.get();
}

int OpenPortSlot(int port, int32_t baud, int32_t, int32_t handshake) {
  if (port < 0 || port >= kSerialPortSlots) {
    DebugTrace("SerialPortOpen : no COM-port slot %d", port);
    return kPortOpenFailed;
  }
  // Held through the whole setup, so two callers cannot open the same slot and a half-configured
  // port stays invisible to SerialPortAt.
  std::unique_lock<std::mutex> hold(g_portTableLock);
  SerialPortSlot& slot = g_SerialPorts[port];
  if (slot.port) return kPortOpened;
  slot.port = std::make_unique<CXSerial>();
  CXSerial* serial = slot.port.get();
  char name[16];
  std::snprintf(name, sizeof name, "com%d", port);
  const char* failure = nullptr;
  if (serial->Open(name, 0, 0, true) != kErrorSuccess) {
    failure = "SerialPortOpen : MFC initialization failed";
  } else if (serial->Setup(static_cast<uint32_t>(baud), 8, 0, 0) != kErrorSuccess) {
    failure = "SerialPortOpen : Unable to set COM-port setting";
  } else if (serial->SetHandshaking(handshake == 1 || handshake == 2 ? handshake : 0) != kErrorSuccess) {
    failure = "SerialPortOpen : Unable to set COM-port handshaking";
  } else if (serial->SetMask(EV_RXCHAR | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR | EV_RING) != kErrorSuccess) {
    failure = "SerialPortOpen : Unable to set COM-port event mask";
  } else if (serial->SetReadTimeouts(0) != kErrorSuccess) {
    failure = "SerialPortOpen : Unable to set COM-port read timeout.";
  }
  if (failure != nullptr) {
    DebugTrace("%s", failure);
    // ClosePortSlot locks the same non-recursive mutex, so it must be released first.
    hold.unlock();
    ClosePortSlot(port);
    return kPortOpenFailed;
  }
  // Started last, so the thread finds the mask and read mode in place.
  slot.reader = std::thread(SerialReadThread, serial);
  return kPortOpened;
}

int ClosePortSlot(int port) {
  if (port < 0 || port >= kSerialPortSlots) return 0;
  SerialPortSlot closing;
  {
    std::lock_guard<std::mutex> hold(g_portTableLock);
    // Only the move happens under the lock. The slot is empty at once, and the join below does not
    // hold up users of other slots.
    closing = std::move(g_SerialPorts[port]);
  }
  if (!closing.port) return 0;
  closing.port->Close();
  // The object goes only after its receive thread has ended.
  if (closing.reader.joinable()) closing.reader.join();
  closing.port.reset();
  return 0;
}

void CloseAllPortSlots() {
  for (int port = 0; port < kSerialPortSlots; ++port) ClosePortSlot(port);
}
