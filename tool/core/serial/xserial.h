// One serial port and its capture: the text received while the port is
// monitored, which script functions search. Results are Win32 codes (0 for
// success), also kept as the last error.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "tool/core/serial/modem_line_watch.h"
#include "tool/core/serial/serial_line_events.h"
#include "tool/core/serial/win32_codes.h"

constexpr size_t kCaptureSize = 8192;
constexpr size_t kMaxCaptureText = kCaptureSize - 1;  // the text always ends in a zero byte

class CXSerial {
 public:
  CXSerial();
  virtual ~CXSerial();
  CXSerial(const CXSerial&) = delete;
  CXSerial& operator=(const CXSerial&) = delete;

  // device: "com<n>" (resolved through the ports folder) or a device path.
  // Without overlapped, waits and transfers take no finite time-out.
  virtual int32_t Open(const char* device, uint32_t inQueue, uint32_t outQueue, bool overlapped);
  virtual int32_t Close();
  // Accepts the 18 Windows baud rates only.
  virtual int32_t Setup(uint32_t baud, int dataBits, int parity, int stopBits);
  // parity: 0 none, 1 odd, 2 even, 3 mark, 4 space; stopBits: 0 one, 1 one and a half, 2 two.
  virtual int32_t SetupDcb(uint32_t baud, int dataBits, int parity, int stopBits);
  virtual int32_t SetEventChar(char ch, bool addFlag);
  virtual int32_t SetMask(uint32_t mask);
  // Waits until an event of the mask happens (data arrives, or on a serial
  // device a modem line changes, a break or a line error comes), the port is
  // closed (6) or the time runs out (1460). A hung-up line gives 109.
  virtual int32_t WaitEvent(uint32_t timeoutMs);
  virtual int32_t SetHandshaking(int mode);   // 0 off, 1 hardware, 2 software
  virtual int32_t SetReadTimeouts(int mode);  // 0 non-blocking, 1 blocking
  virtual int32_t GetBaudRate();
  virtual int32_t GetDataBits();
  virtual int32_t GetParity();
  virtual int32_t GetStopBits();
  virtual int32_t GetHandshaking();
  virtual uint32_t GetEventMask();
  virtual char GetEventChar();
  virtual int32_t WriteText(const char* text, uint32_t* written, uint32_t timeoutMs);
  virtual int32_t Write(const void* data, uint32_t length, uint32_t* written, uint32_t timeoutMs);
  virtual int32_t Read(void* buffer, uint32_t length, uint32_t* read, uint32_t timeoutMs);

  // Drops what waits in the driver to be sent, so that nothing an abandoned
  // write left behind goes out later or holds up the close.
  int32_t DiscardUnsentOutput();

  uint32_t GetEventType();
  // Takes the error word (CE_ bits) gathered since the last call.
  uint32_t GetError();
  bool GetCTS();
  bool GetDSR();
  bool GetRLSD();
  int32_t LastError() const { return m_lLastError; }
  bool IsOpen();

  // Waits up to ms for Close; true once the port is closed.
  bool WaitForClose(uint32_t ms);

  // The capture. Appends, clears and loads exclude each other; searches work
  // on a snapshot.
  void ClearCapture();
  // Appends the piece whole, or nothing when it does not fit.
  bool AppendToCapture(std::string_view piece);
  // Overwrites the start of the capture, keeping its length and the bytes
  // behind the loaded ones (later text is still appended at the old length).
  void LoadCapture(std::string_view data);
  std::string CaptureText();
  uint32_t CaptureLength();

  std::atomic<int> m_bMonitor{0};

 private:
  int32_t SetLastError(int32_t code) { return m_lLastError = code; }
  bool ReadModemLine(int line);
  // Waits for fd readiness or the close signal; 1 ready, 0 time-out, -1 closing.
  int PollPort(short events, int timeoutMs, short* revents);
  // Refuses a transfer on a closed port or with a time-out the port cannot keep.
  int32_t CheckTransfer(const char* operation, uint32_t timeoutMs);
  // kErrorSuccess once ready, kErrorTimeout past the deadline, kErrorInvalidHandle when closing.
  int32_t WaitReady(short events, uint32_t timeoutMs, std::chrono::steady_clock::time_point deadline, short* revents);

  // Events from the line counters since the last reading; also gathers the
  // error word.
  uint32_t TakeLineChanges();
  void StartModemLineWatch(int fd);

  std::atomic<int32_t> m_lLastError{0};
  std::shared_mutex m_fdLock;  // exclusive only while the descriptor closes
  int m_fd = -1;
  int m_wakeRead = -1;
  int m_wakeWrite = -1;
  bool m_bOverlapped = false;
  int m_readMode = 0;
  std::atomic<uint32_t> m_receivedEvents{0};
  std::atomic<uint32_t> m_eventMask{0};
  char m_eventChar = 0;

  // Serial devices count line changes and errors; a pty does not.
  bool m_bLineCounters = false;
  std::mutex m_lineLock;
  LineCounters m_lastCounters;
  std::atomic<uint32_t> m_commErrors{0};
  int m_lineChangeRead = -1;  // a byte per modem-line change
  int m_lineChangeWrite = -1;
  std::unique_ptr<ModemLineWatch> m_modemWatch;

  std::mutex m_captureLock;
  uint32_t m_nCaptureLength = 0;
  char m_SerialBuff[kCaptureSize];
};
