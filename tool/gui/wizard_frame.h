// The configuration wizard's frame: the page area, the preview of every
// command line and the Back/Next/Cancel/Apply/Finish buttons, over the
// navigation model of the core. RunWizard (wizard_launcher.h) runs it.
#pragma once
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <memory>
#include <string>

#include "tool/core/wizard/wizard_frame.h"
#include "tool/gui/wizard_owner.h"

class WizardDialog;

constexpr const char* kWizardCaption = "Ravio Wizard";

// What the steps hand on to each other.
struct WizardShared {
  std::string m_strCom, m_strBaud, m_strSsid, m_strWifiMode, m_strSecurity, m_strCommands;
};

enum WizardControlId {
  IDC_WIZARD_PLACEHOLDER = 1010,
  IDC_WIZARD_TITLE = 1012,
  IDC_WIZARD_PREVIEW = 1067,
  IDC_WIZARD_CANCEL = 1085,
  IDC_WIZARD_APPLY = 1088,
};

// A step with its window: a side picture, the bold title, a description, the
// step's own controls and the hint to go on. The window is built on first
// show: the frame makes the page's surroundings, then the step's
// OnCreatePage adds its controls and defaults to ContentSizer().
class WizardGuiPage : public WizardPage {
 public:
  WizardGuiPage(const char* title, const char* description) : title_(title), description_(description) {}
  wxPanel* Panel() const { return panel_; }
  bool CreateWindow(WizardDialog* frame, wxWindow* parent);
  // Lays out and skins the page once its controls are there.
  void FinishWindow();
  void DestroyWindow();

 protected:
  wxSizer* ContentSizer() const { return content_; }
  WizardDialog* Frame() const { return frame_; }
  WizardShared& Shared() const;
  // True while the frame is being taken down: no checks, no messages.
  bool Destroying() const;
  // Shows why a field is refused; true when the text may be used.
  bool FieldAllowed(const std::string& label, const std::string& text) const;

  wxPanel* panel_ = nullptr;

 private:
  const char* title_;
  const char* description_;
  WizardDialog* frame_ = nullptr;
  wxSizer* content_ = nullptr;
  bool finished_ = false;
};

class WizardDialog : public wxDialog {
 public:
  explicit WizardDialog(WizardOwner* owner);
  ~WizardDialog() override;

  WizardFrame& Model() { return model_; }
  WizardShared& Shared() { return shared_; }
  WizardOwner* Owner() const { return owner_; }
  // Worker threads check it before they touch a page (through the bridge).
  std::weak_ptr<int> AliveToken() const { return alive_; }
  // A worker runs: navigation off (Back too when asked); back on: the
  // model's states again.
  void EnableNavigation(bool enable, bool back);
  // A message box above the wizard, recorded for the window tests.
  void Message(const std::string& text);
  // Shows the first page.
  void ShowFirstPage();
  // Takes every page down (before the pages go away).
  void TearDown();
  void WriteState();

 private:
  // The model's hooks into these windows.
  WizardFrameView ViewHooks();
  bool CreatePageWindow(WizardPage* page);
  void ShowPageWindow(WizardPage* page);
  void HidePageWindow(WizardPage* page);
  void DestroyPageWindow(WizardPage* page);
  void EnableButton(WizardButton button, bool enable);
  void SetPreview(const std::string& text);

  void OnBack(wxCommandEvent&);
  void OnNext(wxCommandEvent&);
  void OnApply(wxCommandEvent&);
  void OnFinish(wxCommandEvent&);
  void OnCancel(wxCommandEvent&);
  void OnClose(wxCloseEvent&);
  void OnTimer(wxTimerEvent&);

  WizardOwner* owner_;
  WizardFrame model_{ViewHooks()};
  WizardShared shared_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(1);
  wxPanel* placeholder_ = nullptr;
  wxTextCtrl* preview_ = nullptr;
  wxTimer stateTimer_;
  std::string message_;
  std::string lastState_;
  bool ended_ = false;
};
