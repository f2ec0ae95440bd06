// Console output from any thread, and the console trigger that replaces a
// received character by a text on the console.
#pragma once
#include <string>

// Queues one console record to the main dialog; dropped when there is none.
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
