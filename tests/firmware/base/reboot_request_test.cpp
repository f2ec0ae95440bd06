// The orderly restart asked for by a thread other than the application
// thread: it must hand the restart to the "Command queue" as event 107 and
// run none of the clean-up itself. Each case runs in a child process, since
// the asking thread waits for the restart without end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "firmware/base/command_events.h"
#include "firmware/base/system_reboot.h"

namespace {

struct reboot_request_case {
  const char* name;
  uint32_t queued_before;  // events already waiting when the restart is asked for
};

void PrintTo(const reboot_request_case& c, std::ostream* out) { *out << c.name; }

class RebootRequest : public ::testing::TestWithParam<reboot_request_case> {
 protected:
  static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Exits 0 when the posted restart arrives behind the events queued before it;
// any other outcome exits with a code that tells what went wrong.
[[noreturn]] void AskFromAnotherThreadAndCheck(uint32_t queued_before) {
  CommandQueueInit();
  MarkApplicationThread();
  for (uint32_t i = 0; i < queued_before; ++i) PostCommandEvent(CMD_EVENT_SYSTEM, static_cast<uint16_t>(i + 10));
  std::thread asker([] { SystemReboot(); });
  asker.detach();
  // What was queued first comes out first and untouched.
  command_event event{};
  for (uint32_t i = 0; i < queued_before; ++i) {
    if (TakeCommandEvent(&event, 2000) != 0) _exit(2);
    if (event.code != CMD_EVENT_SYSTEM || event.argument != i + 10) _exit(3);
  }
  // Whether the first request found room or was dropped by a full queue,
  // the restart must come.
  if (TakeCommandEvent(&event, 5000) != 0) _exit(4);
  if (event.code != CMD_EVENT_REBOOT || event.argument != 0) _exit(5);
  _exit(0);
}

TEST_P(RebootRequest, OffTheApplicationThreadTheRestartIsPosted) {
  EXPECT_EXIT(AskFromAnotherThreadAndCheck(GetParam().queued_before), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(QueueStates, RebootRequest,
                         ::testing::Values(reboot_request_case{"EmptyQueue", 0},
                                           reboot_request_case{"FullQueue", COMMAND_QUEUE_LENGTH}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
