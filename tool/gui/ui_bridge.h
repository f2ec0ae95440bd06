// The one way from worker threads into the window: calls are queued and run
// on the user-interface thread in the order they were made, either without
// waiting (console, banner) or waiting for their end (field texts, message
// boxes). Closed before the window goes away: from then on nothing runs and
// no caller waits.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class wxEvtHandler;

class UiBridge {
 public:
  // target: the window's event handler, which runs the queue on its thread.
  explicit UiBridge(wxEvtHandler* target);
  ~UiBridge();
  UiBridge(const UiBridge&) = delete;
  UiBridge& operator=(const UiBridge&) = delete;

  // Queues the task; dropped once the bridge is closed.
  void Post(std::function<void()> task);
  // Runs the task on the user-interface thread (at once when called there)
  // and returns after it ran: true, or false when the bridge closed first.
  bool Call(const std::function<void()>& task);
  // User-interface thread: drops what is queued, releases every waiting
  // caller, and refuses everything from now on.
  void Close();
  bool OnUiThread() const { return std::this_thread::get_id() == uiThread_; }

 private:
  struct Item {
    std::function<void()> task;
    std::shared_ptr<int> done;  // sync calls: 0 waiting, 1 ran, -1 dropped
  };
  void Drain();

  wxEvtHandler* target_;
  const std::thread::id uiThread_;
  std::mutex lock_;
  std::condition_variable finished_;
  std::deque<Item> queue_;
  bool wakePending_ = false;
  bool closed_ = false;
};
