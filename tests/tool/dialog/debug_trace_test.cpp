// The diagnostic channel that the window and its threads write to.
#include "tool/core/app/debug_trace.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

class DebugTraceTest : public ::testing::Test {
 protected:
  // DebugTrace may call the sink from several threads at once, so the texts are collected under a
  // lock. The sink captures this fixture and has to be removed in TearDown before the fixture is
  // destroyed.
  void SetUp() override {
    SetDebugTraceSink([this](const std::string& text) {
      std::lock_guard<std::mutex> hold(lock_);
      texts_.push_back(text);
    });
  }
  void TearDown() override { SetDebugTraceSink(nullptr); }
  std::mutex lock_;
  std::vector<std::string> texts_;
};

TEST_F(DebugTraceTest, ALongTextIsCutNotOverflowed) {
  std::string long_text(10000, 'x');
  DebugTrace("Check MAC 4 : %s, %s", long_text.c_str(), "end");
  ASSERT_EQ(texts_.size(), 1u);
  // The limit covers the whole formatted text, prefix included; the tail is what goes.
  EXPECT_EQ(texts_[0].size(), static_cast<size_t>(kDebugTraceMax));
  EXPECT_EQ(texts_[0].substr(0, 14), "Check MAC 4 : ");
}

TEST_F(DebugTraceTest, TextsFromManyThreadsArriveWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      const std::string body(3000, static_cast<char>('a' + t));
      for (int i = 0; i < 100; ++i) DebugTrace("%d:%s", t, body.c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  // All writers are joined, so the texts can be read without the lock: 8 threads times 100 texts.
  ASSERT_EQ(texts_.size(), 800u);
  for (const std::string& text : texts_) {
    // Two characters of prefix, such as "3:", and 3000 of body. The digit gives the expected
    // letter, here 'd'; another letter after the prefix would mean two texts were mixed.
    ASSERT_EQ(text.size(), 3002u);
    const char c = static_cast<char>('a' + (text[0] - '0'));
    EXPECT_EQ(text.find_first_not_of(c, 2), std::string::npos) << text.substr(0, 40);
  }
}

}  // namespace
