/*
 * Drives the serial script functions by their script text, as a script would, against a
 * pseudo-terminal that plays the module on COM 7. Call runs one function and gives its result,
 * RunScript runs a whole script file, and pty_ is the far end that sends replies and receives what
 * was written. Received bytes reach the port's capture asynchronously, so tests wait for a
 * condition before they look at it. A port has to be opened and monitored before its capture
 * fills, which is what Open does. g_bStopScript is shared by all calls and ends searches and stuck
 * sends.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <thread>

#include "tests/tool/tool_test_support.h"
#include "tool/core/app/console_print.h"
#include "tool/core/functions/serial_functions.h"
#include "tool/core/script/script_functions.h"
#include "tool/core/serial/serial_port_table.h"

namespace {

// The script calls below spell this number out as 7, so the two have to change together.
constexpr int kCom = 7;

class SerialFunctions : public ToolTest {
 protected:
  // The base set-up comes first because the pty pair is made in folder_.
  void SetUp() override {
    ToolTest::SetUp();
    pty_ = std::make_unique<PtyPair>(folder_, kCom);
    ASSERT_TRUE(pty_->Ready());
    SetSubstitutionText(kSubstCom, "7");
  }
  // The pty is released after the base tear-down, so the far end still exists while that runs.
  void TearDown() override {
    ToolTest::TearDown();
    pty_.reset();
  }
  // A failed ASSERT here leaves only this helper, not the test that called it.
  void Open() {
    ASSERT_EQ(Call("SerialPortOpen(7, 115200, 0)"), 1);
    ASSERT_EQ(Call("SerialStartMonitor(7)"), 1);
  }
  // Puts text into the capture as the module would send it.
  void Capture(const std::string& text) {
    // Clearing first lets the comparison below demand exactly this text. The call also gives 0 for
    // a port that is not open, which stops the helper before SerialPortAt is dereferenced.
    ASSERT_EQ(Call("SerialClearBuffer(7)"), 1);
    pty_->Send(text);
    ASSERT_TRUE(WaitUntil([&] { return SerialPortAt(kCom)->CaptureText() == text; }));
  }
  std::unique_ptr<PtyPair> pty_;
};

TEST_F(SerialFunctions, FixtureScriptTalksToAModule) {
  const std::string reply =
      "AT+MINFO\r\n+MINFO: ver=1.0.4.9, mac=02:00:ab:00:00:01\r\nSSID   RSSI\r\nhome   -52\r\n[OK]\r\n";
  std::atomic<bool> answered{false};
  // The module has to answer while the script is running, since RunScript keeps this thread busy
  // until the script ends. The 9 bytes awaited are the eight of the command and its CR.
  std::thread module([&] {
    if (pty_->Receive(9) == "AT+MINFO\r") {
      pty_->Send(reply);
      answered = true;
    }
  });
  std::vector<std::string> slots = RunScript("serial.qtx");
  module.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(slots[9], "");
  EXPECT_EQ(slots[0], "+MINFO: ver=1.0.4.9, mac=02:00:ab:00:00:01");
  EXPECT_EQ(slots[1], "1.0.4.9");
  EXPECT_EQ(slots[2], "-52");
  EXPECT_EQ(slots[3], "home");
  EXPECT_EQ(slots[4], "more");
  EXPECT_EQ(slots[5], reply);
  EXPECT_EQ(g_strSerialBuffer, reply);
  EXPECT_TRUE(traces_.Contains("############## COM 7 Buffer(LEN : " + std::to_string(reply.size()) + ") ###########"));
  // Loaded over the start of the capture, CR LF read as LF.
  EXPECT_EQ(slots[6].substr(0, 28), "scan\nSSID   RSSI\nhome   -52\n");

  // An empty payload makes the frame predictable, so it can be built again here and compared byte
  // for byte with what the script sent.
  std::string frame = BuildKersoFrame("192.168.12.101", 5000, "");
  const std::string expected = "AB\r" + frame + "payload line 1\nline 2 with \x01 binary\n";
  EXPECT_EQ(pty_->Receive(expected.size()), expected);
  ConsoleTrigger trigger = GetConsoleTrigger();
  EXPECT_EQ(trigger.character, '#');
  EXPECT_EQ(trigger.replacement, "<\r\n>");
  EXPECT_EQ(SerialPortAt(kCom), nullptr);
}

TEST_F(SerialFunctions, SendStringLineEndsAndControlTexts) {
  Open();
  // The last argument of SerialSendString picks the line end: 0 none, 1 LF, 2 CR, 3 CR LF. A
  // recognised control text sends its single byte without a line end, even with 3, and the
  // lower-case "ctrl+g" goes out as ordinary text. SerialSendByte reads pairs of hexadecimal
  // digits: the odd last digit of "414" is dropped, and in "1GzZ" each pair counts only up to its
  // first invalid digit, giving 01 and 00.
  struct Case {
    const char* call;
    std::string sent;
  } cases[] = {
      {"SerialSendString(7, \"AT+MINFO\", 2)", "AT+MINFO\r"},
      {"SerialSendString(7, \"AT+MINFO\", 3)", "AT+MINFO\r\n"},
      {"SerialSendString(7, \"AT\", 1)", "AT\n"},
      {"SerialSendString(7, \"AT\", 0)", "AT"},
      {"SerialSendString(7, \"CTRL+G\", 3)", "\x07"},
      {"SerialSendString(7, \"ctrl+g\", 0)", "ctrl+g"},
      {"SerialSendString(7, \"@ESCape\", 2)", "\x1b"},
      {"SerialSendString(7, \"a\\n%s\", 0)", "a\\n%s"},  // no escapes, no format
      {"SerialSendByte(7, \"41420D\")", "AB\r"},
      {"SerialSendByte(7, \"414\")", "A"},
      {"SerialSendByte(7, \"1GzZ\")", std::string("\x01\x00", 2)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.call), 1) << c.call;
    EXPECT_EQ(pty_->Receive(c.sent.size()), c.sent) << c.call;
  }
  // Each Receive takes only the expected number of bytes, so surplus from the last case would show
  // up here.
  EXPECT_EQ(pty_->Drain(std::chrono::milliseconds(50)), "");
}

TEST_F(SerialFunctions, KersoFrameLayout) {
  Open();
  ASSERT_EQ(Call("SerialKersoTest1(7, \"192.168.12.101\", 5000, 0)"), 1);
  // After the 0xFC start come the payload length in two bytes, 01 00, the four address bytes and
  // the port, high byte first: 5000 is 0x1388.
  const unsigned char head[] = {0xFC, 0x00, 0x00, 0x01, 0x00, 192, 168, 12, 101, 0x13, 0x88};
  unsigned sum = 0;
  // The checksum skips the start byte. Here the bytes add up to 629, of which the low byte, 0x75,
  // is sent before the closing 0xFB.
  for (size_t i = 1; i < sizeof head; ++i) sum += head[i];
  std::string expected(reinterpret_cast<const char*>(head), sizeof head);
  expected += static_cast<char>(sum & 0xFF);
  expected += '\xFB';
  EXPECT_EQ(pty_->Receive(13), expected);
  EXPECT_TRUE(
      traces_.Contains("XXX 600 : FC0000010"
                       "0C0A80C651388"));

  // Text that is no address is sent as four 0xFF bytes and the call still succeeds. Three payload
  // bytes on top of the 13 fixed ones make 16.
  ASSERT_EQ(Call("SerialKersoTest1(7, \"not an address\", 1, 3)"), 1);
  std::string frame = pty_->Receive(16);
  ASSERT_EQ(frame.size(), 16u);
  EXPECT_EQ(frame.substr(1, 2), std::string("\x00\x03", 2));
  EXPECT_EQ(frame.substr(5, 4), "\xFF\xFF\xFF\xFF");
  sum = 0;
  for (size_t i = 1; i < 14; ++i) sum += static_cast<unsigned char>(frame[i]);
  EXPECT_EQ(static_cast<unsigned char>(frame[14]), sum & 0xFF);
  // The payload sits between the 11 header bytes and the checksum, and its filler never holds
  // 0xFF.
  for (size_t i = 11; i < 14; ++i) EXPECT_NE(static_cast<unsigned char>(frame[i]), 0xFF);

  // A length of -1 lets the function choose one from 1 to 99. Receive asks for the longest
  // possible frame and gives what came within the time limit, so the size can be checked against
  // the length bytes.
  ASSERT_EQ(Call("SerialKersoTest1(7, \"127.0.0.1\", 1, -1)"), 1);
  std::string random_frame = pty_->Receive(13 + 99, std::chrono::milliseconds(500));
  size_t length = (static_cast<unsigned char>(random_frame[1]) << 8) | static_cast<unsigned char>(random_frame[2]);
  EXPECT_GE(length, 1u);
  EXPECT_LE(length, 99u);
  EXPECT_EQ(random_frame.size(), length + 13);
}

TEST_F(SerialFunctions, SendFileArrivesWholeWithProgress) {
  Open();
  std::string data;
  // 37 is odd, so the low byte runs through all 256 values, including NUL, CR and LF; a send that
  // treated the file as text would change the data.
  for (int i = 0; i < 1000; ++i) data += static_cast<char>((i * 37) & 0xFF);
  WriteFile("AppFWFile/image.bin", data);
  std::string received;
  // The far end is read during the call, so the send does not depend on the pty buffering the
  // whole file.
  std::thread reader([&] { received = pty_->Receive(data.size()); });
  EXPECT_EQ(Call("SerialSendFile(7, 0, \"AppFWFile\\image.bin\")"), 1);
  reader.join();
  EXPECT_EQ(received, data);
  std::string console = dialog_.ConsoleText();
  // The file goes out in pieces of at most 255 bytes: 1000 is three times 255 and a last piece of
  // 235, each reported with the running total.
  EXPECT_NE(console.find("Send OK 255     (     255/    1000)\n"), std::string::npos) << console;
  EXPECT_NE(console.find("Send OK 235     (    1000/    1000)\n"), std::string::npos) << console;
  EXPECT_TRUE(traces_.Contains("ThroughputSendThread : 1000"));

  EXPECT_EQ(Call("SerialSendFile(7, 0, \"missing.bin\")"), 0);
  EXPECT_TRUE(traces_.Contains("SerialSendFileThread File Open Error : " + Path("missing.bin")));
}

// A FIFO nobody writes would hold the call in its open, beyond any stop
// request; a device never ends. Neither is a file to send or load.
TEST_F(SerialFunctions, FifosAndDevicesAreNoFilesToSendOrLoad) {
  Open();
  ASSERT_EQ(::mkfifo(Path("pipe.bin").c_str(), 0600), 0);
  std::string to_root;
  // One "../" for each slash in folder_ climbs to the root: "/tmp/x" gives "../../", and
  // "dev/zero" is then found from there.
  for (char c : folder_) to_root += c == '/' ? "../" : "";
  const std::string calls[] = {
      "SerialSendFile(7, 0, \"pipe.bin\")",
      "SerialSendFile(7, 0, \"" + to_root + "dev/zero\")",
      "SerialSendFile(7, 0, \"Script\")",
      "SerialSetBuffer(7, \"pipe.bin\")",
  };
  for (const std::string& call : calls) {
    // Running the call on another thread turns a hang into a reported failure instead of a test
    // that never ends.
    auto result = std::async(std::launch::async, [&] { return Call(call); });
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      g_bStopScript = 1;
      // Unblocks the open of the FIFO, should it be waiting there.
      int writer = ::open(Path("pipe.bin").c_str(), O_WRONLY | O_NONBLOCK);
      // A non-blocking open for writing fails at once unless somebody has the FIFO open for
      // reading, so there may be nothing to close.
      if (writer >= 0) ::close(writer);
      result.wait();
      ADD_FAILURE() << call << " did not return";
      continue;
    }
    EXPECT_EQ(result.get(), 0) << call;
  }
  EXPECT_EQ(pty_->Drain(std::chrono::milliseconds(100)), "");
  EXPECT_EQ(dialog_.ConsoleText(), "");
}

TEST_F(SerialFunctions, SearchesFollowThePollingRule) {
  Open();
  EXPECT_EQ(Call("SerialFindString(7, \"\", \"\", 1, 0)"), 1);  // empty texts match an empty capture
  EXPECT_EQ(Call("SerialFindString(7, \"[OK]\", \"\", 10, 0)"), 0);
  EXPECT_EQ(Call("SerialFindString(7, \"\", \"\", 1, -1)"), 0);  // no check at all

  // A reply that arrives while the search waits is found.
  std::thread module([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pty_->Send("+MINFO\r\n[OK]\r\n");
  });
  EXPECT_EQ(Call("SerialFindString(7, \"[OK]\", \"MINFO\", 20, 250)"), 1);
  module.join();
  // The search may end before the reader took the reply's last bytes.
  ASSERT_TRUE(WaitUntil([&] { return SerialPortAt(kCom)->CaptureText() == "+MINFO\r\n[OK]\r\n"; }));

  Capture("AT\r\n");
  // The echoed command alone is not enough. The same search succeeds below once the capture also
  // holds the "[OK]" line.
  EXPECT_EQ(Call("SerialExFindString(7, \"AT\", 1, 0)"), 0);
  Capture("AT\r\n[OK]\r\n");
  EXPECT_EQ(Call("SerialExFindString(7, \"AT\", 1, 0)"), 1);
  EXPECT_EQ(Call("SerialExFindString(7, \"\", 1, 0)"), 1);

  // Empty texts would match at the first check, as above, but a stop request that is already set
  // wins and gives 0.
  g_bStopScript = 1;
  EXPECT_EQ(Call("SerialFindString(7, \"\", \"\", 1, 5)"), 0);
}

TEST_F(SerialFunctions, LineFunctionsCutTheCapture) {
  Open();
  Capture("SSID   RSSI\r\nhome   -52\r\nlast line");
  // Fields are separated by runs of spaces and counted from 0. The "Down" functions find the
  // header line by its texts and take the field from the line below. A column that does not exist
  // still gives 1, with an empty text, whereas a line that is not found gives 0. Both search texts
  // must be on one line, so "home" with "SSID" fails although the capture has both.
  struct Case {
    const char* call;
    int result;
    const char* out;
  } cases[] = {
      {"SerialFindLineAndCopy(7, #SParam0, \"last\", \"\")", 1, "last line"},
      {"SerialFindLineAndCopy(7, #SParam0, \"home\", \"SSID\")", 0, "old"},
      {"SerialGetDownField(7, \"SSID\", \"RSSI\", \"RSSI\", #SParam0)", 1, "-52"},
      {"SerialGetDownField(7, \"SSID\", \"\", \"SSID\", #SParam0)", 1, "home"},
      {"SerialGetDownField(7, \"SSID\", \"\", \"NOISE\", #SParam0)", 1, ""},
      {"SerialGetDownCountField(7, \"SSID\", \"RSSI\", 1, #SParam0)", 1, "-52"},
      {"SerialGetDownCountField(7, \"SSID\", \"RSSI\", 0, #SParam0)", 1, "home"},
      {"SerialGetDownCountField(7, \"SSID\", \"RSSI\", 2, #SParam0)", 1, ""},
      {"SerialGetDownField(7, \"last\", \"\", \"l\", #SParam0)", 0, "old"},  // needs a terminated header
      {"SerialGetField(7, \"home\", \"\", \"home\", \"\", #SParam0)", 1, "-52"},
      {"SerialGetField(7, \"home\", \"\", \"x\", \"\", #SParam0)", 0, "old"},
  };
  for (const Case& c : cases) {
    // The preset text tells a call that left the slot alone from one that wrote an empty result.
    WriteScriptText(block_.texts[0], "old");
    EXPECT_EQ(Call(c.call), c.result) << c.call;
    EXPECT_STREQ(Slot(0), c.out) << c.call;
  }

  Capture("HDR\n   first   second\n");
  // Leading spaces count as a separator, so field 0 is empty and "first" is field 1.
  EXPECT_EQ(Call("SerialGetDownCountField(7, \"HDR\", \"\", 0, #SParam0)"), 1);
  EXPECT_STREQ(Slot(0), "");
  EXPECT_EQ(Call("SerialGetDownCountField(7, \"HDR\", \"\", 1, #SParam0)"), 1);
  EXPECT_STREQ(Slot(0), "first");

  Capture(std::string(300, 'z'));
  EXPECT_EQ(Call("SerialSaveBuffer(7, #SParam0)"), 1);
  // A slot takes 255 characters; the rest of the capture is cut off without an error.
  EXPECT_EQ(std::string(Slot(0)), std::string(255, 'z'));
}

TEST_F(SerialFunctions, ClosedPortsGiveZeroAndDoNothing) {
  // Nothing opens COM 9 here, and -1 and 50 must be turned down in the same way as a closed port.
  const char* calls[] = {
      "SerialStartMonitor(9)",
      "SerialStopMonitor(9)",
      "SerialSendString(9, \"AT\", 2)",
      "SerialSendByte(9, \"41\")",
      "SerialClearBuffer(9)",
      "SerialSetBuffer(9, \"Script/payload.txt\")",
      "SerialZViewBuffer(9, 1)",
      "SerialSaveBuffer(9, #SParam0)",
      "SerialFindString(9, \"\", \"\", 1, 0)",
      "SerialExFindString(9, \"\", 1, 0)",
      "SerialFindLineAndCopy(9, #SParam0, \"\", \"\")",
      "SerialGetField(9, \"\", \"\", \"\", \"\", #SParam0)",
      "SerialGetDownField(9, \"\", \"\", \"\", #SParam0)",
      "SerialGetDownCountField(9, \"\", \"\", 0, #SParam0)",
      "SerialSendFile(9, 0, \"Script/payload.txt\")",
      "SerialGetSerialBuffer(9)",
      "SerialKersoTest1(9, \"1.2.3.4\", 1, 0)",
      "SerialPortClose(9)",
      "SerialStartMonitor(-1)",
      "SerialStartMonitor(50)",
  };
  for (const char* call : calls) EXPECT_EQ(Call(call), 0) << call;
  EXPECT_TRUE(traces_.Texts().empty());
}

TEST_F(SerialFunctions, OpeningClearsTheConsoleTriggerOnlyThroughSerialPortOpen) {
  EXPECT_EQ(Call("SerialRxSwitch(\"#\", \"100%\", 0, \"\")"), 1);
  EXPECT_EQ(Call("SerialPortOpen2(7, 115200, 0, 0)"), 1);  // reaches SerialPortOpen by prefix
  EXPECT_EQ(GetConsoleTrigger().character, 0);
  EXPECT_EQ(SerialPortAt(kCom)->GetHandshaking(), 0);

  EXPECT_EQ(Call("SerialRxSwitch(\"#\", \"100%\", 0, \"\")"), 1);
  // Called directly, without the script's lookup by name, this function leaves the trigger as it
  // was. The port is already open, so the call just reports success.
  EXPECT_EQ(AF_SerialPortOpen2(kCom, 115200, 0, 2), 1);
  EXPECT_EQ(GetConsoleTrigger().replacement, "100%");
  EXPECT_EQ(Call("SerialPortOpen(7, 9600, 0)"), 1);  // already open: still clears
  EXPECT_EQ(GetConsoleTrigger().character, 0);
  EXPECT_EQ(Call("SerialRxSwitch(\"\", \"x\", 0, \"\")"), 1);
  EXPECT_EQ(GetConsoleTrigger().character, 0);

  // Closing gives 0 even when it worked, so the empty slot is what proves it.
  EXPECT_EQ(Call("SerialPortClose(7)"), 0);
  EXPECT_EQ(SerialPortAt(kCom), nullptr);
  EXPECT_EQ(Call("SerialPortOpen(8, 115200, 0)"), 0);
}

TEST_F(SerialFunctions, SetBufferLoadsOverTheStartAndKeepsTheLength) {
  Open();
  Capture("0123456789");
  WriteFile("short.txt", "ab\r\n");
  // CR LF is read as LF, so three characters replace "012" and the other seven stay, which keeps
  // the length at 10.
  EXPECT_EQ(Call("SerialSetBuffer(7, \"short.txt\")"), 1);
  EXPECT_EQ(SerialPortAt(kCom)->CaptureText(), "ab\n3456789");
  EXPECT_EQ(SerialPortAt(kCom)->CaptureLength(), 10u);
  EXPECT_EQ(Call("SerialSetBuffer(7, \"missing.txt\")"), 0);
  EXPECT_TRUE(traces_.Texts().empty());
}

// A far end that never reads: COM8 is a pty whose other side the test holds
// and leaves alone, so the port fills and every further write waits.
TEST_F(SerialFunctions, StopEndsASendStuckOnAPortThatNeverDrainsAndThePortClosesCleanly) {
  int far = -1, tool = -1;
  ASSERT_EQ(::openpty(&far, &tool, nullptr, nullptr, nullptr), 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(far, &raw), 0);
  ::cfmakeraw(&raw);
  // Raw mode keeps the terminal layer from echoing or translating the bytes.
  ASSERT_EQ(::tcsetattr(far, TCSANOW, &raw), 0);
  const std::string slave = ::ttyname(tool);
  ::close(tool);
  std::filesystem::create_symlink(slave, Path("ports/COM8"));
  // A second, idle opening of the tool's end: it tells whether the port takes more.
  const int probe = ::open(slave.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(probe, 0);

  // The script loops without end, so only the stop request or a failed write can finish it.
  WriteFile("Script/flood.qtx", ":Again\nSerialSendString(8, \"" + std::string(200, 'x') + "\", 0)\ngoto Again\n");
  ASSERT_EQ(Call("SerialPortOpen(8, 115200, 0)"), 1);
  std::atomic<bool> ended{false};
  // Up to the join only EXPECT is used: an ASSERT would return while the thread is still joinable,
  // and its destructor would then terminate the whole program.
  std::thread run([&] {
    RunScript("flood.qtx");
    ended = true;
  });
  auto port_full = [&] {
    pollfd out{probe, POLLOUT, 0};
    // A poll without waiting gives 0 when the port cannot take more bytes.
    return ::poll(&out, 1, 0) == 0;
  };
  EXPECT_TRUE(WaitUntil(port_full)) << "the port never filled";
  EXPECT_FALSE(ended);

  g_bStopScript = 1;
  const bool stopped = WaitUntil([&] { return ended.load(); });
  EXPECT_TRUE(stopped) << "the script stayed in its write";
  if (!stopped) ::close(far);  // hang up, so that the write fails and the run ends
  run.join();
  if (!stopped) return;

  // The close goes through: the far end reads what reached it, then sees the
  // port let go; the port opens again and takes new text.
  EXPECT_EQ(Call("SerialPortClose(8)"), 0);
  EXPECT_EQ(SerialPortAt(8), nullptr);
  ::close(probe);
  ::fcntl(far, F_SETFL, ::fcntl(far, F_GETFL) | O_NONBLOCK);
  char queued[4096];
  // The far end is non-blocking by now. Once the queued bytes are read, it gives EIO if no one has
  // the other side open, and EAGAIN if someone still does; that is why the probe is closed first.
  while (::read(far, queued, sizeof queued) > 0) {
  }
  EXPECT_EQ(errno, EIO) << "the tool still holds the port";
  g_bStopScript = 0;
  EXPECT_EQ(Call("SerialPortOpen(8, 115200, 0)"), 1);
  EXPECT_EQ(Call("SerialSendString(8, \"AT\", 2)"), 1);
  std::string got;
  EXPECT_TRUE(WaitUntil([&] {
    char buffer[16];
    ssize_t n = ::read(far, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
    // The text may come in several reads, so it is collected. The exact match also shows that
    // nothing of the flood follows into the reopened port.
    return got == "AT\r";
  })) << got;
  EXPECT_EQ(Call("SerialPortClose(8)"), 0);
  ::close(far);
}

}  // namespace
