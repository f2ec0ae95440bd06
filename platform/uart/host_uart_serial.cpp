/*
 * Opens serial devices and turns the module's line settings into termios flags. Opening applies
 * the default settings at once, so a device that cannot take them is refused before its descriptor
 * is handed out. Later changes take the same path: read the device's state, rework it, write it
 * back.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/uart/host_uart_endpoint.h"

namespace {

struct baud_row {
  uint32_t baud;
  speed_t code;
};
constexpr baud_row baud_table[] = {
    {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},     {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
    {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
    {4000000, B4000000},
};

}  // namespace

int serial_device_open(const char* device, char* error_text, size_t error_size) {
  // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the device
  // from becoming the process's controlling terminal.
  int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    snprintf(error_text, error_size, "cannot open %s: %s", device, strerror(errno));
    return -1;
  }
  if (!isatty(fd) || serial_device_apply(fd, host_uart_settings{}) != 0) {
    snprintf(error_text, error_size, "%s is not a usable serial device", device);
    close(fd);
    return -1;
  }
  return fd;
}

int serial_line_termios(const host_uart_settings& settings, struct termios* line_out) {
  const baud_row* row = nullptr;
  for (const baud_row& candidate : baud_table)
    if (candidate.baud == settings.baud) row = &candidate;
  // Checked before line is touched, so an unlisted rate such as 14400 leaves it as it was.
  if (row == nullptr) return -1;
  struct termios& line = *line_out;
  cfmakeraw(&line);
  // cfmakeraw leaves PARODD, CSTOPB and CRTSCTS alone; without this, flags from earlier settings
  // would survive.
  line.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  line.c_cflag |= CS8 | CLOCAL | CREAD;
  if (settings.parity == 1) line.c_cflag |= PARENB | PARODD;
  if (settings.parity == 2) line.c_cflag |= PARENB;
  if (settings.stop_bits != 0) line.c_cflag |= CSTOPB;
  if (settings.flow_control != 0) line.c_cflag |= CRTSCTS;
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  if (cfsetispeed(&line, row->code) != 0 || cfsetospeed(&line, row->code) != 0) return -1;
  return 0;
}

int serial_device_apply(int fd, const host_uart_settings& settings) {
  struct termios line;
  if (tcgetattr(fd, &line) != 0 || serial_line_termios(settings, &line) != 0) return -1;
  // TCSANOW switches at once, without waiting for queued output to drain.
  return tcsetattr(fd, TCSANOW, &line);
}
