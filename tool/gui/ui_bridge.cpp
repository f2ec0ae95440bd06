/*
 * Carries tasks from other threads to the user-interface thread through one locked queue. Post and
 * Call append an item and keep at most one wake-up pending for Drain, which takes the whole queue
 * and runs it unlocked. Close marks waiting items -1 and wakes their callers.
 */
#include "tool/gui/ui_bridge.h"

#include <wx/event.h>

// Must be built on the user-interface thread, whose id is recorded here.
UiBridge::UiBridge(wxEvtHandler* target) : target_(target), uiThread_(std::this_thread::get_id()) {}

UiBridge::~UiBridge() { Close(); }

void UiBridge::Post(std::function<void()> task) {
  std::lock_guard<std::mutex> hold(lock_);
  if (closed_) return;
  queue_.push_back(Item{std::move(task), nullptr});
  if (!wakePending_) {
    wakePending_ = true;
    // Queued under the lock, so that Close can be sure no wake-up is on its
    // way once it has taken the lock.
    target_->CallAfter([this] { Drain(); });
  }
}

bool UiBridge::Call(const std::function<void()>& task) {
  // Waiting here would deadlock, because Drain runs on this same thread.
  if (OnUiThread()) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (closed_) return false;
    }
    task();
    return true;
  }
  auto done = std::make_shared<int>(0);
  std::unique_lock<std::mutex> hold(lock_);
  if (closed_) return false;
  queue_.push_back(Item{task, done});
  if (!wakePending_) {
    wakePending_ = true;
    target_->CallAfter([this] { Drain(); });
  }
  finished_.wait(hold, [&] { return *done != 0; });
  return *done == 1;
}

void UiBridge::Drain() {
  std::deque<Item> items;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Cleared before the tasks run, so one that posts again schedules a new Drain.
    wakePending_ = false;
    if (closed_) return;
    items.swap(queue_);
  }
  while (!items.empty()) {
    Item item = std::move(items.front());
    items.pop_front();
    {
      std::lock_guard<std::mutex> hold(lock_);
      // A task of this batch may have closed the bridge, and Close cannot see items already taken
      // out.
      if (closed_) {
        if (item.done) *item.done = -1;
        for (Item& rest : items) {
          if (rest.done) *rest.done = -1;
        }
        finished_.notify_all();
        return;
      }
    }
    item.task();
    if (item.done) {
      std::lock_guard<std::mutex> hold(lock_);
      *item.done = 1;
      finished_.notify_all();
    }
  }
}

void UiBridge::Close() {
  std::lock_guard<std::mutex> hold(lock_);
  if (closed_) return;
  closed_ = true;
  for (Item& item : queue_) {
    if (item.done) *item.done = -1;
  }
  queue_.clear();
  finished_.notify_all();
}
