// UART settings on a real serial device: the module on one end of a socat
// cable, the host on the other. After "+USET=" and the restart the device
// itself must run at the new line settings, not only the stored record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "tests/harness/module_harness.h"
#include "tests/harness/module_test.h"
#include "tests/harness/socat_pair.h"

namespace {

// Line settings as the module's end of the cable holds them now.
::testing::AssertionResult DeviceLine(const std::string& device, struct termios* line) {
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ::testing::AssertionFailure() << "cannot open " << device;
  const int got = tcgetattr(fd, line);
  close(fd);
  if (got != 0) return ::testing::AssertionFailure() << "tcgetattr " << device;
  return ::testing::AssertionSuccess();
}

TEST(UartOnSerialDevice, SettingsReachTheDeviceAtTheRestart) {
  // The module takes the device, the later --uart wins over the harness's
  // pty; the host end sits where the harness looks for the module's link.
  ModuleHarness module(ModuleOptions{"", {"--uart", "tty:{dir}/module-end"}});
  SocatPair cable(module.dir() + "/module-end", module.pty_path());
  std::string error;
  ASSERT_TRUE(cable.start(&error)) << error;
  ASSERT_TRUE(module.start_on_uart());

  struct termios line {};
  ASSERT_TRUE(DeviceLine(cable.end_a(), &line));
  EXPECT_EQ(cfgetospeed(&line), speed_t{B115200});
  EXPECT_EQ(line.c_cflag & (CSTOPB | CRTSCTS), tcflag_t{0});

  // "W": saved, the device keeps its line until the next start.
  ASSERT_TRUE(module.command("AT+USET=57600,N,8,1,N,W", kOk));
  ASSERT_TRUE(DeviceLine(cable.end_a(), &line));
  EXPECT_EQ(cfgetospeed(&line), speed_t{B115200});

  const uint32_t next = module.starts_seen() + 1;
  ASSERT_TRUE(module.command("AT+USET=38400,o,8,2,hw", kOk));
  ASSERT_TRUE(module.wait_for_start(next));
  ASSERT_TRUE(module.read_until(kBootBanner));
  ASSERT_TRUE(module.command("AT+USET=?", std::string("38400,O,8,2,HW\r\n") + kOk));
  ASSERT_TRUE(DeviceLine(cable.end_a(), &line));
  EXPECT_EQ(cfgetospeed(&line), speed_t{B38400});
  EXPECT_EQ(cfgetispeed(&line), speed_t{B38400});
  // A pty keeps no parity bit; the stop bits and the flow control it keeps.
  EXPECT_EQ(line.c_cflag & (CSIZE | CSTOPB | CRTSCTS), tcflag_t{CS8 | CSTOPB | CRTSCTS});
}

}  // namespace
