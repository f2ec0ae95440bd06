// The narrow window interface of the engine. The main dialog implements it;
// serial readers only ever queue work to it, script functions also call it
// directly for the banner, the UserData fields, the focus target and the
// message box, which the dialog carries out on its user-interface thread.
// Console prints take their own way (console_print.h).
#pragma once
#include <atomic>
#include <string>

class CDemoRedirector;

class MainDialogLink {
 public:
  virtual ~MainDialogLink() = default;

  // One received serial character, sign-extended as a char (serial readers).
  virtual void PostSerialRxChar(int ch) = 0;

  // Script-thread calls, carried out by the user-interface thread.
  virtual void ShowBanner(int type, const std::string& text) = 0;  // 1 normal, 2 error
  virtual std::string GetUserDataText(int field) = 0;              // field 1-6
  virtual void SetUserDataText(int field, const std::string& text) = 0;
  virtual void SetFocusTarget(int field) = 0;
  virtual void ShowMessageBox(const std::string& text) = 0;  // returns once closed

  // Plays a WAV file to its end; false when it could not be played.
  virtual bool PlaySoundFile(const std::string& path);
  // The hidden command shell, or null while there is none.
  virtual CDemoRedirector* Shell() { return nullptr; }
};

// The main dialog, null until it is ready (and in headless runs).
extern std::atomic<MainDialogLink*> g_pMainDlg;
