/*
 * Finds a serial device by COM number and opens it raw. resolve_com_port follows the link in the
 * ports folder to a device path, which open_raw_serial can then open and configure. The descriptor
 * is closed again on each failure after the open, with errno saved around close so that the caller
 * sees the original cause.
 */
#include "host/com_port.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

constexpr int kWin32FileNotFound = 2;

bool baud_to_speed(unsigned baud, speed_t* speed) {
  struct Row {
    unsigned baud;
    speed_t speed;
  };
  static constexpr Row kRates[] = {
      {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
      {38400, B38400},     {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
      {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
      {4000000, B4000000},
  };
  // termios takes a B constant, not a number, so a rate outside the table is refused, not rounded
  // to a neighbour.
  for (const Row& row : kRates) {
    if (row.baud == baud) {
      *speed = row.speed;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string com_ports_folder() {
  const char* configured = std::getenv("RAVIO_PORTS");
  if (configured != nullptr && configured[0] != '\0') return configured;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.ravio/ports";
}

std::string resolve_com_port(int number, int* win32_error) {
  if (win32_error != nullptr) *win32_error = 0;
  std::string link = com_ports_folder() + "/COM" + std::to_string(number);
  char target[PATH_MAX];
  // realpath follows the whole chain (a link to a pty's slave link) and fails
  // when anything along it is gone, which is what a vanished port looks like.
  if (number < 0 || realpath(link.c_str(), target) == nullptr) {
    if (win32_error != nullptr) *win32_error = kWin32FileNotFound;
    return {};
  }
  return target;
}

int open_raw_serial(const std::string& device, unsigned baud, serial_flow_control flow) {
  speed_t speed{};
  // Checked before the open, so an unsupported rate never touches the device.
  if (!baud_to_speed(baud, &speed)) {
    errno = EINVAL;
    return -1;
  }
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  // XON/XOFF on output (IXON, IXANY) is flow control as much as RTS/CTS is:
  // a port the user set up for it keeps it.
  const tcflag_t kept_cflag = flow == serial_flow_control::as_read ? tio.c_cflag & CRTSCTS : 0;
  // Read before cfmakeraw, which clears IXON.
  const tcflag_t kept_iflag = flow == serial_flow_control::as_read ? tio.c_iflag & (IXON | IXOFF | IXANY) : 0;
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
  tio.c_cflag |= CS8 | CREAD | CLOCAL | kept_cflag;
  // cfmakeraw leaves IXOFF and IXANY alone, so they are cleared here before the kept bits return.
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_iflag |= kept_iflag;
  // A read waits for at least one byte, with no timeout.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}
