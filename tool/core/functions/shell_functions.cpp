// Script functions on the hidden command shell: the only way anything from a
// script reaches a shell.
#include <string>

#include "tool/core/app/main_dialog_link.h"
#include "tool/core/functions/redirector.h"
#include "tool/core/script/script_engine.h"
#include "tool/core/script/script_functions.h"
#include "tool/core/script/script_polling.h"

namespace {

CDemoRedirector* ScriptShell() {
  MainDialogLink* dialog = g_pMainDlg.load();
  return dialog != nullptr ? dialog->Shell() : nullptr;
}

// Polls every 100 ms within the budget of n polls shared by the echo and the
// reply; a stop request counts as the text seen.
void PollShared(CDemoRedirector* shell, const char* text, int32_t budget, int32_t* polls) {
  for (;;) {
    ++*polls;
    if (g_bStopScript.load() != 0 || shell->Contains(text) != 0) return;
    ScriptSleep(100);
    if (*polls > budget) {
      ++*polls;
      return;
    }
  }
}

}  // namespace

int AF_RedirectDosCommand(char* command, char* expected, int32_t timeout_ms) {
  CDemoRedirector* shell = ScriptShell();
  if (shell == nullptr) return 0;
  const char* typed = ArgCStr(command);
  const int32_t budget = timeout_ms / 100;
  int32_t polls = 0;
  TypeShellCommand(shell, typed);
  shell->ClearOutput();
  ScriptSleep(100);
  if (budget < 0) {
    polls = 1;
  } else {
    PollShared(shell, typed, budget, &polls);
  }
  shell->CutOutputAt(typed);
  ScriptSleep(100);
  if (polls > budget) {
    ++polls;
  } else {
    PollShared(shell, ArgCStr(expected), budget, &polls);
  }
  ScriptSleep(500);
  return polls <= budget ? 1 : 0;
}

int AF_RedirectFindString(char* a, char* b, int32_t period_ms, int32_t count) {
  CDemoRedirector* shell = ScriptShell();
  if (shell == nullptr) return 0;
  return PollForCondition(period_ms, count, [&] {
    return shell->Contains(a != nullptr ? a : "") != 0 && shell->Contains(b != nullptr ? b : "") != 0;
  });
}
