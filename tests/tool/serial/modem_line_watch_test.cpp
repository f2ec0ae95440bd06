#include "tool/core/serial/modem_line_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// The watch around a blocking read of a pipe, which stands in for the
// kernel's modem-line wait: a byte is a change, and nothing else ends it.
class PipeWait {
 public:
  PipeWait() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
  ~PipeWait() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int Wait() {
    char byte;
    entered_ = entered_.load() + 1;
    ssize_t n = ::read(fds_[0], &byte, 1);
    return n == 1 ? 0 : -1;
  }
  void Change() { EXPECT_EQ(::write(fds_[1], "c", 1), 1); }
  int Entered() const { return entered_.load(); }

 private:
  int fds_[2] = {-1, -1};
  std::atomic<int> entered_{0};
};

bool WaitFor(const std::function<bool()>& pred) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(ModemLineWatch, ReportsEachChangeAndStopsAWaitThatWouldNeverReturn) {
  PipeWait line;
  std::atomic<int> changes{0};
  ModemLineWatch watch([&] { return line.Wait(); }, [&] { ++changes; });
  line.Change();
  line.Change();
  ASSERT_TRUE(WaitFor([&] { return changes.load() == 2; }));
  // Waiting again, with nothing to come: Stop breaks the wait and returns.
  ASSERT_TRUE(WaitFor([&] { return line.Entered() == 3; }));
  EXPECT_TRUE(watch.Watching());
  watch.Stop();
  EXPECT_FALSE(watch.Watching());
  EXPECT_EQ(changes.load(), 2);
  watch.Stop();  // again: nothing to do
}

TEST(ModemLineWatch, AWaitThatFailsEndsTheWatch) {
  std::atomic<int> calls{0};
  ModemLineWatch watch(
      [&] {
        ++calls;
        errno = ENOTTY;  // a device without modem lines
        return -1;
      },
      [] {});
  ASSERT_TRUE(WaitFor([&] { return !watch.Watching(); }));
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
