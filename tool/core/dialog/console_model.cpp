#include "tool/core/dialog/console_model.h"

#include "tool/core/app/console_print.h"

int ConsoleColour(int mode) { return mode == 1 || mode == 2 || mode == 3 ? mode : 4; }

std::string_view RxLineFilter::Feed(char byte, char trigger, std::string_view replacement) {
  const char previous = previous_;
  previous_ = byte;
  if (trigger != 0 && byte == trigger) return replacement;
  if (byte == '\r') return {};
  if (byte == '\n' && previous != '\r') return {};
  shown_ = byte;
  return std::string_view(&shown_, 1);
}

void ConsoleModel::Append(const ConsoleRecord& record) {
  std::lock_guard<std::mutex> hold(lock_);
  if (record.clear == 1) {
    runs_.clear();
    size_ = 0;
    viewLength_ = 0;
    pendingDrop_ = 0;
    reset_ = true;
  }
  const int colour = ConsoleColour(record.mode);
  if (record.newlineBefore == 1) AddText(colour, "\n");
  AddText(colour, record.text);
  if (record.newlineAfter == 1) AddText(colour, "\n");
}

void ConsoleModel::AppendReceived(char byte) {
  // Only a possible trigger byte needs the replacement text.
  ConsoleTrigger trigger = GetConsoleTrigger();
  std::lock_guard<std::mutex> hold(lock_);
  std::string_view shown = filter_.Feed(byte, trigger.character, trigger.replacement);
  AddText(1, shown);
}

void ConsoleModel::AddText(int colour, std::string_view text) {
  if (text.empty()) return;
  if (!runs_.empty() && runs_.back().colour == colour) {
    runs_.back().text.append(text);
  } else {
    runs_.push_back(ConsoleRun{colour, std::string(text)});
  }
  size_ += text.size();
  if (size_ > capacity_) DropOldest();
}

size_t ConsoleModel::LineStartFrom(size_t at) const {
  // The first line start at or after at: just past the first line end from
  // at - 1 on. A line longer than what may stay is cut where it must be.
  if (at == 0) return 0;
  size_t offset = 0;
  for (const ConsoleRun& run : runs_) {
    if (offset + run.text.size() >= at) {
      size_t from = at - 1 > offset ? at - 1 - offset : 0;
      size_t end = run.text.find('\n', from);
      if (end != std::string::npos) return offset + end + 1;
    }
    offset += run.text.size();
  }
  return at;
}

void ConsoleModel::DropOldest() {
  // The console keeps whole lines: the cut moves on to the next line start.
  size_t excess = LineStartFrom(size_ - capacity_ / 4 * 3);
  size_t dropped = excess;
  while (excess > 0 && !runs_.empty()) {
    ConsoleRun& first = runs_.front();
    if (first.text.size() <= excess) {
      excess -= first.text.size();
      runs_.pop_front();
    } else {
      first.text.erase(0, excess);
      excess = 0;
    }
  }
  size_ -= dropped;
  if (dropped <= viewLength_) {
    viewLength_ -= dropped;
    pendingDrop_ += dropped;
  } else {
    // Text the window never saw went too: it starts again from what is left.
    viewLength_ = 0;
    pendingDrop_ = 0;
    reset_ = true;
  }
}

ConsoleChange ConsoleModel::TakeChange() {
  std::lock_guard<std::mutex> hold(lock_);
  ConsoleChange change;
  change.cleared = reset_;
  change.dropped = reset_ ? 0 : pendingDrop_;
  size_t skip = viewLength_;
  for (const ConsoleRun& run : runs_) {
    if (skip >= run.text.size()) {
      skip -= run.text.size();
      continue;
    }
    change.appended.push_back(ConsoleRun{run.colour, run.text.substr(skip)});
    skip = 0;
  }
  viewLength_ = size_;
  pendingDrop_ = 0;
  reset_ = false;
  return change;
}

std::string ConsoleModel::Text() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::string text;
  text.reserve(size_);
  for (const ConsoleRun& run : runs_) text += run.text;
  return text;
}

std::vector<ConsoleRun> ConsoleModel::Runs() const {
  std::lock_guard<std::mutex> hold(lock_);
  return {runs_.begin(), runs_.end()};
}

size_t ConsoleModel::Size() const {
  std::lock_guard<std::mutex> hold(lock_);
  return size_;
}
