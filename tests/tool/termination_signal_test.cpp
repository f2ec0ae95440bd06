#include "tool/core/app/termination_signal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

namespace {

TEST(TerminationSignal, SigtermBecomesARequestInsteadOfEndingTheProcess) {
  const int fd = WatchTerminationSignal();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(WatchTerminationSignal(), fd);  // one pipe however often it is asked for
  EXPECT_FALSE(TakeTerminationRequest(fd));

  ASSERT_EQ(::raise(SIGTERM), 0);  // the process lives on
  pollfd ready{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 10000), 1);
  EXPECT_TRUE(TakeTerminationRequest(fd));
  EXPECT_FALSE(TakeTerminationRequest(fd));  // taken once

  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_TRUE(TakeTerminationRequest(fd));
  EXPECT_FALSE(TakeTerminationRequest(fd));
}

}  // namespace
