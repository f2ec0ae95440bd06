/*
 * Checks how serial line counters end up as report texts. CompareLineCounters takes two readings
 * and gives a LineChange of event bits and error bits; DescribePortEvents takes such bits together
 * with the modem line states and gives the texts. Two tests feed tables of cases straight to one
 * function each, with no port or thread, and the last one passes the result of the first function
 * into the second.
 */
#include "tool/core/serial/serial_line_events.h"

#include <gtest/gtest.h>

namespace {

TEST(SerialLineEvents, CounterChangesBecomeEventsAndErrorBits) {
  LineCounters base;
  base.cts = 7;
  base.frame = 3;
  // Adding 1 to this value gives 0, so the later reading is smaller than the earlier one. The
  // break must still be noticed, which a plain "after is greater than before" check would miss.
  base.brk = 0xFFFFFFFFu;  // about to wrap
  struct Case {
    const char* what;
    // A pointer to member, so that one loop can move a different counter in each case.
    uint32_t LineCounters::*counter;
    uint32_t by;
    LineChange change;
  } cases[] = {
      {"CTS toggled", &LineCounters::cts, 1, {EV_CTS, 0}},
      {"CTS toggled twice between readings", &LineCounters::cts, 2, {EV_CTS, 0}},
      {"DSR", &LineCounters::dsr, 1, {EV_DSR, 0}},
      {"ring", &LineCounters::rng, 1, {EV_RING, 0}},
      {"carrier detect", &LineCounters::dcd, 1, {EV_RLSD, 0}},
      {"break, its counter wrapping", &LineCounters::brk, 1, {EV_BREAK | EV_ERR, CE_BREAK}},
      {"framing error", &LineCounters::frame, 4, {EV_ERR, CE_FRAME}},
      {"overrun", &LineCounters::overrun, 1, {EV_ERR, CE_OVERRUN}},
      {"parity error", &LineCounters::parity, 1, {EV_ERR, CE_RXPARITY}},
      {"input buffer overflow", &LineCounters::bufOverrun, 1, {EV_ERR, CE_RXOVER}},
  };
  for (const Case& c : cases) {
    LineCounters after = base;
    after.*c.counter += c.by;
    EXPECT_EQ(CompareLineCounters(base, after), c.change) << c.what;
  }
  EXPECT_EQ(CompareLineCounters(base, base), (LineChange{0, 0})) << "nothing changed";

  // Several counters move between two readings: their bits are combined, EV_ERR is set once for
  // both errors, and two parity errors still give one CE_RXPARITY bit.
  LineCounters many = base;
  many.dsr += 1;
  many.dcd += 1;
  many.parity += 2;
  many.overrun += 1;
  EXPECT_EQ(CompareLineCounters(base, many), (LineChange{EV_DSR | EV_RLSD | EV_ERR, CE_RXPARITY | CE_OVERRUN}));
}

TEST(SerialLineEvents, EachEventHasItsTextInTheReportOrder) {
  struct Case {
    uint32_t events;
    // The order is CTS, DSR, RLSD, as the on and off cases show.
    ModemLines lines;
    // The error mask is matched as a whole value, not bit by bit: CE_FRAME (8) with CE_RXPARITY
    // (4) is no single known error and reads as "Unknown (12)".
    uint32_t errors;
    std::vector<std::string> texts;
  } cases[] = {
      {EV_RXCHAR, {}, 0, {}},
      {EV_BREAK, {}, 0, {"SerialReadThread : BREAK received "}},
      {EV_CTS, {true, false, false}, 0, {"SerialReadThread : Clear to send on "}},
      {EV_CTS, {false, true, true}, 0, {"SerialReadThread : Clear to send off "}},
      {EV_DSR, {false, true, false}, 0, {"SerialReadThread : Data set ready on "}},
      {EV_DSR, {}, 0, {"SerialReadThread : Data set ready off "}},
      {EV_RING, {}, 0, {"SerialReadThread : RING "}},
      {EV_RLSD, {false, false, true}, 0, {"SerialReadThread : RLSD/CD on "}},
      {EV_RLSD, {}, 0, {"SerialReadThread : RLSD/CD off "}},
      {EV_ERR, {}, CE_RXOVER, {"SerialReadThread : Input buffer overflow"}},
      {EV_ERR, {}, CE_OVERRUN, {"SerialReadThread : Buffer overrun"}},
      {EV_ERR, {}, CE_RXPARITY, {"SerialReadThread : Input parity error"}},
      {EV_ERR, {}, CE_FRAME, {"SerialReadThread : Framing error"}},
      {EV_ERR, {}, CE_BREAK, {"SerialReadThread : Break condition"}},
      {EV_ERR, {}, CE_TXFULL, {"SerialReadThread : Output buffer full"}},
      {EV_ERR, {}, CE_IOE, {"SerialReadThread : IO device error"}},
      {EV_ERR, {}, CE_MODE, {"SerialReadThread : Unsupported mode"}},
      {EV_ERR, {}, CE_FRAME | CE_RXPARITY, {"SerialReadThread : Unknown (12)"}},
      {EV_ERR, {}, 0, {"SerialReadThread : Unknown (0)"}},
      {EV_RXCHAR | EV_RLSD | EV_ERR | EV_RING | EV_DSR | EV_CTS | EV_BREAK,
       {true, false, true},
       CE_BREAK,
       {"SerialReadThread : BREAK received ", "SerialReadThread : Clear to send on ",
        "SerialReadThread : Data set ready off ", "SerialReadThread : RING ", "SerialReadThread : RLSD/CD on ",
        "SerialReadThread : Break condition"}},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribePortEvents(c.events, c.lines, c.errors), c.texts) << c.events;
}

// From the line to the texts: a lone break reports the event and the error.
TEST(SerialLineEvents, ABreakOnTheLineReadsAsBothTexts) {
  LineCounters before, after;
  after.brk = 1;
  const LineChange change = CompareLineCounters(before, after);
  EXPECT_EQ(DescribePortEvents(change.events, {}, change.errors),
            (std::vector<std::string>{"SerialReadThread : BREAK received ", "SerialReadThread : Break condition"}));
}

}  // namespace
