// A serial line's events as a port reports them: the event bits, the
// communication error word, how both follow from the kernel's line counters,
// and the texts the receive thread traces for them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Port events.
constexpr uint32_t EV_RXCHAR = 0x0001;
constexpr uint32_t EV_RXFLAG = 0x0002;
constexpr uint32_t EV_CTS = 0x0008;
constexpr uint32_t EV_DSR = 0x0010;
constexpr uint32_t EV_RLSD = 0x0020;
constexpr uint32_t EV_BREAK = 0x0040;
constexpr uint32_t EV_ERR = 0x0080;
constexpr uint32_t EV_RING = 0x0100;

// Bits of the communication error word.
constexpr uint32_t CE_RXOVER = 0x0001;   // input buffer overflow
constexpr uint32_t CE_OVERRUN = 0x0002;  // the receiver lost a character
constexpr uint32_t CE_RXPARITY = 0x0004;
constexpr uint32_t CE_FRAME = 0x0008;
constexpr uint32_t CE_BREAK = 0x0010;
constexpr uint32_t CE_TXFULL = 0x0100;
constexpr uint32_t CE_IOE = 0x0400;
constexpr uint32_t CE_MODE = 0x8000;

// The running counts a serial driver keeps (TIOCGICOUNT): modem-line
// changes, breaks and line errors since the device was set up.
struct LineCounters {
  uint32_t cts = 0, dsr = 0, rng = 0, dcd = 0;
  uint32_t frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
};

struct LineChange {
  uint32_t events = 0;
  uint32_t errors = 0;
  bool operator==(const LineChange&) const = default;
};

// What happened on the line between two readings of its counters. A break
// is an event of its own and also a line error (CE_BREAK), like an overrun,
// a parity or framing error and a full input buffer.
LineChange CompareLineCounters(const LineCounters& before, const LineCounters& after);

// The modem lines as they stand when the events are reported.
struct ModemLines {
  bool cts = false, dsr = false, rlsd = false;
};

// The receive thread's texts for a set of events, in the order it reports
// them; errors is the error word taken for EV_ERR.
std::vector<std::string> DescribePortEvents(uint32_t events, ModemLines lines, uint32_t errors);
