/*
 * Runs the tool's main window, from filling its lists to saving its settings. A start by button,
 * bar code or wizard puts a path into m_szScriptPath and goes through StartScript, which passes
 * the field texts on and launches a thread. OnPollTimer sees g_bScriptRunning fall to zero, joins
 * the thread and resets the window. Work from other threads reaches the controls through bridge_,
 * while console text collects in console_ until RenderConsole takes it. Shutdown cuts these paths
 * before it waits for the script.
 */
#include "tool/gui/main_dialog.h"

#include <unistd.h>
#include <wx/display.h>
#include <wx/iconbndl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "tool/core/app/console_print.h"
#include "tool/core/app/debug_trace.h"
#include "tool/core/app/ini_file.h"
#include "tool/core/app/line_text.h"
#include "tool/core/dialog/dialog_controls.h"
#include "tool/core/dialog/folder_lists.h"
#include "tool/core/dialog/mac_check.h"
#include "tool/core/dialog/tool_home.h"
#include "tool/core/dialog/window_placement.h"
#include "tool/core/script/script_engine.h"
#include "tool/core/serial/serial_port_table.h"
#include "tool/core/wizard/wizard_commands.h"
#include "tool/gui/console_view.h"
#include "tool/gui/skin.h"
#include "tool/gui/state_file.h"

namespace {

constexpr int kPollTimerMs = 100;
constexpr int kShellTimerMs = 500;
// The longest time Shutdown holds the UI thread for a script that does not stop.
constexpr int kStopWaitMs = 5000;

// Indexed by a run's colour number minus one, so colour 2 is red.
const Rgb kConsoleColours[4] = {{50, 50, 50}, {255, 0, 0}, {100, 100, 100}, {0, 0, 255}};

wxColour ToColour(Rgb c) {
  return wxColour(static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g), static_cast<unsigned char>(c.b));
}

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  // statm counts in pages: at 4096 bytes a page the factor is 4, and 2500 resident pages are 10000
  // KB. An unreadable file gives 0.
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

QuorvexDialog::QuorvexDialog(const DialogOptions& options)
    : wxDialog(nullptr, wxID_ANY, ToWx(options.programName), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX),
      options_(options),
      bridge_(std::make_unique<UiBridge>(this)),
      userStore_(options.userSettingsFile),
      pollTimer_(this, 200),
      shellTimer_(this, 201) {
  // The controls have to exist before RunStartUp fills them.
  ui_ = BuildControls(this);
  BindEvents();
  RunStartUp();
  ApplyHomeSkin(this);
}

QuorvexDialog::~QuorvexDialog() {
  // Returns at once when OnClose has already done the work.
  Shutdown();
  // Destroying a std::thread that is still joinable ends the program.
  if (scriptThread_.joinable()) scriptThread_.detach();
}

void QuorvexDialog::BindEvents() {
  Bind(wxEVT_BUTTON, &QuorvexDialog::OnStartScript, this, IDC_START);
  Bind(wxEVT_BUTTON, &QuorvexDialog::OnRefreshLists, this, IDC_REFRESH);
  Bind(wxEVT_CHOICE, &QuorvexDialog::OnSelchangeModel, this, IDC_MODEL);
  Bind(wxEVT_CHOICE, &QuorvexDialog::OnSelchangeGroup, this, IDC_GROUP);
  Bind(wxEVT_BUTTON, &QuorvexDialog::OnClearConsole, this, IDC_CLEAR_CONSOLE);
  Bind(wxEVT_BUTTON, &QuorvexDialog::OnClearHistory, this, IDC_CLEAR_HISTORY);
  Bind(wxEVT_BUTTON, &QuorvexDialog::OnExit, this, IDC_EXIT);
  for (int id : kXButtons) Bind(wxEVT_BUTTON, &QuorvexDialog::OnXScript, this, id);
  Bind(wxEVT_CHAR_HOOK, &QuorvexDialog::OnCharHook, this);
  Bind(wxEVT_CLOSE_WINDOW, &QuorvexDialog::OnClose, this);
  // The ids 200 and 201 are those given to the timers in the constructor; they keep each timer's
  // events with its own handler.
  Bind(wxEVT_TIMER, &QuorvexDialog::OnPollTimer, this, 200);
  Bind(wxEVT_TIMER, &QuorvexDialog::OnShellTimer, this, 201);
}

std::string QuorvexDialog::Ini(const char* section, const char* key) const {
  return IniReadString(section, key, "", g_szIniFile);
}

void QuorvexDialog::RunStartUp() {
  wxIconBundle icons;
  for (int size : {16, 32, 48}) {
    wxIcon icon;
    icon.CopyFromBitmap(MakeToolIcon(size));
    icons.AddIcon(icon);
  }
  SetIcons(icons);
  ui_.autoScroll->SetValue(true);
  ui_.clearOnStart->SetValue(true);
  RestorePlacement();
  ui_.consoleView->SetBackgroundColour(wxColour(200, 200, 200));
  AppGlobalInit();

  FillModelList();
  FillFirmwareList();
  LoadHexByteViewSetting();
  int baud = IniReadInt("XData", "Baud", 0, g_szIniFile);
  // The setting holds an index into kBaudRates, not a rate. SaveSettings writes the selection back
  // the same way, and a value outside the table, such as the -1 of no selection, selects nothing.
  ui_.baud->SetSelection(baud >= 0 && baud < static_cast<int>(kBaudRates.size()) ? baud : wxNOT_FOUND);
  for (size_t i = 0; i < 6; ++i) {
    ui_.xButtons[i]->SetLabel(ToWx(Ini("XButton", ("XButtonText" + std::to_string(i + 1)).c_str())));
    ui_.userDataLabels[i]->SetLabel(ToWx(Ini("XButton", ("UserData" + std::to_string(i + 1) + "Text").c_str())));
  }

  // The console's fonts: fixed width in the four colours of the modes.
  wxFont fixed(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE));
  for (size_t i = 0; i < consoleFormats_.size(); ++i) {
    consoleFormats_[i] = wxTextAttr(ToColour(kConsoleColours[i]), wxNullColour, fixed);
  }

  const std::string prefix = Ini("ComboHistory", "Name");
  for (size_t i = 0; i < kHistoryFields.size(); ++i) {
    ui_.histories[i]->LoadHistory(userStore_, kHistoryFields[i].section, prefix);
  }

  pollTimer_.Start(kPollTimerMs);
  if (shell_.Open(kShellCommandLine)) {
    // Quoted, so that a home folder with blanks or shell characters is only
    // ever a folder name.
    shell_.Printf("cd %s\n", ShellQuote(g_szExeFolder).c_str());
  }
  shellTimer_.StartOnce(kShellTimerMs);

  ui_.banner->SetFonts("Arial", 35);
  // Eight cells hold a time such as 00:00:00.
  ui_.elapsed->SetGlyphs(MakeDigitGlyphStrip(), 8);

  const std::pair<int, const char*> initialTexts[] = {{IDC_SSID, "SSID"},
                                                      {IDC_COM, "COM"},
                                                      {IDC_KEY, "KEY"},
                                                      {IDC_USERDATA1, "UserData1Value"},
                                                      {IDC_USERDATA2, "UserData2Value"},
                                                      {IDC_USERDATA3, "UserData3Value"},
                                                      {IDC_USERDATA4, "UserData4Value"},
                                                      {IDC_USERDATA5, "UserData5Value"},
                                                      {IDC_USERDATA6, "UserData6Value"}};
  // Runs after LoadHistory, so a value from the ini file replaces the text restored from the
  // history; an empty one leaves that text alone.
  for (const auto& [id, key] : initialTexts) {
    std::string value = Ini("XData", key);
    if (!value.empty()) static_cast<HistoryCombo*>(FindWindow(id))->SetText(value);
  }
  ApplyFieldStatus(false);

  // Published late, when the controls are filled, because other threads may call in from here on.
  // The sink has to be in place before ShowStartTitle, which clears the console by a print.
  g_pMainDlg.store(this);
  SetConsoleSink([this](std::unique_ptr<ConsoleRecord> record) { PostConsoleRecord(std::move(record)); });
  ShowStartTitle();
  Layout();
  Refresh();
  WriteState();
}

// Each list selects its first entry and then fills the one below it: model, group, script. The
// calls are explicit because a selection set from code sends no event.
void QuorvexDialog::FillModelList() {
  ui_.model->Clear();
  for (const std::string& name : ListSubfolders(std::string(g_szExeFolder) + "/Script", true))
    ui_.model->Append(ToWx(name));
  if (ui_.model->GetCount() > 0) ui_.model->SetSelection(0);
  FillGroupList();
}

void QuorvexDialog::FillGroupList() {
  ui_.group->Clear();
  std::string model = FromWx(ui_.model->GetStringSelection());
  if (!model.empty()) {
    for (const std::string& name : ListSubfolders(std::string(g_szExeFolder) + "/Script/" + model, true)) {
      ui_.group->Append(ToWx(name));
    }
  }
  if (ui_.group->GetCount() > 0) ui_.group->SetSelection(0);
  FillScriptList();
}

void QuorvexDialog::FillScriptList() {
  ui_.script->Clear();
  // Emptied together with the list, so that without a model or group no old file can be started.
  scriptFiles_.clear();
  std::string model = FromWx(ui_.model->GetStringSelection());
  std::string group = FromWx(ui_.group->GetStringSelection());
  if (!model.empty() && !group.empty()) {
    scriptFiles_ = ListScripts(std::string(g_szExeFolder) + "/Script/" + model + "/" + group);
    // The list and scriptFiles_ share one order; OnStartScript uses the list's index to find the
    // file.
    for (const ScriptFile& script : scriptFiles_) ui_.script->Append(ToWx(script.shown));
  }
  if (ui_.script->GetCount() > 0) ui_.script->SetSelection(0);
}

void QuorvexDialog::FillFirmwareList() {
  ui_.firmware->Clear();
  for (const std::string& name : ListSubfolders(std::string(g_szExeFolder) + "/AppFWFile", false)) {
    ui_.firmware->Append(ToWx(name));
  }
  if (ui_.firmware->GetCount() > 0) ui_.firmware->SetSelection(0);
}

void QuorvexDialog::ApplyFieldStatus(bool running) {
  const std::string status = Ini("General", "FieldStatus");
  auto apply = [&](int id) {
    // The decision rests with ControlEnabled, from the id, the running state and the FieldStatus
    // setting. Ids without a control are skipped.
    if (wxWindow* control = FindWindow(id)) control->Enable(ControlEnabled(id, running, status));
  };
  for (int id : kRunLockedControls) apply(id);
  for (int id : kFieldStatusControls) apply(id);
}

void QuorvexDialog::OnRefreshLists(wxCommandEvent&) {
  FillModelList();
  FillFirmwareList();
}

void QuorvexDialog::OnSelchangeModel(wxCommandEvent&) { FillGroupList(); }

void QuorvexDialog::OnSelchangeGroup(wxCommandEvent&) { FillScriptList(); }

void QuorvexDialog::OnStartScript(wxCommandEvent&) {
  // The label tells the button's two roles apart, so it must match the texts set in
  // SetScriptRunningUi. Stopping merely raises the flag; OnPollTimer resets the window once the
  // script has ended.
  if (ui_.start->GetLabel() != "Start Script") {
    g_bStopScript.store(1);
    return;
  }
  // What the list shows, Start runs: the selected entry's own file.
  const int selected = ui_.script->GetSelection();
  if (selected < 0 || static_cast<size_t>(selected) >= scriptFiles_.size()) return;
  const std::string& scriptFile = scriptFiles_[static_cast<size_t>(selected)].file;
  std::string path;
  if (!BuildScriptPath(FromWx(ui_.model->GetStringSelection()), FromWx(ui_.group->GetStringSelection()), scriptFile,
                       &path)) {
    wxMessageBox("The script path is too long for the tool: " + ToWx(scriptFile), GetTitle(), wxOK | wxICON_ERROR,
                 this);
    return;
  }
  std::snprintf(m_szScriptPath, sizeof m_szScriptPath, "%s", path.c_str());
  StartScript();
}

// m_bScriptUi stays set until OnPollTimer has dealt with the end of a run, so no new run slips in
// between the script's end and its join. The joinable test matters on its own: assigning to a
// joinable std::thread ends the program.
void QuorvexDialog::StartScript() {
  // One run at a time: the substitution texts belong to the running script.
  if (m_bScriptUi || g_bScriptRunning.load() != 0 || scriptThread_.joinable()) {
    DebugTrace("StartScript : a script is running, %s not started", m_szScriptPath);
    return;
  }
  const std::pair<SubstitutionIndex, int> fields[] = {{kSubstCom, IDC_COM},
                                                      {kSubstKey, IDC_KEY},
                                                      {kSubstSsid, IDC_SSID},
                                                      {kSubstUserData1, IDC_USERDATA1},
                                                      {kSubstUserData2, IDC_USERDATA2},
                                                      {kSubstUserData3, IDC_USERDATA3},
                                                      {kSubstUserData4, IDC_USERDATA4},
                                                      {kSubstUserData5, IDC_USERDATA5},
                                                      {kSubstUserData6, IDC_USERDATA6}};
  for (const auto& [index, id] : fields) {
    // The cast relies on every id in the table belonging to a HistoryCombo.
    SetSubstitutionText(index, static_cast<HistoryCombo*>(FindWindow(id))->Text().substr(0, kMaxScriptText).c_str());
  }
  SetSubstitutionText(kSubstBaud, FromWx(ui_.baud->GetStringSelection()).c_str());
  SetSubstitutionText(kSubstFw, FromWx(ui_.firmware->GetValue()).substr(0, kMaxScriptText).c_str());

  // Before the thread starts, so that the clearing cannot wipe the script's first prints.
  if (ui_.clearOnStart->GetValue()) ShowStartTitle();
  // Raises g_bScriptRunning before the thread exists, so the script's end cannot come ahead of its
  // start mark.
  SetScriptRunningUi(true);
  try {
    scriptThread_ = std::thread([this] {
      auto begin = std::chrono::steady_clock::now();
      ScriptThreadProc(m_szScriptPath);
      // Stored before the thread function returns, so after the join in OnPollTimer the state file
      // gets this run's time.
      lastRunMs_.store(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count());
    });
  } catch (const std::system_error& error) {
    DebugTrace("StartScript : unable to start the script thread : %s", error.what());
    // No thread exists to end the run, so the flag and the window are put back by hand.
    g_bScriptRunning.store(0);
    SetScriptRunningUi(false);
  }
}

void QuorvexDialog::SetScriptRunningUi(bool running) {
  ApplyFieldStatus(running);
  // A control that has just been disabled loses the keyboard; the keys (Esc,
  // Stop by the space bar) go to the Start/Stop button, or to the console.
  wxWindow* focus = wxWindow::FindFocus();
  if (focus == nullptr || !focus->IsEnabled()) {
    if (ui_.start->IsEnabled()) {
      ui_.start->SetFocus();
    } else {
      ui_.consoleView->SetFocus();
    }
  }
  if (running) {
    // The field texts enter their histories when a run starts, not while they are being typed.
    for (HistoryCombo* field : ui_.histories) field->StoreValue();
    m_tScriptStart = std::chrono::steady_clock::now();
    m_bScriptUi = true;
    // A stop request left from an earlier run must not end this one.
    g_bStopScript.store(0);
    g_bScriptRunning.store(1);
    lastElapsed_ = "00:00:00";
    ui_.elapsed->SetText(lastElapsed_);
    ui_.start->SetLabel("Stop Script");
    // Forgets the last run's choice. A field the script names through SetFocusTarget gets the
    // keyboard when the run ends, in the branch below.
    m_nFocusTarget.store(0);
  } else {
    m_bScriptUi = false;
    ui_.start->SetLabel("Start Script");
    if (int target = m_nFocusTarget.load(); target > 0) {
      if (wxWindow* control = FindWindow(target)) control->SetFocus();
    }
  }
  WriteState();
}

void QuorvexDialog::OnPollTimer(wxTimerEvent&) {
  if (m_bScriptUi) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_tScriptStart);
    std::string text = FormatElapsed(seconds.count());
    // The timer fires about ten times a second but the text changes with whole seconds; the test
    // saves needless repaints.
    if (text != lastElapsed_) {
      lastElapsed_ = text;
      ui_.elapsed->SetText(text);
    }
    if (g_bScriptRunning.load() == 0) {
      // The flag can fall while the thread still has its last lines to run, so the join waits for
      // them.
      if (scriptThread_.joinable()) scriptThread_.join();
      // The script's last prints may still wait in the queue: the window
      // shows them before it says the script is over.
      RenderConsole();
      // The script has ended, so its temporary file is no longer needed.
      RemoveWizardResult();
      SetScriptRunningUi(false);
    }
  }
  WriteState();
}

// Comes once, 500 ms after RunStartUp has sent the shell its cd line.
void QuorvexDialog::OnShellTimer(wxTimerEvent&) { shell_.SetOutputEnabled(true); }

void QuorvexDialog::ShowBanner(int type, const std::string& text) {
  if (bridge_->OnUiThread()) {
    ShowBannerNow(type, text);
  } else {
    // The text is captured by value because the call runs after this method has returned.
    bridge_->Post([this, type, text] { ShowBannerNow(type, text); });
  }
}

void QuorvexDialog::ShowBannerNow(int type, const std::string& text) {
  BannerColours colours = BannerColoursFor(type);
  ui_.banner->SetColours(colours.background, colours.text);
  ui_.banner->SetShadow(true);
  ui_.banner->SetText(text, kBannerFadeSteps);
  bannerType_ = type;
}

void QuorvexDialog::ShowStartTitle() {
  ShowBannerNow(1, Ini("General", "StartTitle"));
  ConsolePrint(1, "", 1, 0, 0);
  lastElapsed_ = "00:00:00";
  ui_.elapsed->SetText(lastElapsed_);
}

void QuorvexDialog::PostConsoleRecord(std::unique_ptr<ConsoleRecord> record) {
  // Done on the calling thread; just the drawing is left to the UI thread. The text is stored
  // before the render is requested, so that render finds it.
  console_.Append(*record);
  RequestConsoleRender();
}

void QuorvexDialog::PostSerialRxChar(int ch) {
  // Relaxed order is enough, as the counter is a reported number and guards no other data.
  receivedBytes_.fetch_add(1, std::memory_order_relaxed);
  console_.AppendReceived(static_cast<char>(ch));
  RequestConsoleRender();
}

void QuorvexDialog::RequestConsoleRender() {
  // One render waits in the queue at a time; it takes everything that
  // arrived up to the moment it runs.
  if (renderPending_.exchange(true)) return;
  bridge_->Post([this] {
    // Cleared before RenderConsole takes the text, so anything that arrives during the render
    // posts a new one. Cleared afterwards, late text could find the flag set and stay undrawn
    // until something else asked for a render.
    renderPending_.store(false);
    RenderConsole();
  });
}

void QuorvexDialog::RenderConsole() {
  ConsoleChange change = console_.TakeChange();
  if (change.Empty()) return;
  // The order matters: clear, cut the oldest characters from the front, then append.
  if (change.cleared) ui_.consoleView->Clear();
  if (change.dropped > 0) ui_.consoleView->Remove(0, static_cast<long>(change.dropped));
  // The toolkit's append moves the caret to the end, which scrolls the
  // console there. Without Auto Scroll the text goes in behind the caret
  // instead, and the view stays where the operator left it.
  const bool follow = ui_.autoScroll->GetValue();
  for (const ConsoleRun& run : change.appended) {
    // Run colours start at 1; a 0 would wrap round to a huge index.
    const size_t mode = static_cast<size_t>(run.colour - 1);
    // Makes one character of each byte, so positions in the control keep step with byte counts in
    // the text.
    const wxString text = wxString::From8BitData(run.text.data(), run.text.size());
    if (follow) {
      ui_.consoleView->SetDefaultStyle(consoleFormats_[mode]);
      ui_.consoleView->AppendText(text);
    } else {
      AppendInPlace(ui_.consoleView, text, consoleFormats_[mode]);
    }
  }
  if (follow) ui_.consoleView->ShowPosition(ui_.consoleView->GetLastPosition());
}

void QuorvexDialog::OnClearConsole(wxCommandEvent&) { ConsolePrint(1, "", 1, 0, 0); }

HistoryCombo* QuorvexDialog::UserDataField(int field) const {
  if (field < 1 || field > 6) return nullptr;
  // The first three histories belong to other fields, so user data fields 1 to 6 are entries 3 to
  // 8.
  return ui_.histories[static_cast<size_t>(3 + field - 1)];
}

std::string QuorvexDialog::GetUserDataText(int field) {
  std::string text;
  // The lambda writes to a local by reference, which needs Call to finish with it before it
  // returns. Without such a field the text stays empty.
  bridge_->Call([&] {
    if (HistoryCombo* combo = UserDataField(field)) text = combo->Text();
  });
  return text;
}

void QuorvexDialog::SetUserDataText(int field, const std::string& text) {
  bridge_->Call([&] {
    if (HistoryCombo* combo = UserDataField(field)) combo->SetText(text);
  });
}

void QuorvexDialog::SetFocusTarget(int field) {
  // An atomic store and no control access, so it needs no trip through bridge_. Numbers outside 1
  // to 6 keep the earlier target.
  if (field >= 1 && field <= 6) m_nFocusTarget.store(kUserDataFields[static_cast<size_t>(field - 1)]);
}

void QuorvexDialog::ShowMessageBox(const std::string& text) {
  bridge_->Call([&] { wxMessageBox(ToWx(text), GetTitle(), wxOK, this); });
}

void QuorvexDialog::OnClearHistory(wxCommandEvent&) {
  for (HistoryCombo* field : ui_.histories) field->ClearHistory(userStore_);
}

void QuorvexDialog::OnXScript(wxCommandEvent& event) {
  for (size_t i = 0; i < kXButtons.size(); ++i) {
    // Button index 0 runs the setting XButtonScript1, index 5 XButtonScript6.
    if (kXButtons[i] == event.GetId()) RunXButtonScript(("XButtonScript" + std::to_string(i + 1)).c_str());
  }
}

void QuorvexDialog::RunXButtonScript(const char* key) {
  // Checked here as well as in StartScript, because the running script was given m_szScriptPath
  // and the lines below write to it.
  if (m_bScriptUi || g_bScriptRunning.load() != 0) {
    DebugTrace("RunXButtonScript : a script is running, %s not started", key);
    return;
  }
  std::string value = Ini("XButton", key);
  // This value is a command, not a path. Without a runWizard callback it does nothing.
  if (value == "@StartWizard") {
    if (options_.runWizard) options_.runWizard(this);
    return;
  }
  std::string path;
  if (!BuildXButtonPath(FromWx(ui_.model->GetStringSelection()), value, &path)) {
    wxMessageBox("The script path is too long for the tool: " + ToWx(value), GetTitle(), wxOK | wxICON_ERROR, this);
    return;
  }
  std::snprintf(m_szScriptPath, sizeof m_szScriptPath, "%s", path.c_str());
  StartScript();
}

std::string QuorvexDialog::ComText() const { return ui_.histories[0]->Text(); }

std::string QuorvexDialog::BaudText() const { return FromWx(ui_.baud->GetStringSelection()); }

void QuorvexDialog::StartWizardResult(const std::string& com, const std::string& baud, const std::string& scriptPath,
                                      const std::string& removeAfterRun) {
  // Port and rate go into the controls because StartScript reads them from there. A rate that is
  // not found keeps the present selection.
  ui_.histories[0]->SetText(com);
  int rate = FindEntryStartingWith(std::vector<std::string>(kBaudRates.begin(), kBaudRates.end()), baud);
  if (rate >= 0) ui_.baud->SetSelection(rate);
  // Comes before the new name is stored; otherwise the name of an earlier file would be lost and
  // the file left behind.
  RemoveWizardResult();
  wizardResult_ = removeAfterRun;
  std::snprintf(m_szScriptPath, sizeof m_szScriptPath, "%s", scriptPath.c_str());
  StartScript();
  // StartScript returns no result. If m_bScriptUi is off, no run began and OnPollTimer will not
  // come round to remove the file.
  if (!m_bScriptUi) RemoveWizardResult();
  WriteState();
}

void QuorvexDialog::RemoveWizardResult() {
  if (wizardResult_.empty()) return;
  std::remove(wizardResult_.c_str());
  wizardResult_.clear();
}

void QuorvexDialog::OnBarCodeEnter() {
  wxWindow* focus = wxWindow::FindFocus();
  wxComboBox* field = nullptr;
  // The keyboard may be in an inner window of the combo box, so the search climbs through the
  // parents and stops at the dialog.
  for (wxWindow* w = focus; w != nullptr && field == nullptr && w != this; w = w->GetParent()) {
    field = dynamic_cast<wxComboBox*>(w);
  }
  if (field == nullptr) return;
  const std::string label = FromWx(field->GetValue());
  const bool macField = field == UserDataField(5);
  // Twelve characters elsewhere (an SSID, say) are no label unless they are
  // hexadecimal; in the MAC field every one is checked.
  if (label.size() != 12 || (!macField && !IsBarCodeLabel(label))) return;
  if (m_bScriptUi || g_bScriptRunning.load() != 0) {
    DebugTrace("PreTranslateMessage : a script is running, label %s ignored", label.c_str());
    return;
  }
  MacCheckResult check;
  if (IsBarCodeLabel(label)) {
    // The colon form must be in the field before the check, which reads fields 5 and 6 back. A
    // label scanned into another field is rewritten there, and the check still uses those two.
    field->ChangeValue(ToWx(MacToColonForm(label)));
    check = CheckMacSequence(g_szLastMac, UserDataField(5)->Text(), UserDataField(6)->Text());
  } else {
    // Reached from the MAC field alone: twelve characters that are no label have left the method
    // above if they came from another field.
    check = CheckScannedLabel(g_szLastMac, label, UserDataField(6)->Text());
  }
  if (check.error != 0) {
    ShowBannerNow(2, check.banner);
    // Empties the MAC field for another scan; g_szLastMac keeps its value.
    UserDataField(5)->SetText("");
    DebugTrace("%s", check.trace.c_str());
    WriteState();
    return;
  }
  // Moves on as soon as the check passes, whatever becomes of the script started next.
  g_szLastMac = check.lastMac;
  RunXButtonScript("XButtonScriptBarCode");
}

void QuorvexDialog::OnCharHook(wxKeyEvent& event) {
  switch (event.GetKeyCode()) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
      // Enter never presses a button or closes the window: it is the
      // bar-code scanner's end of label.
      OnBarCodeEnter();
      return;
    case WXK_ESCAPE: Close(); return;
    // Skip passes the other keys on to the control; without it nothing could be typed.
    default: event.Skip();
  }
}

void QuorvexDialog::OnExit(wxCommandEvent&) { Close(); }

void QuorvexDialog::OnClose(wxCloseEvent&) {
  // Must come before Hide, since WriteState writes nothing for a hidden window and the final state
  // would be lost.
  Shutdown();
  if (IsModal()) {
    EndModal(wxID_CANCEL);
  } else {
    Hide();
  }
}

void QuorvexDialog::Shutdown() {
  // Both OnClose and the destructor come here; the work is done the first time.
  if (closing_) return;
  closing_ = true;
  pollTimer_.Stop();
  shellTimer_.Stop();
  // Nothing reaches the window from here on: new prints find no dialog,
  // queued calls are dropped and a script waiting on a field is released.
  SetConsoleSink(nullptr);
  g_pMainDlg.store(nullptr);
  bridge_->Close();
  g_bStopScript.store(1);
  // Holds the UI thread, so bridge_ has to be closed first: a script waiting for a call on this
  // thread could not end otherwise.
  for (int waited = 0; g_bScriptRunning.load() != 0 && waited < kStopWaitMs; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (scriptThread_.joinable()) {
    if (g_bScriptRunning.load() == 0) {
      scriptThread_.join();
    } else {
      DebugTrace("OnDestroy : the script thread did not stop");
      scriptThread_.detach();
      // The detached thread still uses this object through its captured this, so the flag records
      // that the dialog must outlive it.
      safeToDestroy_ = false;
    }
  }
  // A script that is still running may need its file, so it is left in place then.
  if (g_bScriptRunning.load() == 0) RemoveWizardResult();
  CloseAllPortSlots();
  shell_.Close();
  SaveSettings();
  // Set ahead of WriteState so that the last state written says the settings are saved.
  saved_ = true;
  WriteState();
}

void QuorvexDialog::SaveSettings() {
  // Quorvex.ini may hold a Wi-Fi passphrase ([XData] KEY): a new one is private.
  EnsurePrivateFile(g_szIniFile);
  IniWriteString("XData", "BAUD", std::to_string(ui_.baud->GetSelection()).c_str(), g_szIniFile);
  for (HistoryCombo* field : ui_.histories) field->SaveHistory(userStore_);
  SavePlacement();
}

void QuorvexDialog::RestorePlacement() {
  std::string placement = userStore_.Read("CQuorvexDlg", "WindowPlacement");
  int x = 0, y = 0, w = 0, h = 0, maximized = 0;
  char extra = 0;
  // The extra %c finds trailing text: "10 20 800 600 0" gives 5 and is used, "10 20 800 600 0 x"
  // gives 6 and is refused, as is an empty or short setting.
  if (std::sscanf(placement.c_str(), "%d %d %d %d %d %c", &x, &y, &w, &h, &maximized, &extra) != 5) return;
  // Refuses a size too small to use or absurdly large; the default placement then stays.
  if (w < 200 || h < 200 || w > 10000 || h > 10000) return;
  // Saved on other displays, the window could be out of sight and reach.
  std::vector<ScreenRect> displays;
  for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) {
    const wxRect area = wxDisplay(i).GetClientArea();
    displays.push_back({area.x, area.y, area.width, area.height});
  }
  const ScreenRect placed = PlaceOnDisplays({x, y, w, h}, displays);
  SetSize(placed.x, placed.y, placed.w, placed.h);
  if (maximized == 1) Maximize(true);
}

void QuorvexDialog::SavePlacement() {
  wxRect rect = GetRect();
  char text[80];
  // The five numbers stand in the order in which RestorePlacement scans them.
  std::snprintf(text, sizeof text, "%d %d %d %d %d", rect.x, rect.y, rect.width, rect.height, IsMaximized() ? 1 : 0);
  userStore_.Write("CQuorvexDlg", "WindowPlacement", text);
}

// Describes the window as text, one item a line, with free texts escaped so that a line break in
// them cannot start a new item. It runs on each poll tick and after changes such as a start or
// stop, and does nothing when no state file is set.
void QuorvexDialog::WriteState() {
  if (options_.stateFile.empty() || !IsShown()) return;
  std::ostringstream out;
  out << "running " << (m_bScriptUi ? 1 : 0) << "\n";
  out << "caption " << FromWx(ui_.start->GetLabel()) << "\n";
  out << "elapsed " << ui_.elapsed->Text() << "\n";
  out << "banner_type " << bannerType_ << "\n";
  out << "banner " << EscapeLineText(ui_.banner->Text()) << "\n";
  // The keyboard may be inside a compound control; the climb ends at the dialog's direct child,
  // whose id matches a control line below. 0 means no focus window was found.
  wxWindow* focus = wxWindow::FindFocus();
  while (focus != nullptr && focus->GetParent() != this && focus != this) focus = focus->GetParent();
  out << "focus " << (focus != nullptr ? focus->GetId() : 0) << "\n";
  out << "last_run_ms " << lastRunMs_.load() << "\n";
  out << "received " << receivedBytes_.load() << "\n";
  out << "rss_kb " << ResidentKb() << "\n";
  out << "saved " << (saved_ ? 1 : 0) << "\n";
  wxRect window = GetScreenRect();
  out << "window " << window.x << " " << window.y << " " << window.width << " " << window.height << "\n";
  for (wxWindow* child : GetChildren()) {
    const int id = child->GetId();
    // Controls made without an id of their own have a negative one from the toolkit and are left
    // out.
    if (id <= 0) continue;
    wxRect rect = child->GetScreenRect();
    out << "control " << id << " " << (child->IsEnabled() ? 1 : 0) << " " << rect.x << " " << rect.y << " "
        << rect.width << " " << rect.height << "\n";
    std::string text;
    if (auto* combo = dynamic_cast<wxComboBox*>(child)) {
      text = FromWx(combo->GetValue());
    } else if (auto* choice = dynamic_cast<wxChoice*>(child)) {
      text = FromWx(choice->GetStringSelection());
    } else if (id != IDC_CONSOLE && id != IDC_BANNER && id != IDC_ELAPSED) {
      text = FromWx(child->GetLabel());
    }
    // Stays empty for the console, banner and elapsed display, which have lines of their own.
    out << "text " << id << " " << EscapeLineText(text) << "\n";
  }
  // The runs come from the stored console text, while the console line below reads the control
  // itself, so the two can be compared.
  for (const ConsoleRun& run : console_.Runs()) out << "run " << run.colour << " " << EscapeLineText(run.text) << "\n";
  out << "console_scroll " << ui_.consoleView->GetScrollPos(wxVERTICAL) << " "
      << ui_.consoleView->GetScrollRange(wxVERTICAL) << " " << ui_.consoleView->GetScrollThumb(wxVERTICAL) << "\n";
  // To8BitData undoes the byte-per-character conversion of RenderConsole.
  out << "console " << EscapeLineText(std::string(ui_.consoleView->GetValue().To8BitData())) << "\n";
  std::string state = out.str();
  // Most ticks may change nothing; the comparison keeps the file from being replaced with equal
  // content.
  if (state == lastState_) return;
  lastState_ = state;
  ReplaceStateFile(options_.stateFile, state);
}
