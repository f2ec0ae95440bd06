// The radio's own thread: timed steps in due order, at most one at a time.
#include "platform/radio/radio_internal.h"

void radio_driver_thread::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) return;
  stopping_ = false;
  steps_.clear();
  thread_ = std::thread([this] { run(); });
}

void radio_driver_thread::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (std::this_thread::get_id() == thread_.get_id()) {
    thread_.detach();
    return;
  }
  thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  steps_.clear();
}

void radio_driver_thread::post(uint32_t delay_ms, std::function<void()> step) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || !thread_.joinable()) return;
    // Steps due at the same moment keep their posting order (multimap
    // inserts equal keys at the end).
    steps_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms), std::move(step));
  }
  wake_.notify_all();
}

bool radio_driver_thread::is_current() const { return std::this_thread::get_id() == thread_.get_id(); }

void radio_driver_thread::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (steps_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = steps_.begin();
    if (first->first > std::chrono::steady_clock::now()) {
      wake_.wait_until(lock, first->first);
      continue;
    }
    std::function<void()> step = std::move(first->second);
    steps_.erase(first);
    lock.unlock();
    step();
    lock.lock();
  }
}
