/*
 * Reads the termios2 record and writes it back with BOTHER for both directions, so the numeric
 * speeds apply and the other settings are kept.
 */
#include "tool/core/serial/serial_baud.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool SetPortBaud(int fd, uint32_t baud) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = baud;
  tio.c_ospeed = baud;
  return ioctl(fd, TCSETS2, &tio) == 0;
}

int64_t GetPortBaud(int fd) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return -1;
  return tio.c_ospeed;
}
