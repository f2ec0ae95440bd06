#include "tool/core/functions/tcp_throughput.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "tool/core/app/console_print.h"
#include "tool/core/app/debug_trace.h"
#include "tool/core/script/script_engine.h"
#include "tool/core/script/script_functions.h"

ThroughputTestState g_throughputTest;

namespace {

constexpr size_t kPieceSize = 1024;
constexpr int kRecheckMs = 100;

std::mutex g_doneLock;
std::condition_variable g_doneSignal;

void SignalDone(std::atomic<int>* running) {
  {
    std::lock_guard<std::mutex> hold(g_doneLock);
    running->store(0);
  }
  g_doneSignal.notify_all();
}

void PrintLine(int mode, int newlineBefore, int newlineAfter, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void PrintLine(int mode, int newlineBefore, int newlineAfter, const char* format, ...) {
  char text[kScriptTextSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ConsolePrint(mode, text, 0, newlineBefore, newlineAfter);
}

// The piece without runs of spaces: a space is left out when it starts the
// piece or follows another space. Echoed filler therefore prints nothing.
std::string CompactText(const char* piece, size_t length) {
  std::string compact;
  for (size_t i = 0; i < length; ++i) {
    if (piece[i] == ' ' && (i == 0 || piece[i - 1] == ' ')) continue;
    compact += piece[i];
  }
  return compact;
}

// A stop ends the receive that waits, as closing the socket under a blocked
// receive does: the same failure is told.
void TraceReceiveEndedByStop() { DebugTrace("TCPThroughputRecvThread recv failed!! - Error(%d)", ECONNABORTED); }

// Connects, looking at the stop request between waits: a peer that never
// answers the handshake would otherwise hold the script for the system's
// connect time-out, minutes long.
bool ConnectUnlessStopped(int fd, const sockaddr_in& peer) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
  if (!connected && (errno == EINPROGRESS || errno == EINTR)) {
    while (g_bStopScript.load() == 0) {
      pollfd wait{fd, POLLOUT, 0};
      int ready = ::poll(&wait, 1, kRecheckMs);
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0) {
        int error = 0;
        socklen_t length = sizeof error;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        break;
      }
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  return connected;
}

}  // namespace

int TCPThroughputSendThread() {
  ThroughputTestState& test = g_throughputTest;
  ScriptSleep(kThroughputSendDelayMs);
  test.receiveState = 1;
  char filler[kPieceSize];
  std::memset(filler, ' ', sizeof filler);
  do {
    uint32_t left = test.total - test.sent;
    size_t n = left < kPieceSize ? left : kPieceSize;
    ssize_t done = ::send(test.socket, filler, n, MSG_NOSIGNAL);
    if (done != static_cast<ssize_t>(n)) {
      DebugTrace("TCPThroughputSendThread Send error : 1");
      break;
    }
    test.sent += static_cast<uint32_t>(n);
    PrintLine(3, 0, 0, "Send OK %4zu     (%8u/%8u)\n", n, test.sent.load(), test.total.load());
  } while (g_bStopScript.load() == 0 && test.sent < test.total);
  DebugTrace("ThroughputSendThread : %u", test.sent.load());
  PrintLine(1, 0, 1, "Send Data OK (%u)", test.sent.load());
  SignalDone(&test.sendRunning);
  return 0;
}

int TCPThroughputRecvThread() {
  ThroughputTestState& test = g_throughputTest;
  test.startSeconds = 0;
  char piece[kPieceSize];
  for (;;) {
    // Everything sent has come back. Checked between waits as well: the last
    // echo can arrive before the sender has counted its piece.
    if (test.sent >= test.total && test.received >= test.sent) break;
    if (g_bStopScript.load() != 0) {
      TraceReceiveEndedByStop();
      break;
    }
    pollfd wait{test.socket, POLLIN, 0};
    if (::poll(&wait, 1, kRecheckMs) == 0) continue;
    ssize_t n = ::recv(test.socket, piece, sizeof piece, 0);
    if (n < 0) {
      int error = errno;
      if (error == EINTR || error == EAGAIN || error == ENOBUFS) {
        DebugTrace("TCPThroughputRecvThread recv retry!! - Error(%d)", error);
        continue;
      }
      DebugTrace("TCPThroughputRecvThread recv failed!! - Error(%d)", error);
      break;
    }
    if (n == 0) {
      // The peer closed the connection, or the stop shut the socket down
      // under this receive.
      if (g_bStopScript.load() != 0) TraceReceiveEndedByStop();
      break;
    }
    int state = test.receiveState;
    if (state == 1) {
      test.startSeconds = std::time(nullptr);
      test.receiveState = state = 2;
    }
    if (state != 0) {
      test.received += static_cast<uint32_t>(n);
      PrintLine(3, 0, 0, "Recv OK %4zd     (%8u/%8u)\n", n, test.received.load(), test.total.load());
      std::string compact = CompactText(piece, static_cast<size_t>(n));
      if (!compact.empty()) ConsolePrint(2, compact.c_str(), 0, 1, 1);
    }
    if (g_bStopScript.load() != 0) break;  // stopped after a piece: no receive failed
  }
  uint32_t received = test.received;
  PrintLine(1, 0, 1, "Recv Data OK (%u)", received);
  int64_t elapsed = test.startSeconds != 0 ? std::time(nullptr) - test.startSeconds : 0;
  if (elapsed == 0) {
    PrintLine(1, 0, 1, "Serial->WiFi Average Speed : N/A kbyte/sec. (%u/%d)", received, 0);
  } else {
    PrintLine(1, 0, 1, "Serial->WiFi Average Speed : %0.3f kbyte/sec. (%u/%d)",
              static_cast<double>(received) / static_cast<double>(elapsed) / 1024.0, received,
              static_cast<int>(elapsed));
  }
  SignalDone(&test.receiveRunning);
  return 0;
}

int AF_TCPThroughputTest(char* target, int32_t bytes) {
  char copy[kScriptTextSize];
  WriteScriptText(copy, ArgText(target));
  char* colon = std::strchr(copy, ':');
  if (colon == nullptr) return 0;
  *colon = ' ';
  char address[kScriptTextSize] = {};
  int port = 0;
  if (std::sscanf(copy, "%255s %d", address, &port) < 1 || address[0] == '\0' || port == 0) return 0;
  if (bytes <= 0) {
    DebugTrace("AF_TCPThroughputTest Error : nothing to send (%d)", bytes);
    return 0;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    DebugTrace("AF_TCPThroughputTest Error INVALID_SOCKET(%s,%d)", address, port);
    return 0;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  if (port < 0 || port > 65535 || inet_pton(AF_INET, address, &peer.sin_addr) != 1 || !ConnectUnlessStopped(fd, peer)) {
    DebugTrace("AF_TCPThroughputTest Connect Error(%s, %d)", address, port);
    ::close(fd);
    return 0;
  }

  ThroughputTestState& test = g_throughputTest;
  test.socket = fd;
  test.total = static_cast<uint32_t>(bytes);
  test.sent = 0;
  test.received = 0;
  test.receiveState = 0;
  // Both flags stand from the start, so that the wait below cannot miss a
  // thread that has not got going yet.
  test.sendRunning = 1;
  test.receiveRunning = 1;
  std::thread sender(TCPThroughputSendThread);
  std::thread receiver(TCPThroughputRecvThread);

  ScriptSleep(2500);
  {
    std::unique_lock<std::mutex> hold(g_doneLock);
    while ((test.sendRunning != 0 || test.receiveRunning != 0) && g_bStopScript.load() == 0) {
      g_doneSignal.wait_for(hold, std::chrono::milliseconds(1000));
    }
  }
  // Shutting the socket down wakes a receiver or sender that still waits.
  ::shutdown(fd, SHUT_RDWR);
  sender.join();
  receiver.join();
  ::close(fd);
  test.socket = -1;
  return test.sent == test.received && test.sent == test.total ? 1 : 0;
}
