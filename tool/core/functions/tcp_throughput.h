// The TCP echo throughput test: send a number of bytes to an echo server,
// count what comes back, report progress and the average speed.
#pragma once
#include <atomic>
#include <cstdint>

// One test at a time; the state is process-wide.
struct ThroughputTestState {
  std::atomic<int> socket{-1};
  std::atomic<uint32_t> total{0};
  std::atomic<uint32_t> sent{0};
  std::atomic<uint32_t> received{0};
  std::atomic<int> receiveState{0};  // 0 idle (ignored), 1 armed, 2 counting
  std::atomic<int> sendRunning{0};
  std::atomic<int> receiveRunning{0};
  int64_t startSeconds = 0;  // receiver only
};

extern ThroughputTestState g_throughputTest;

int TCPThroughputSendThread();
int TCPThroughputRecvThread();

// Milliseconds the sender waits before it starts; the receiver ignores what
// arrives before then.
constexpr int kThroughputSendDelayMs = 2000;
