// The tool's window: pick a script by model, group and name, fill the fields
// the script engine substitutes, start and stop it, and watch the module's
// output in the console. Worker threads reach it only through the bridge.
#pragma once
#include <wx/dialog.h>
#include <wx/timer.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tool/core/app/app_globals.h"
#include "tool/core/app/main_dialog_link.h"
#include "tool/core/dialog/console_model.h"
#include "tool/core/dialog/field_history.h"
#include "tool/core/dialog/folder_lists.h"
#include "tool/core/functions/redirector.h"
#include "tool/gui/main_dialog_layout.h"
#include "tool/gui/ui_bridge.h"
#include "tool/gui/wizard_owner.h"

struct DialogOptions {
  std::string programName = "quorvex";
  std::string userSettingsFile;  // learned values: histories, placement
  std::string stateFile;         // test runs: where the state is written
  // What an "@StartWizard" X-button runs; none: such a button does nothing.
  std::function<void(WizardOwner*)> runWizard;
};

class QuorvexDialog : public wxDialog, public MainDialogLink, public WizardOwner {
 public:
  explicit QuorvexDialog(const DialogOptions& options);
  ~QuorvexDialog() override;

  // MainDialogLink: any thread.
  void PostSerialRxChar(int ch) override;
  void ShowBanner(int type, const std::string& text) override;
  std::string GetUserDataText(int field) override;
  void SetUserDataText(int field, const std::string& text) override;
  void SetFocusTarget(int field) override;
  void ShowMessageBox(const std::string& text) override;
  CDemoRedirector* Shell() override { return &shell_; }

  // User-interface thread.
  void StartScript();
  void SetScriptRunningUi(bool running);
  void ShowStartTitle();
  // True once the window may be destroyed: no script thread can reach it.
  bool SafeToDestroy() const { return safeToDestroy_; }
  // What Exit saves (the baud index, the histories, the placement) and
  // nothing more: for an end that cannot wait for threads and ports.
  void SaveSettings();

  // WizardOwner (user-interface thread unless noted).
  wxWindow* OwnerWindow() override { return this; }
  UiBridge* Bridge() override { return bridge_.get(); }
  const std::string& StateFile() const override { return options_.stateFile; }
  std::string ComText() const override;
  std::string BaudText() const override;
  void StartWizardResult(const std::string& com, const std::string& baud, const std::string& scriptPath,
                         const std::string& removeAfterRun) override;

 private:
  void BindEvents();
  // The start-up steps, once: not the toolkit's InitDialog, which showing the
  // dialog modally calls again.
  void RunStartUp();
  // The console sink: any thread, under the print lock.
  void PostConsoleRecord(std::unique_ptr<ConsoleRecord> record);
  void FillModelList();
  void FillGroupList();
  void FillScriptList();
  void FillFirmwareList();
  void ApplyFieldStatus(bool running);
  void ShowBannerNow(int type, const std::string& text);
  void RequestConsoleRender();
  void RenderConsole();
  void RunXButtonScript(const char* key);
  void OnBarCodeEnter();
  void RemoveWizardResult();
  void Shutdown();
  void RestorePlacement();
  void SavePlacement();
  void WriteState();
  std::string Ini(const char* section, const char* key) const;
  wxString ChoiceText(int id) const;
  HistoryCombo* UserDataField(int field) const;

  void OnStartScript(wxCommandEvent& event);
  void OnRefreshLists(wxCommandEvent& event);
  void OnSelchangeModel(wxCommandEvent& event);
  void OnSelchangeGroup(wxCommandEvent& event);
  void OnClearConsole(wxCommandEvent& event);
  void OnClearHistory(wxCommandEvent& event);
  void OnXScript(wxCommandEvent& event);
  void OnExit(wxCommandEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnPollTimer(wxTimerEvent& event);
  void OnShellTimer(wxTimerEvent& event);

  DialogOptions options_;
  std::unique_ptr<UiBridge> bridge_;
  IniSettingsStore userStore_;
  ConsoleModel console_;
  std::atomic<bool> renderPending_{false};
  std::atomic<long long> receivedBytes_{0};

  char m_szScriptPath[kMaxToolPath + 1] = {};
  CDemoRedirector shell_;
  bool m_bScriptUi = false;
  std::chrono::steady_clock::time_point m_tScriptStart;
  std::string lastElapsed_;
  std::atomic<int> m_nFocusTarget{0};
  std::thread scriptThread_;
  std::atomic<long long> lastRunMs_{-1};
  std::string g_szLastMac;  // the MAC label last accepted by the bar-code check
  int bannerType_ = 0;
  bool saved_ = false;
  bool closing_ = false;
  bool safeToDestroy_ = true;
  std::string lastState_;
  std::string wizardResult_;  // removed when the run that uses it is over

  wxTimer pollTimer_;   // 100 ms: elapsed time, end of a run
  wxTimer shellTimer_;  // once, 500 ms after start: shell output on

  MainDialogControls ui_;
  std::vector<ScriptFile> scriptFiles_;  // the Script list's entries, in its order
  std::array<wxTextAttr, 4> consoleFormats_;
};
