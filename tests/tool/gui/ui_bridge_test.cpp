// The bridge from worker threads to the window's thread, on a bare event
// handler (no display needed).
#include "tool/gui/ui_bridge.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/event.h>
#include <wx/init.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

class UiBridgeTest : public ::testing::Test {
 protected:
  // Runs what was queued to the handler until pred holds or the deadline.
  bool Pump(const std::function<bool()>& pred, std::chrono::milliseconds deadline = 10s) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      wxAppConsole::GetInstance()->ProcessPendingEvents();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // A console application: it keeps the handlers with queued calls.
  static bool MakeApp() {
    wxApp::SetInstance(new wxAppConsole());
    return true;
  }
  bool made_ = MakeApp();
  wxInitializer init_;
  wxEvtHandler handler_;
};

TEST_F(UiBridgeTest, AsyncAndSyncCallsRunInTheOrderTheyWereMade) {
  ASSERT_TRUE(init_.IsOk());
  UiBridge bridge(&handler_);
  std::mutex lock;
  std::vector<int> order;
  std::atomic<bool> done{false};
  const std::thread::id ui = std::this_thread::get_id();
  std::atomic<int> offThread{0};
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) {
      auto record = [&, i] {
        if (std::this_thread::get_id() != ui) ++offThread;
        std::lock_guard<std::mutex> hold(lock);
        order.push_back(i);
      };
      if (i % 5 == 0) {
        EXPECT_TRUE(bridge.Call(record));
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(order.back(), i);  // ran, and everything before it too
      } else {
        bridge.Post(record);
      }
    }
    done = true;
  });
  ASSERT_TRUE(Pump([&] {
    std::lock_guard<std::mutex> hold(lock);
    return done && order.size() == 200;
  }));
  worker.join();
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_EQ(offThread, 0);
}

TEST_F(UiBridgeTest, CloseReleasesAWaitingCallerAndRefusesTheRest) {
  ASSERT_TRUE(init_.IsOk());
  UiBridge bridge(&handler_);
  std::atomic<int> ran{0};
  std::atomic<int> result{-1};
  bridge.Post([&] { ++ran; });
  std::thread worker([&] { result = bridge.Call([&] { ++ran; }) ? 1 : 0; });
  // The worker is waiting on a window thread that does not look.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(result, -1);
  bridge.Close();
  worker.join();
  EXPECT_EQ(result, 0);
  bridge.Post([&] { ++ran; });
  EXPECT_FALSE(bridge.Call([&] { ++ran; }));
  // Whatever was queued before the close never runs.
  Pump([] { return false; }, 100ms);
  EXPECT_EQ(ran, 0);
}

TEST_F(UiBridgeTest, ACallFromTheWindowThreadRunsAtOnce) {
  ASSERT_TRUE(init_.IsOk());
  UiBridge bridge(&handler_);
  int ran = 0;
  EXPECT_TRUE(bridge.OnUiThread());
  EXPECT_TRUE(bridge.Call([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
}

}  // namespace
