// The narrow window interface of the engine. The main dialog implements it;
// worker threads only ever queue work to it, script functions also call it
// directly for the banner, the UserData fields, the focus target and the
// message box, which the dialog carries out on its user-interface thread.
#pragma once
#include <atomic>
#include <memory>
#include <string>

class CDemoRedirector;

// One console print, queued to the window, which owns and frees it.
struct ConsoleRecord {
  int mode = 1;           // 1, 2, 3: grey, red, dim grey; other: blue
  int clear = 0;          // 1: empty the console first
  int newlineBefore = 0;  // 1: a line break before the text
  int newlineAfter = 0;   // 1: a line break after the text
  int length = 0;         // bytes of text
  std::string text;
};

class MainDialogLink {
 public:
  virtual ~MainDialogLink() = default;

  // Queued console print (any thread).
  virtual void PostConsoleRecord(std::unique_ptr<ConsoleRecord> record) = 0;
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
