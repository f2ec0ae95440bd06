// Arbitrary baud rates on a serial descriptor (the termios2 interface; kept
// apart because its header cannot live beside <termios.h>).
#pragma once
#include <cstdint>

bool SetPortBaud(int fd, uint32_t baud);
// The output baud rate, or -1.
int64_t GetPortBaud(int fd);
