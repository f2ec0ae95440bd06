// Script functions that wait, tell the operator what happens, play sounds and
// work on the main dialog's UserData fields.
#include <string>

#include "tool/core/app/app_globals.h"
#include "tool/core/app/console_print.h"
#include "tool/core/app/debug_trace.h"
#include "tool/core/app/main_dialog_link.h"
#include "tool/core/functions/mac_text.h"
#include "tool/core/functions/wave_player.h"
#include "tool/core/script/script_functions.h"
#include "tool/core/script/script_text.h"

namespace {

// "1"-"6" give the UserData field number; anything else 0.
int UserDataField(const char* field) {
  std::string_view text = ArgText(field);
  return text.size() == 1 && text[0] >= '1' && text[0] <= '6' ? text[0] - '0' : 0;
}

// Shared by the increase and decrease handlers: reads the field, steps the address by +1 or -1 and
// writes it back. The field changes only if StepMacText accepts the text; without a dialog the
// result is 0.
int StepMacField(char* field, int step) {
  int number = UserDataField(field);
  if (number == 0) {
    DebugTrace("AF_MACIncrease : invalid field (1~6)");
    return 0;
  }
  // Loaded once into a local, so the null check and both later uses see the same pointer.
  MainDialogLink* dialog = g_pMainDlg.load();
  if (dialog == nullptr) return 0;
  // The length cut comes before the trim, so leading blanks count toward kMaxScriptText.
  // StepMacText then changes this copy in place.
  std::string mac(TrimBlanks(dialog->GetUserDataText(number).substr(0, kMaxScriptText)));
  if (!StepMacText(&mac, step)) return 0;
  dialog->SetUserDataText(number, mac);
  return 1;
}

void PlayWaveFromFolder(const char* name) {
  std::string path;
  if (!JoinExePath((std::string("Wave/") + std::string(ArgText(name))).c_str(), &path)) {
    DebugTrace("AF_PlaySound : path too long : %s", ArgCStr(name));
    return;
  }
  MainDialogLink* dialog = g_pMainDlg.load();
  // Without a dialog the file plays on the calling thread, which returns only when playback ends.
  // A failure is just traced, so the caller carries on.
  bool played = dialog != nullptr ? dialog->PlaySoundFile(path) : PlayWaveFile(path);
  if (!played) DebugTrace("AF_PlaySound : unable to play %s", path.c_str());
}

}  // namespace

int AF_Sleep(int32_t ms) {
  ScriptSleep(ms);
  return 1;
}

// Without a dialog the message is dropped and the result is still 1.
int AF_MessageBox(char* text) {
  if (MainDialogLink* dialog = g_pMainDlg.load()) dialog->ShowMessageBox(std::string(ArgText(text)));
  return 1;
}

int AF_ZDEBUG(char* text) {
  // The text goes in as an argument, not as the format, so a percent sign in a script's text is
  // printed as it is.
  DebugTrace("%s", ArgCStr(text));
  return 1;
}

// The result is 1 even if a sound could not be played, so a script cannot branch on a missing
// file.
int AF_PlaySound(char* first, char* second, int32_t ms) {
  PlayWaveFromFolder(first);
  ScriptSleep(ms);
  PlayWaveFromFolder(second);
  return 1;
}

int AF_MACIncrease(char* field) { return StepMacField(field, +1); }

int AF_MACDecrease(char* field) { return StepMacField(field, -1); }

int AF_MACSetFocus(char* field) {
  int number = UserDataField(field);
  if (number == 0) {
    DebugTrace("AF_MACIncrease : invalid field (1~6)");
    return 0;
  }
  // Unlike StepMacField, a missing dialog is no failure here: only an invalid field number gives
  // 0.
  if (MainDialogLink* dialog = g_pMainDlg.load()) {
    dialog->SetUserDataText(number, "");
    dialog->SetFocusTarget(number);
  }
  return 1;
}

int AF_SetTextData(char* field, char* text) {
  int number = UserDataField(field);
  if (number == 0) {
    DebugTrace("AF_SetTextData : invalid field (1~6)");
    return 0;
  }
  if (MainDialogLink* dialog = g_pMainDlg.load()) dialog->SetUserDataText(number, std::string(ArgText(text)));
  return 1;
}

int AF_UXMessageText(int32_t type, char* text) {
  if (MainDialogLink* dialog = g_pMainDlg.load()) dialog->ShowBanner(type, std::string(ArgText(text)));
  return 1;
}

int AF_UXConsoleText(int32_t mode, char* text, int32_t clear, int32_t newlineBefore, int32_t newlineAfter) {
  // The temporary string provides a terminated text and lives until ConsolePrint returns.
  ConsolePrint(mode, std::string(ArgText(text)).c_str(), clear, newlineBefore, newlineAfter);
  return 1;
}

// Does nothing with either argument; the 1 makes a script's ifTRUE on this call run its statement.
int AF_UXConsoleSetSerialMode(int32_t, int32_t) { return 1; }
