// "+FOTA" when the boot loader's hand-over comes back instead of taking the
// link: the host has had its "[OK]" already, so the handler must answer a
// failure rather than a second "[OK]". The boot loader here is one that
// refuses, in place of the platform's, which never returns.
#include <gtest/gtest.h>

#include <atomic>

#include "firmware/base/result_codes.h"
#include "firmware/commands/at_commands.h"

namespace {
std::atomic<int> handovers{0};
}  // namespace

void bootloader_start_ota() { ++handovers; }

namespace {

TEST(FotaHandover, ReturningHandOverIsAFailure) {
  char no_argument[] = "";
  EXPECT_EQ(KVCmd_FOTA(no_argument), RESULT_ERROR);
  EXPECT_EQ(handovers.load(), 1);
}

}  // namespace
