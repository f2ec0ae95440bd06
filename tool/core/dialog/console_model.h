// What the console shows, kept apart from the window: records and received
// bytes from any thread are merged into runs of one colour and capped, and
// the window takes only what changed since it last looked.
#pragma once
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tool/core/app/console_print.h"

// The four console colours: modes 1, 2 and 3 keep their number, every other
// mode is the script colour 4.
int ConsoleColour(int mode);

struct ConsoleRun {
  int colour = 1;  // ConsoleColour
  std::string text;
  bool operator==(const ConsoleRun&) const = default;
};

// The line ends of received bytes: a CR is never shown, an LF only right
// after a CR, so CR LF gives one line break and a lone CR or LF none. The
// trigger byte (not 0) is replaced by its text.
class RxLineFilter {
 public:
  // The text one received byte puts on the console (possibly empty).
  std::string_view Feed(char byte, char trigger, std::string_view replacement);

 private:
  char previous_ = 0;
  char shown_ = 0;
};

// What the window must do to catch up: empty itself first (cleared), drop
// that many characters from its start, then append the runs.
struct ConsoleChange {
  bool cleared = false;
  size_t dropped = 0;
  std::vector<ConsoleRun> appended;
  bool Empty() const { return !cleared && dropped == 0 && appended.empty(); }
};

class ConsoleModel {
 public:
  // Past capacity, the oldest lines are dropped down to three quarters of it
  // (a little more, to the next line start), so that trimming happens in
  // large steps and the console starts with a whole line.
  static constexpr size_t kDefaultCapacity = 512 * 1024;
  explicit ConsoleModel(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // One console print, applied in the order of the calls (any thread).
  void Append(const ConsoleRecord& record);
  // One received serial byte through the line-end filter and the console
  // trigger (any thread; one previous byte for every port).
  void AppendReceived(char byte);

  // Everything since the last call (the window's thread).
  ConsoleChange TakeChange();

  std::string Text() const;
  std::vector<ConsoleRun> Runs() const;
  size_t Size() const;

 private:
  void AddText(int colour, std::string_view text);
  void DropOldest();
  size_t LineStartFrom(size_t at) const;

  const size_t capacity_;
  mutable std::mutex lock_;
  std::deque<ConsoleRun> runs_;
  size_t size_ = 0;
  RxLineFilter filter_;
  // The window's view: the first viewLength_ characters of the text, unless
  // it must start again from nothing (reset_).
  size_t viewLength_ = 0;
  size_t pendingDrop_ = 0;
  bool reset_ = false;
};
