/*
 * Hands console prints from any thread to the one installed sink and keeps the console trigger.
 * ConsolePrint builds a record and moves it into the sink under g_csConsole, the lock
 * SetConsoleSink also takes, so a print and a swap of the sink cannot overlap. The trigger has its
 * own lock, so reading it does not wait for a print in progress.
 */
#include "tool/core/app/console_print.h"

#include <mutex>

#include "tool/core/app/main_dialog_link.h"
#include "tool/core/functions/wave_player.h"

std::atomic<MainDialogLink*> g_pMainDlg{nullptr};

bool MainDialogLink::PlaySoundFile(const std::string& path) { return PlayWaveFile(path); }

namespace {

std::mutex g_csConsole;
ConsoleSink g_consoleSink;  // under g_csConsole
std::mutex g_triggerLock;
ConsoleTrigger g_consoleTrigger;

}  // namespace

void SetConsoleSink(ConsoleSink sink) {
  std::lock_guard<std::mutex> hold(g_csConsole);
  g_consoleSink = std::move(sink);
}

void ConsolePrint(int mode, const char* text, int clear, int newlineBefore, int newlineAfter) {
  // The mutex is not recursive: a sink that printed from inside its own call would deadlock here.
  std::lock_guard<std::mutex> hold(g_csConsole);
  if (!g_consoleSink) return;
  auto record = std::make_unique<ConsoleRecord>();
  record->mode = mode;
  record->clear = clear;
  record->newlineBefore = newlineBefore;
  record->newlineAfter = newlineAfter;
  record->text = text;
  record->length = static_cast<int>(record->text.size());
  g_consoleSink(std::move(record));
}

void SetConsoleTrigger(char character, const std::string& replacement) {
  std::lock_guard<std::mutex> hold(g_triggerLock);
  g_consoleTrigger.character = character;
  g_consoleTrigger.replacement = replacement.substr(0, kMaxTriggerText);
}

ConsoleTrigger GetConsoleTrigger() {
  std::lock_guard<std::mutex> hold(g_triggerLock);
  return g_consoleTrigger;
}
