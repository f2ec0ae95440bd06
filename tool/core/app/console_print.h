// Console output from any thread, and the console trigger that replaces a
// received character by a text on the console.
#pragma once
#include <functional>
#include <memory>
#include <string>

// One console print, queued to the window, which owns and frees it.
struct ConsoleRecord {
  int mode = 1;           // 1, 2, 3: grey, red, dim grey; other: blue
  int clear = 0;          // 1: empty the console first
  int newlineBefore = 0;  // 1: a line break before the text
  int newlineAfter = 0;   // 1: a line break after the text
  int length = 0;         // bytes of text
  std::string text;
};

// Where the records go: the window hands one in while it is up and takes it
// back (an empty one) before it goes. Called under the print lock, so it
// must queue the record, never wait on another printing thread.
using ConsoleSink = std::function<void(std::unique_ptr<ConsoleRecord>)>;
// Returns once no print is on its way to the sink it replaces.
void SetConsoleSink(ConsoleSink sink);

// Queues one console record to the sink; dropped when there is none.
// Records reach the window in the order in which threads passed the lock.
void ConsolePrint(int mode, const char* text, int clear, int newlineBefore, int newlineAfter);

struct ConsoleTrigger {
  char character = 0;  // 0: no trigger
  std::string replacement;
};

constexpr size_t kMaxTriggerText = 255;

// The trigger is written by scripts and read by the window; both sides see a
// whole pair, never a half-written text.
void SetConsoleTrigger(char character, const std::string& replacement);
ConsoleTrigger GetConsoleTrigger();
