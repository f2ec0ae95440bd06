// A host that holds the module's output (a pty nobody reads, an SPI master
// that stops clocking) for longer than the system monitor lets the main
// loop be silent (30 s, looked at every 19.9 s), while the module has far
// more to say than the link holds: the module waits for the host, and once
// the host takes the output again every answer arrives whole. Works on any
// link with the harness's send and read_until.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/harness/module_test.h"

// Past one monitor limit plus one check period.
inline constexpr std::chrono::seconds kHoldPastSystemMonitor{55};

template <class Link>
void ExpectHeldOutputArrivesWhole(Link& link, int repeats) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(link.send("AT+MHELP\r"));
  std::string one;
  ASSERT_TRUE(link.read_until(kOk, 5s, &one));
  std::string lines;
  for (int i = 0; i < repeats; ++i) lines += "AT+MHELP\r";
  ASSERT_TRUE(link.send(lines));
  // The hold itself is what is tested: its length is the monitor's.
  std::this_thread::sleep_for(kHoldPastSystemMonitor);
  for (int i = 0; i < repeats; ++i) {
    std::string received;
    ASSERT_TRUE(link.read_until(kOk, 20s, &received)) << "answer " << i;
    EXPECT_TRUE(received == one) << "answer " << i << ": " << received.size() << " bytes";
  }
}
