/*
 * Tests the serial port class and the table of port slots against a pseudo-terminal in place of
 * real hardware. OpenPortSlot puts a CXSerial in a slot, and its reader then takes bytes from the
 * line, masks unprintable ones, posts them to the console dialog and, if m_bMonitor is set, adds
 * them to the capture. The reader works asynchronously, so results are awaited with WaitUntil and
 * its complaints are looked up in traces_. The last two tests use a CXSerial of their own, without
 * a slot, to check its Win32-style error codes and timed waits.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <future>

#include "tests/tool/tool_test_support.h"
#include "tool/core/serial/serial_port_table.h"

namespace {

constexpr int kCom = 7;

class SerialPort : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    pty_ = std::make_unique<PtyPair>(folder_, kCom);
    ASSERT_TRUE(pty_->Ready());
  }
  void TearDown() override {
    ToolTest::TearDown();
    pty_.reset();
  }
  // Uses EXPECT because a function that returns a value cannot use ASSERT; callers check the
  // pointer themselves. Monitoring is off after opening and is switched on here, so the capture
  // fills.
  CXSerial* OpenMonitored() {
    EXPECT_EQ(OpenPortSlot(kCom, 115200, 0, 0), kPortOpened);
    CXSerial* port = SerialPortAt(kCom);
    if (port != nullptr) port->m_bMonitor = 1;
    return port;
  }
  std::unique_ptr<PtyPair> pty_;
};

TEST_F(SerialPort, ReceivedBytesAreMaskedCapturedAndPosted) {
  CXSerial* port = OpenMonitored();
  ASSERT_NE(port, nullptr);
  // The explicit length keeps all nine bytes. CR, LF and tab pass unchanged, while 0x1b and 0x80
  // each become a dot.
  pty_->Send(std::string("AT\r\n\x1b\x80ok\t", 9));
  const std::string expected = "AT\r\n..ok\t";
  EXPECT_TRUE(WaitUntil([&] { return port->CaptureText() == expected; })) << port->CaptureText();
  EXPECT_TRUE(WaitUntil([&] { return dialog_.RxChars() == expected; }));
  EXPECT_EQ(port->CaptureLength(), expected.size());

  // With this view on, a masked byte is followed by its value, so 0x1b reads ".[1b]". Clearing the
  // capture does not touch what the console already received, hence the longer text expected
  // there.
  g_nHexByteView = 1;
  port->ClearCapture();
  pty_->Send("\x1b!");
  EXPECT_TRUE(WaitUntil([&] { return port->CaptureText() == ".[1b]!"; })) << port->CaptureText();
  EXPECT_TRUE(WaitUntil([&] { return dialog_.RxChars() == expected + ".[1b]!"; }));
}

TEST_F(SerialPort, WithoutMonitoringOnlyTheConsoleSeesBytes) {
  ASSERT_EQ(OpenPortSlot(kCom, 115200, 0, 0), kPortOpened);
  pty_->Send("hello");
  EXPECT_TRUE(WaitUntil([&] { return dialog_.RxChars() == "hello"; }));
  EXPECT_EQ(SerialPortAt(kCom)->CaptureText(), "");
}

TEST_F(SerialPort, CaptureHoldsAtMost8191Characters) {
  CXSerial* port = OpenMonitored();
  ASSERT_NE(port, nullptr);
  pty_->Send(std::string(8190, 'x'));
  ASSERT_TRUE(WaitUntil([&] { return port->CaptureLength() == 8190; }));
  // One place is left after 8190 characters: "a" fills it, and "b" is dropped and reported.
  pty_->Send("ab");
  EXPECT_TRUE(WaitUntil([&] { return traces_.Count("Error : m_SerialBuff Overflow") == 1; }));
  EXPECT_EQ(port->CaptureText(), std::string(8190, 'x') + "a");

  // A masked byte at 8190 keeps its dot and drops its hexadecimal form.
  g_nHexByteView = 1;
  port->ClearCapture();
  pty_->Send(std::string(8190, 'y'));
  ASSERT_TRUE(WaitUntil([&] { return port->CaptureLength() == 8190; }));
  pty_->Send("\x1b");
  EXPECT_TRUE(WaitUntil([&] { return traces_.Count("Error : m_SerialBuff Overflow") == 2; }));
  EXPECT_EQ(port->CaptureText(), std::string(8190, 'y') + ".");
}

TEST_F(SerialPort, OpeningTwiceKeepsTheFirstSettings) {
  ASSERT_EQ(OpenPortSlot(kCom, 115200, 0, 0), kPortOpened);
  CXSerial* port = SerialPortAt(kCom);
  port->m_bMonitor = 1;
  // The second open reports success but changes nothing: the slot keeps the same object, its rate,
  // its handshaking and its monitor flag.
  EXPECT_EQ(OpenPortSlot(kCom, 9600, 0, 2), kPortOpened);
  EXPECT_EQ(SerialPortAt(kCom), port);
  EXPECT_EQ(port->GetBaudRate(), 115200);
  EXPECT_EQ(port->GetHandshaking(), 0);
  EXPECT_EQ(port->m_bMonitor.load(), 1);
}

TEST_F(SerialPort, FailedOpensLeaveTheSlotEmpty) {
  // Here the port itself can be opened and the unsupported rate is refused afterwards, so the
  // half-opened port must not stay in the slot. The next case fails earlier, at the open.
  EXPECT_EQ(OpenPortSlot(kCom, 100000, 0, 0), kPortOpenFailed);
  EXPECT_TRUE(traces_.Contains("SerialPortOpen : Unable to set COM-port setting"));
  EXPECT_EQ(SerialPortAt(kCom), nullptr);

  EXPECT_EQ(OpenPortSlot(kCom + 1, 115200, 0, 0), kPortOpenFailed);  // no such link
  EXPECT_TRUE(traces_.Contains("CXSerial::Open - Unable to open port (0x00000002, 2)"));
  EXPECT_TRUE(traces_.Contains("SerialPortOpen : MFC initialization failed"));
  // The slot count is the first number past the end of the table, and like -1 it must be refused
  // rather than used as an index.
  EXPECT_EQ(OpenPortSlot(kSerialPortSlots, 115200, 0, 0), kPortOpenFailed);
  EXPECT_EQ(OpenPortSlot(-1, 115200, 0, 0), kPortOpenFailed);
  EXPECT_EQ(SerialPortAt(kSerialPortSlots), nullptr);

  // The slot still opens afterwards.
  EXPECT_EQ(OpenPortSlot(kCom, 115200, 0, 0), kPortOpened);
}

TEST_F(SerialPort, ClosingEndsTheReaderQuietly) {
  ASSERT_EQ(OpenPortSlot(kCom, 115200, 0, 0), kPortOpened);
  EXPECT_EQ(ClosePortSlot(kCom), 0);
  EXPECT_EQ(SerialPortAt(kCom), nullptr);
  EXPECT_EQ(traces_.Count("SerialReadThread"), 0u);
  EXPECT_EQ(ClosePortSlot(kCom), 0);  // closing an empty slot is harmless
}

// A pty has no modem lines, no line counters and no line errors: it reports
// received data and a hang-up, nothing else.
TEST_F(SerialPort, APtyReportsReceivedDataOnly) {
  CXSerial* port = OpenMonitored();
  ASSERT_NE(port, nullptr);
  // False can mean that the line is off or that it could not be read; LastError tells which. The
  // successful GetError below sets it back to success.
  EXPECT_FALSE(port->GetCTS());
  EXPECT_EQ(port->LastError(), kErrorInvalidParameter);  // the tty has no modem-line state
  EXPECT_FALSE(port->GetDSR());
  EXPECT_FALSE(port->GetRLSD());
  EXPECT_EQ(port->GetError(), 0u);
  EXPECT_EQ(port->LastError(), kErrorSuccess);
  // The length of 3 is needed because the text would otherwise end at the NUL. The NUL is captured
  // as a dot, not taken as a break.
  pty_->Send(std::string("a\0b", 3));  // a NUL, as a break reads on a serial line
  ASSERT_TRUE(WaitUntil([&] { return port->CaptureText() == "a.b"; })) << port->CaptureText();
  EXPECT_EQ(traces_.Count("SerialReadThread"), 0u);
}

// CPU time used by all threads of the process together, so it includes the port's reader thread.
double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST_F(SerialPort, AHungUpLineDoesNotSpinTheReader) {
  CXSerial* port = OpenMonitored();
  ASSERT_NE(port, nullptr);
  pty_->Send("before");
  ASSERT_TRUE(WaitUntil([&] { return port->CaptureText() == "before"; }));
  pty_->HangUp();
  // Measuring starts only after the reader has noticed the hang-up, so the window covers its
  // behaviour afterwards.
  ASSERT_TRUE(WaitUntil([&] { return traces_.Contains("SerialReadThread : Unable to"); }));
  // A busy reader would burn a whole core over this window.
  double cpu_before = ProcessCpuSeconds();
  auto wall_before = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  double cpu = ProcessCpuSeconds() - cpu_before;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  // Over the 600 ms window this allows about 150 ms of CPU time, far below what a loop without
  // waiting would use.
  EXPECT_LT(cpu, wall * 0.25);
  EXPECT_LE(traces_.Count("SerialReadThread : Unable to"), 2u);  // reported, not repeated

  // Closing has to work while the line is hung up; the separate thread lets the test put a time
  // limit on it.
  auto closed = std::async(std::launch::async, [] { return ClosePortSlot(kCom); });
  EXPECT_EQ(closed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(SerialPortAt(kCom), nullptr);
}

TEST_F(SerialPort, ClassReportsWin32Codes) {
  // Never opened, so the calls report an invalid handle. Getters have no error result of their
  // own: GetBaudRate gives -1 and leaves the code in LastError. Close is the exception and
  // succeeds.
  CXSerial serial;
  EXPECT_EQ(serial.Write("x", 1, nullptr, kInfinite), kErrorInvalidHandle);
  EXPECT_TRUE(traces_.Contains("CXSerial::Write - Device is not opened"));
  EXPECT_EQ(serial.Read(nullptr, 0, nullptr, kInfinite), kErrorInvalidHandle);
  EXPECT_EQ(serial.SetupDcb(9600, 8, 0, 0), kErrorInvalidHandle);
  EXPECT_EQ(serial.GetBaudRate(), -1);
  EXPECT_EQ(serial.LastError(), kErrorInvalidHandle);
  EXPECT_EQ(serial.GetEventMask(), 0u);
  EXPECT_EQ(serial.Close(), kErrorSuccess);

  // The name is matched without regard to case: "com7" reaches the COM7 pty.
  ASSERT_EQ(serial.Open("com7", 0, 0, false), kErrorSuccess);
  EXPECT_EQ(serial.Open("com7", 0, 0, false), kErrorAlreadyInitialized);
  EXPECT_TRUE(traces_.Contains("CXSerial::Open - Port already opened"));
  EXPECT_EQ(serial.GetEventMask(), EV_RXCHAR | EV_BREAK | EV_ERR);
  EXPECT_EQ(serial.Setup(100000, 8, 0, 0), kErrorInvalidParameter);
  EXPECT_EQ(serial.SetHandshaking(3), kErrorInvalidArg);
  EXPECT_EQ(serial.SetReadTimeouts(2), kErrorInvalidArg);
  // A time limit is accepted only on a port opened as overlapped; this one takes kInfinite, as in
  // the write at the end.
  EXPECT_EQ(serial.Write("x", 1, nullptr, 100), kErrorInvalidFunction);  // not overlapped
  EXPECT_TRUE(traces_.Contains("CXSerial::Write - Overlapped I/O is disabled, specified parameters are illegal."));

  // A pty keeps the rate and stop bits, but always runs eight bits without
  // parity, so those two are not asked back here.
  ASSERT_EQ(serial.Setup(14400, 7, 2, 2), kErrorSuccess);
  EXPECT_EQ(serial.GetBaudRate(), 14400);
  EXPECT_EQ(serial.GetStopBits(), 2);
  EXPECT_EQ(serial.Setup(921600, 8, 0, 0), kErrorSuccess);
  EXPECT_EQ(serial.GetBaudRate(), 921600);
  EXPECT_EQ(serial.GetDataBits(), 8);
  EXPECT_EQ(serial.GetParity(), 0);
  ASSERT_EQ(serial.SetHandshaking(2), kErrorSuccess);
  EXPECT_EQ(serial.GetHandshaking(), 2);

  uint32_t written = 0;
  ASSERT_EQ(serial.WriteText("ping", &written, kInfinite), kErrorSuccess);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(pty_->Receive(4), "ping");
}

TEST_F(SerialPort, OverlappedWaitsAndReadsTimeOut) {
  CXSerial serial;
  ASSERT_EQ(serial.Open("com7", 0, 0, true), kErrorSuccess);
  // Nothing has been sent yet, so both this wait and the read below must run into their limit.
  EXPECT_EQ(serial.WaitEvent(30), kErrorTimeout);
  ASSERT_EQ(serial.SetReadTimeouts(1), kErrorSuccess);
  char buffer[8];
  uint32_t count = 0;
  EXPECT_EQ(serial.Read(buffer, 4, &count, 30), kErrorTimeout);
  pty_->Send("data");
  ASSERT_EQ(serial.WaitEvent(kInfinite), kErrorSuccess);
  EXPECT_EQ(serial.GetEventType(), EV_RXCHAR);
  EXPECT_EQ(serial.Read(buffer, 4, &count, 5000), kErrorSuccess);
  EXPECT_EQ(std::string(buffer, count), "data");

  // Closing wakes a waiter with "closed".
  auto waiting = std::async(std::launch::async, [&] { return serial.WaitEvent(kInfinite); });
  // Gives the other thread time to get into WaitEvent, so that Close meets a waiter.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  serial.Close();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), kErrorInvalidHandle);
}

}  // namespace
