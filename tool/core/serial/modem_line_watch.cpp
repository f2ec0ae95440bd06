#include "tool/core/serial/modem_line_watch.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <mutex>

namespace {

// SIGURG is ignored by default, so a stray one can never end the process.
constexpr int kBreakWaitSignal = SIGURG;

void OnBreakWaitSignal(int) {}

// Installed without SA_RESTART: the signal makes the kernel's wait return EINTR.
void InstallBreakWaitHandler() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_handler = OnBreakWaitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(kBreakWaitSignal, &action, nullptr);
  });
}

}  // namespace

ModemLineWatch::ModemLineWatch(std::function<int()> wait, std::function<void()> onChange)
    : wait_(std::move(wait)), onChange_(std::move(onChange)) {
  InstallBreakWaitHandler();
  thread_ = std::thread([this] { Run(); });
}

ModemLineWatch::~ModemLineWatch() { Stop(); }

void ModemLineWatch::Run() {
  while (!stopping_.load()) {
    if (wait_() == 0) {
      onChange_();
    } else if (errno != EINTR) {
      break;
    }
  }
  ended_ = true;
}

void ModemLineWatch::Stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  // A signal sent just before the thread enters its wait is lost, so it is
  // sent again until the thread has ended.
  while (!ended_.load()) {
    ::pthread_kill(thread_.native_handle(), kBreakWaitSignal);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  thread_.join();
}
