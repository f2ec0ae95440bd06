/*
 * Exercises the message queue for order, copying, time-outs and blocking. The fixture gives each
 * of its tests a fresh queue of three message slots and expects its release to succeed. Push and
 * pop copy whole messages and return 0 on success; a queue still full or empty at the time-out
 * gives RTOS_ERROR, the same code as a bad handle. The empty check is inverted: 0 means empty.
 */
#include "tests/platform/rtos/rtos_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

using namespace rtos_test;

namespace {

struct message {
  uint32_t sequence;
  char text[12];
};

class RtosQueue : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, rtos_queue_init(&queue_, "test queue", sizeof(message), 3)); }
  void TearDown() override { EXPECT_EQ(0, rtos_queue_deinit(&queue_)); }
  rtos_queue_t queue_;
};

// Each round pushes two and pops two, 14 messages in all. Round 3 pushes sequences 6 and 7, so
// even numbers carry "first" and odd ones "second"; next_pop runs on across rounds to catch loss
// or reordering.
TEST_F(RtosQueue, CopiesMessagesInOrderAcrossTheRingEnd) {
  uint32_t next_pop = 0;
  // Seven rounds over three slots: the ring wraps several times.
  for (uint32_t round = 0; round < 7; ++round) {
    message in{round * 2, "first"};
    ASSERT_EQ(0, rtos_queue_push(&queue_, &in, RTOS_NO_WAIT));
    in.sequence = round * 2 + 1;
    std::strcpy(in.text, "second");
    ASSERT_EQ(0, rtos_queue_push(&queue_, &in, RTOS_NO_WAIT));
    std::strcpy(in.text, "changed");  // the queue holds its own copy
    for (int i = 0; i < 2; ++i) {
      message out{};
      ASSERT_EQ(0, rtos_queue_pop(&queue_, &out, RTOS_NO_WAIT));
      EXPECT_EQ(next_pop, out.sequence);
      EXPECT_STREQ(next_pop % 2 == 0 ? "first" : "second", out.text);
      ++next_pop;
    }
  }
}

TEST_F(RtosQueue, FullAndEmptyAtTheTimeOutFail) {
  message m{};
  EXPECT_EQ(0, rtos_queue_is_empty(&queue_));
  EXPECT_EQ(RTOS_ERROR, rtos_queue_pop(&queue_, &m, RTOS_NO_WAIT));
  auto start = steady::now();
  EXPECT_EQ(RTOS_ERROR, rtos_queue_pop(&queue_, &m, 60));
  EXPECT_GE(ms_since(start), 60);

  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, rtos_queue_push(&queue_, &m, RTOS_NO_WAIT));
  EXPECT_NE(0, rtos_queue_is_empty(&queue_));
  EXPECT_EQ(RTOS_ERROR, rtos_queue_push(&queue_, &m, RTOS_NO_WAIT));
  start = steady::now();
  EXPECT_EQ(RTOS_ERROR, rtos_queue_push(&queue_, &m, 60));
  EXPECT_GE(ms_since(start), 60);
  // The upper bound is loose on purpose: it catches a wait in the wrong unit or without end, not a
  // slow machine.
  EXPECT_LT(ms_since(start), 5000);
}

TEST_F(RtosQueue, BlockedPushAndPopProceedWhenThePeerActs) {
  message m{};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, rtos_queue_push(&queue_, &m, RTOS_NO_WAIT));
  // The 99 is neither success nor an expected error, so a result that was never stored fails the
  // check.
  std::atomic<int> push_result{99};
  message last{42, "last"};
  std::thread pusher([&] { push_result = rtos_queue_push(&queue_, &last, RTOS_WAIT_FOREVER); });
  // The pusher may or may not be blocked yet; both ways it succeeds once this pop frees a slot.
  // Two older messages then remain ahead of number 42, so it must come out third.
  ASSERT_EQ(0, rtos_queue_pop(&queue_, &m, RTOS_NO_WAIT));
  pusher.join();
  EXPECT_EQ(0, push_result.load());
  for (int i = 0; i < 2; ++i) ASSERT_EQ(0, rtos_queue_pop(&queue_, &m, RTOS_NO_WAIT));
  ASSERT_EQ(0, rtos_queue_pop(&queue_, &m, RTOS_NO_WAIT));
  EXPECT_EQ(42u, m.sequence);

  std::atomic<int> pop_result{99};
  message popped{};
  // A long but finite time-out, so a lost wake-up fails the test instead of hanging it.
  std::thread popper([&] { pop_result = rtos_queue_pop(&queue_, &popped, 60000); });
  ASSERT_EQ(0, rtos_queue_push(&queue_, &last, RTOS_NO_WAIT));
  popper.join();
  EXPECT_EQ(0, pop_result.load());
  EXPECT_STREQ("last", popped.text);
}

TEST(RtosQueueInit, RejectsEmptyShapesAndBadHandles) {
  rtos_queue_t queue;
  EXPECT_EQ(RTOS_ERROR, rtos_queue_init(&queue, "q", 0, 4));
  EXPECT_EQ(RTOS_ERROR, rtos_queue_init(&queue, "q", 4, 0));
  // A failed init leaves the handle empty, and the calls below must refuse it.
  EXPECT_EQ(nullptr, queue.impl);
  uint32_t word = 0;
  EXPECT_EQ(RTOS_ERROR, rtos_queue_push(&queue, &word, RTOS_NO_WAIT));
  EXPECT_EQ(RTOS_ERROR, rtos_queue_pop(&queue, &word, RTOS_NO_WAIT));
  // A bad handle counts as not empty, so a non-zero answer does not promise that a pop will
  // succeed.
  EXPECT_NE(0, rtos_queue_is_empty(&queue));
  EXPECT_EQ(RTOS_ERROR, rtos_queue_deinit(&queue));
}

}  // namespace
