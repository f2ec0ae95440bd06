/*
 * Derives event and error bits from two counter readings through one table, and turns such bits
 * into trace texts. CXSerial gathers the bits while it waits, and the receive thread later takes
 * them and asks for the texts.
 */
#include "tool/core/serial/serial_line_events.h"

#include <cstdio>

// Tests for inequality, not growth, so a step from 0xFFFFFFFF to 0 still counts. Several changes
// of one counter between two readings merge into a single bit.
LineChange CompareLineCounters(const LineCounters& before, const LineCounters& after) {
  // The counters wrap; only a difference counts.
  struct Row {
    uint32_t LineCounters::*counter;
    uint32_t event;
    uint32_t error;
  };
  static constexpr Row kRows[] = {
      {&LineCounters::cts, EV_CTS, 0},
      {&LineCounters::dsr, EV_DSR, 0},
      {&LineCounters::rng, EV_RING, 0},
      {&LineCounters::dcd, EV_RLSD, 0},
      {&LineCounters::brk, EV_BREAK | EV_ERR, CE_BREAK},
      {&LineCounters::frame, EV_ERR, CE_FRAME},
      {&LineCounters::overrun, EV_ERR, CE_OVERRUN},
      {&LineCounters::parity, EV_ERR, CE_RXPARITY},
      {&LineCounters::bufOverrun, EV_ERR, CE_RXOVER},
  };
  LineChange change;
  for (const Row& row : kRows) {
    if (after.*row.counter == before.*row.counter) continue;
    change.events |= row.event;
    change.errors |= row.error;
  }
  return change;
}

namespace {

// Matches the whole error word, not single bits: CE_RXPARITY with CE_FRAME is 0x000C and gives
// "Unknown (12)".
std::string ErrorText(uint32_t errors) {
  switch (errors) {
    case CE_RXOVER: return "SerialReadThread : Input buffer overflow";
    case CE_OVERRUN: return "SerialReadThread : Buffer overrun";
    case CE_RXPARITY: return "SerialReadThread : Input parity error";
    case CE_FRAME: return "SerialReadThread : Framing error";
    case CE_BREAK: return "SerialReadThread : Break condition";
    case CE_TXFULL: return "SerialReadThread : Output buffer full";
    case CE_IOE: return "SerialReadThread : IO device error";
    case CE_MODE: return "SerialReadThread : Unsupported mode";
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "SerialReadThread : Unknown (%d)", static_cast<int>(errors));
      return text;
    }
  }
}

const char* OnOff(bool on) { return on ? "on" : "off"; }

}  // namespace

// A break yields two texts when both its bits are set, the BREAK line first and the error text
// last. EV_RXCHAR and EV_RXFLAG add no text, so a plain data event returns an empty list.
std::vector<std::string> DescribePortEvents(uint32_t events, ModemLines lines, uint32_t errors) {
  std::vector<std::string> texts;
  if (events & EV_BREAK) texts.emplace_back("SerialReadThread : BREAK received ");
  if (events & EV_CTS) texts.push_back(std::string("SerialReadThread : Clear to send ") + OnOff(lines.cts) + " ");
  if (events & EV_DSR) texts.push_back(std::string("SerialReadThread : Data set ready ") + OnOff(lines.dsr) + " ");
  if (events & EV_RING) texts.emplace_back("SerialReadThread : RING ");
  if (events & EV_RLSD) texts.push_back(std::string("SerialReadThread : RLSD/CD ") + OnOff(lines.rlsd) + " ");
  if (events & EV_ERR) texts.push_back(ErrorText(errors));
  return texts;
}
