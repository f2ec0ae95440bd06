/*
 * Builds the controls of the wizard's eight steps and turns what is entered into the module's
 * command lines. Steps 1 and 2 run installation scripts on a worker thread; the worker prepares a
 * closure, and the bridge runs it on the user-interface thread, where alone the controls are
 * touched. Shared() carries COM, baud and the chosen network from one step to later ones. Steps 3
 * to 7 leave their lines in m_strCommand when they are left, and step 8 writes the command text of
 * the frame's model to a script. OnCreatePage has to come first, since the other methods use the
 * controls it makes.
 */
#include "tool/gui/wizard_pages.h"

#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <cstring>
#include <functional>

#include "tool/core/app/app_globals.h"
#include "tool/core/app/ini_file.h"
#include "tool/core/dialog/dialog_controls.h"
#include "tool/core/functions/serial_functions.h"
#include "tool/core/script/script_engine.h"
#include "tool/core/wizard/wizard_result_script.h"
#include "tool/gui/history_combo.h"
#include "tool/gui/ui_bridge.h"

namespace {

constexpr const char* kFindScript = "Wizard\\WizardFindModel.qtx";
constexpr const char* kScanScript = "Wizard\\WizardAPScan.qtx";
// Identifiers of the controls. kBaudList is used in step 1 and again in step 5, so the id alone
// does not tell the two lists apart.
constexpr int kComField = 1087, kBaudList = 1048, kFindButton = 1096, kFindResult = 1116;
constexpr int kApList = 1114, kScanButton = 1097, kScanTime = 1115;
constexpr int kSsid = 1113, kWifiMode = 1095, kAuth = 1105, kPassphrase = 1084, kEap = 1112, kOuter = 1093,
              kInner = 1094, kUser = 1086, kPassword = 1090;
constexpr int kWepKeys[4] = {1106, 1107, 1108, 1110};
constexpr int kDhcp = 1068, kStatic = 1070, kAddress = 1072, kMask = 1073, kGateway = 1074;
constexpr int kKeepSerial = 1103, kChangeSerial = 1104;
constexpr int kTcp = 1075, kUdp = 1076, kServer = 1077, kClient = 1078, kDestIp = 1080, kDestPort = 1082,
              kLocalPort = 1083;
constexpr int kDisableMessages = 1098, kAutoConnect = 1100, kSaveConfig = 1102;
constexpr int kSaveScript = 1117;

// The rates as strings, in the same order in which BaudChoice appends them, so that an index found
// here can be used as the selection of that list.
std::vector<std::string> BaudEntries() { return std::vector<std::string>(kBaudRates.begin(), kBaudRates.end()); }

wxChoice* BaudChoice(wxWindow* parent) {
  auto* choice = new wxChoice(parent, kBaudList, wxDefaultPosition, wxSize(120, -1));
  for (const char* rate : kBaudRates) choice->Append(rate);
  return choice;
}

// Appends the names in table order, so the selection is also the index into the table. Step 3
// hands these indexes on as they are.
wxChoice* ListChoice(wxWindow* parent, int id, const char* const* names, size_t count, int width = 180) {
  auto* choice = new wxChoice(parent, id, wxDefaultPosition, wxSize(width, -1));
  for (size_t i = 0; i < count; ++i) choice->Append(names[i]);
  return choice;
}

// A label and a control on one row of a two-column grid.
void AddRow(wxFlexGridSizer* grid, wxWindow* parent, const char* label, wxWindow* control) {
  grid->Add(new wxStaticText(parent, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(control, 0, wxEXPAND);
}

wxTextCtrl* Edit(wxWindow* parent, int id, long style = 0, int width = 180) {
  return new wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxSize(width, -1), style);
}

std::string Text(const wxTextCtrl* edit) { return FromWx(edit->GetValue()); }

// Runs an installation script of the wizard on a worker thread; the end is
// handed to the user-interface thread through the main dialog's bridge, and
// dropped when the wizard has gone meanwhile.
void StartWorker(std::thread* worker, WizardDialog* frame, std::function<std::function<void()>()> run) {
  // Assigning to a std::thread that is still joinable ends the program, so the previous run is
  // joined first. The buttons stay disabled until a run has handed over its end, so there is
  // normally little left to wait for.
  if (worker->joinable()) worker->join();
  // A stop request left over from an earlier stopped script must not end
  // the wizard's own run before its first line.
  g_bStopScript.store(0);
  // The bridge and the token are fetched on the calling thread, so the worker does not need the
  // frame, which may be gone by the time it ends.
  UiBridge* bridge = frame->Owner()->Bridge();
  std::weak_ptr<int> alive = frame->AliveToken();
  *worker = std::thread([bridge, alive, run = std::move(run)] {
    // run() does the slow part here on the worker and returns what is left to do with the
    // controls.
    std::function<void()> done = run();
    // The token is tested when the closure runs, not when it is posted, because the wizard can
    // close between the two. The closures hold a bare page pointer and must not run after that.
    bridge->Post([alive, done] {
      if (!alive.expired()) done();
    });
  });
}

// One run of an installation script: COM and baud as #NParam0 and #NParam1,
// the texts (each null or 256 bytes) as #SParam0 and #SParam9, copied back.
void RunWizardScript(const char* path, int32_t com, int32_t baud, char* text0, char* text9) {
  // Slots not set below keep their zero initialisation. The numbers point at this call's own
  // copies of com and baud, so nothing done to them reaches the caller, while text0 and text9 are
  // the caller's own buffers.
  NumberPointers numbers{};
  numbers[0] = &com;
  numbers[1] = &baud;
  TextPointers texts{};
  texts[0] = text0;
  texts[9] = text9;
  RunScriptFile(path, 1, numbers, texts);
}

// Accepts one to three digits with a value above zero: "7" and "999" pass, while "", "0", "1000"
// and "COM3" are refused. The length is tested first, so the conversion sees three digits at most.
bool IsPortNumber(const std::string& text) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return LeadingNumber(text) > 0;
}

}  // namespace

// ---------------------------------------------------------------- step 1

FindRavioPage::~FindRavioPage() { OnDestroyPage(); }

// Blocks until a running search script has ended. The destructor calls it as well, because
// destroying a joinable std::thread ends the program; the joinable() test makes the second call do
// nothing.
void FindRavioPage::OnDestroyPage() {
  if (worker_.joinable()) worker_.join();
}

bool FindRavioPage::OnCreatePage() {
  wxWindow* content = Panel();
  wxSizer* sizer = ContentSizer();
  auto* line = new wxBoxSizer(wxHORIZONTAL);
  com_ = Edit(content, kComField, 0, 60);
  baud_ = BaudChoice(content);
  line->Add(new wxStaticText(content, wxID_ANY, "COM"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  line->Add(com_, 0, wxRIGHT, 4);
  line->Add(new wxStaticText(content, wxID_ANY, "(1~  )"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 20);
  line->Add(new wxStaticText(content, wxID_ANY, "Baud"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  line->Add(baud_, 0);
  sizer->Add(line, 0, wxBOTTOM, 10);
  find_ = new wxButton(content, kFindButton, "Find Ravio and Set Command Mode");
  sizer->Add(find_, 0, wxBOTTOM, 10);
  result_ = new wxTextCtrl(content, kFindResult, wxEmptyString, wxDefaultPosition, wxSize(460, 170),
                           wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL);
  sizer->Add(result_, 1, wxEXPAND);

  // The fields start from the owner's settings. They reach Shared() only through TakeComAndBaud.
  com_->SetValue(ToWx(Frame()->Owner()->ComText()));
  baud_->SetSelection(FindEntryStartingWith(BaudEntries(), Frame()->Owner()->BaudText()));
  result_->SetValue("Not found");
  find_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnFindModule(); });
  return true;
}

// Tests COM before it writes either shared field, so a refused entry leaves both earlier values as
// they were. With no rate selected the shared baud becomes an empty string.
bool FindRavioPage::TakeComAndBaud() {
  const std::string com = Text(com_);
  if (!IsPortNumber(com)) {
    Frame()->Message("COM holds \"" + com + "\": the port is given by its number (1 to 999).");
    return false;
  }
  Shared().m_strCom = com;
  Shared().m_strBaud = FromWx(baud_->GetStringSelection());
  return true;
}

// Locks the inputs and the frame's navigation together, so that COM, baud and page stay put while
// the script runs. Each call with false needs a later one with true, which the search makes in its
// closing closure.
void FindRavioPage::EnableFindControls(bool enable) {
  find_->Enable(enable);
  com_->Enable(enable);
  baud_->Enable(enable);
  Frame()->EnableNavigation(enable, false);
}

// Takes COM and baud over into Shared(), then searches with them on the worker. The numbers are
// captured by value, so the worker reads neither the controls nor Shared().
void FindRavioPage::OnFindModule() {
  if (!TakeComAndBaud()) return;
  const int32_t com = LeadingNumber(Shared().m_strCom);
  const int32_t baud = LeadingNumber(Shared().m_strBaud);
  // Cleared before the run, so an earlier success does not count for a search that fails now.
  found_ = false;
  EnableFindControls(false);
  StartWorker(&worker_, Frame(), [this, com, baud]() -> std::function<void()> {
    char answer[kScriptTextSize] = {};
    RunWizardScript(kFindScript, com, baud, nullptr, answer);
    // The success text may stand anywhere in the script's answer. On success the cleaned serial
    // buffer is shown, otherwise the answer itself. Both strings are made on the worker, and the
    // closure carries copies of them.
    const bool found = std::strstr(answer, kFindSuccessText) != nullptr;
    const std::string shown = found ? CleanFindAnswer(g_strSerialBuffer) : std::string(answer);
    return [this, found, shown] {
      found_ = found;
      result_->SetValue(ToWx(shown));
      EnableFindControls(true);
    };
  });
}

// This step contributes no command lines, so its text is emptied and leaving is not refused.
bool FindRavioPage::OnKillActive() {
  m_strCommand.clear();
  return true;
}

int FindRavioPage::OnWizardNext() {
  // With ForceScript set to 1 in the [Wizard] section no search is needed, but COM and baud still
  // have to be taken here, as no search may have stored them.
  if (IniReadInt("Wizard", "ForceScript", 0, g_szIniFile) == 1) return TakeComAndBaud() ? 0 : -1;
  // Only the search script's own success counts, not any text that happens
  // to name the module.
  if (!found_) {
    Frame()->Message("You should find the Ravio Module via serial.");
    return -1;
  }
  // COM and baud were stored when the search began, so later steps use the values the module was
  // found with, even if the fields were edited since.
  return 0;
}

// ---------------------------------------------------------------- step 2

ApScanPage::~ApScanPage() { OnDestroyPage(); }

// Waits for a running scan, under the same rule as in step 1: the thread must be joined before the
// page goes, and a second call finds nothing to join.
void ApScanPage::OnDestroyPage() {
  if (worker_.joinable()) worker_.join();
}

bool ApScanPage::OnCreatePage() {
  wxWindow* content = Panel();
  wxSizer* sizer = ContentSizer();
  list_ = new wxListCtrl(content, kApList, wxDefaultPosition, wxSize(470, 240),
                         wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN);
  // The widths keep their proportions, grown for this toolkit's larger font.
  for (int c = 0; c < kScanColumns; ++c) {
    // Multiplying before dividing matters with integers: a width of 50 gives 350 / 5 = 70, whereas
    // 7 / 5 on its own would be 1 and change nothing.
    list_->AppendColumn(kScanColumnTitles[c], wxLIST_FORMAT_LEFT, kScanColumnWidths[c] * 7 / 5);
  }
  sizer->Add(list_, 1, wxEXPAND | wxBOTTOM, 8);
  auto* line = new wxBoxSizer(wxHORIZONTAL);
  scan_ = new wxButton(content, kScanButton, "AP Scan");
  scanTime_ =
      new wxComboBox(content, kScanTime, wxEmptyString, wxDefaultPosition, wxSize(100, -1), 0, nullptr, wxCB_DROPDOWN);
  // The list only offers values. The box is not read-only, so another time can be typed, and
  // ScanTimeParam turns the text into the number used.
  for (const char* ms : {"100", "200", "300", "500", "1000", "2000", "3000", "4000", "5000"}) scanTime_->Append(ms);
  // Index 4 is the entry "1000". Inserting a value before it would change the default.
  scanTime_->SetSelection(4);
  line->Add(scan_, 0, wxRIGHT, 12);
  line->Add(scanTime_, 0, wxRIGHT, 4);
  line->Add(new wxStaticText(content, wxID_ANY, "ms"), 0, wxALIGN_CENTER_VERTICAL);
  sizer->Add(line, 0);
  scan_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnApScan(); });
  list_->Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& event) {
    const int column = event.GetColumn();
    // The column is negative when the click falls outside the columns.
    if (column < 0) return;
    // A click on the current sort column reverses the direction; a click on another column keeps
    // it. From column 1 ascending, a click on 1 gives descending, and a following click on 2 sorts
    // column 2 descending.
    SortList(column, column == m_nSortColumn ? !m_bSortAscending : m_bSortAscending);
  });
  return true;
}

// The list is disabled too, so that rows_ is not sorted or chosen from while a scan is about to
// replace it.
void ApScanPage::EnableScanControls(bool enable) {
  scan_->Enable(enable);
  scanTime_->Enable(enable);
  list_->Enable(enable);
  Frame()->EnableNavigation(enable, true);
}

// Scans over the COM and baud that step 1 left in Shared(). The scan time goes to the script as
// text in #SParam0, and the result is read from the serial buffer rather than from a script
// parameter.
void ApScanPage::OnApScan() {
  m_nScanTime = ScanTimeParam(FromWx(scanTime_->GetValue()));
  const int32_t com = LeadingNumber(Shared().m_strCom);
  const int32_t baud = LeadingNumber(Shared().m_strBaud);
  const std::string scanTime = std::to_string(m_nScanTime);
  EnableScanControls(false);
  StartWorker(&worker_, Frame(), [this, com, baud, scanTime]() -> std::function<void()> {
    char time[kScriptTextSize] = {};
    // Handed over as #SParam9; its content is not read afterwards.
    char unused[kScriptTextSize] = {};
    // The script's texts are copied back, so it needs a writable buffer of full size and not the
    // string's own memory.
    std::snprintf(time, sizeof time, "%s", scanTime.c_str());
    RunWizardScript(kScanScript, com, baud, time, unused);
    // Parsed on the worker, but rows_ is assigned only in the closure, so the list and its rows
    // change on the user-interface thread alone.
    std::vector<ScanRow> rows = ParseScanListing(g_strSerialBuffer);
    return [this, rows] {
      rows_ = rows;
      // Each new scan is shown by RSSI, whichever column was sorted before; only the direction is
      // kept.
      SortList(kColRssi, m_bSortAscending);
      EnableScanControls(true);
    };
  });
}

// Sorts rows_ itself and rebuilds the list from it, so that item i shows rows_[i]. OnWizardNext
// relies on this to find the chosen row. Rebuilding drops the selection, so a network has to be
// chosen again after sorting.
void ApScanPage::SortList(int column, bool ascending) {
  m_nSortColumn = column;
  m_bSortAscending = ascending;
  SortScanRows(&rows_, column, ascending);
  list_->DeleteAllItems();
  for (size_t i = 0; i < rows_.size(); ++i) {
    // Inserting the item fills column 0 with the BSSID, which is why the loop over the other
    // fields starts at 1.
    const long item = list_->InsertItem(static_cast<long>(i), ToWx(rows_[i].bssid));
    for (int c = 1; c < kScanColumns; ++c) list_->SetItem(item, c, ToWx(ScanRowField(rows_[i], c)));
  }
  list_->ShowSortIndicator(column, ascending);
  Frame()->WriteState();
}

// Choosing a network is optional. Without a selection the shared network fields are cleared, so
// that step 3 does not show a network chosen earlier.
int ApScanPage::OnWizardNext() {
  const long selected = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (selected < 0 || static_cast<size_t>(selected) >= rows_.size()) {
    Shared().m_strSsid.clear();
    Shared().m_strSecurity.clear();
    Shared().m_strWifiMode.clear();
    return 0;
  }
  const ScanRow& row = rows_[static_cast<size_t>(selected)];
  // Tested before the shared fields are written, so a refused name leaves the earlier choice
  // whole.
  if (!FieldAllowed("The SSID of the chosen network", row.ssid)) return -1;
  Shared().m_strSsid = row.ssid;
  Shared().m_strSecurity = row.security;
  Shared().m_strWifiMode = row.mode;
  return 0;
}

// ---------------------------------------------------------------- step 3

bool WiFiSecurityPage::OnCreatePage() {
  wxWindow* content = Panel();
  wxSizer* sizer = ContentSizer();
  auto* general = new wxStaticBoxSizer(wxVERTICAL, content, "WiFi General Configuration");
  // The fields are made children of the static box, as wxWidgets expects for controls laid out
  // inside a wxStaticBoxSizer.
  wxWindow* box = general->GetStaticBox();
  auto* grid = new wxFlexGridSizer(2, 4, 8);
  ssid_ = Edit(box, kSsid, 0, 170);
  mode_ = ListChoice(box, kWifiMode, kWifiModeNames.data(), kWifiModeNames.size(), 170);
  auth_ = ListChoice(box, kAuth, kAuthenticationNames.data(), kAuthenticationNames.size(), 170);
  AddRow(grid, box, "SSID", ssid_);
  AddRow(grid, box, "WiFi Mode", mode_);
  AddRow(grid, box, "Authentication mode", auth_);
  for (size_t i = 0; i < wep_.size(); ++i) {
    wep_[i] = Edit(box, kWepKeys[i], wxTE_PASSWORD, 170);
    // Labels count from 1, so wep_[0] is "WEP Key1". The converted label lives until the end of
    // this statement, which is long enough because the static text keeps its own copy.
    AddRow(grid, box, wxString::Format("WEP Key%zu", i + 1).utf8_str(), wep_[i]);
  }
  passphrase_ = Edit(box, kPassphrase, wxTE_PASSWORD, 170);
  AddRow(grid, box, "WPA Passphrase", passphrase_);
  general->Add(grid, 0, wxALL, 4);
  // Side by side: the page is wider than it is high.
  auto* columns = new wxBoxSizer(wxHORIZONTAL);
  columns->Add(general, 0, wxRIGHT, 10);
  auto* right = new wxBoxSizer(wxVERTICAL);
  columns->Add(right, 0);
  sizer->Add(columns, 0);

  eap_ = new wxCheckBox(content, kEap, "EAP Configuration");
  right->Add(eap_, 0, wxBOTTOM, 6);
  auto* eapBox = new wxStaticBoxSizer(wxVERTICAL, content, "WiFi EAP Configuration");
  wxWindow* eapParent = eapBox->GetStaticBox();
  auto* eapGrid = new wxFlexGridSizer(2, 4, 8);
  outer_ = ListChoice(eapParent, kOuter, kEapOuterNames.data(), kEapOuterNames.size(), 160);
  inner_ = ListChoice(eapParent, kInner, kEapInnerNames.data(), kEapInnerNames.size(), 160);
  user_ = Edit(eapParent, kUser, 0, 160);
  password_ = Edit(eapParent, kPassword, wxTE_PASSWORD, 160);
  AddRow(eapGrid, eapParent, "Outer", outer_);
  AddRow(eapGrid, eapParent, "Inner", inner_);
  AddRow(eapGrid, eapParent, "User name", user_);
  AddRow(eapGrid, eapParent, "Password", password_);
  eapBox->Add(eapGrid, 0, wxALL, 4);
  right->Add(eapBox, 0, wxEXPAND);

  eap_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateEapControls(); });
  // The event comes only from the user's click, so the first state is set by hand: the box starts
  // unticked and the four EAP fields disabled.
  UpdateEapControls();
  return true;
}

// Disabling keeps the content of the fields; OnKillActive still reads and checks them and passes
// the tick along in f.eap.
void WiFiSecurityPage::UpdateEapControls() {
  const bool on = eap_->GetValue();
  for (wxWindow* control : std::initializer_list<wxWindow*>{outer_, inner_, user_, password_}) control->Enable(on);
}

// Fills the fields from Shared() at each activation. An SSID typed here comes back because
// OnKillActive stores it, but mode and authentication are derived afresh from the texts of the
// scan.
void WiFiSecurityPage::OnSetActive() {
  ssid_->SetValue(ToWx(Shared().m_strSsid));
  mode_->SetSelection(WifiModeFromScan(Shared().m_strWifiMode));
  auth_->SetSelection(AuthenticationFromScan(Shared().m_strSecurity));
  WizardGuiPage::OnSetActive();
}

// Collects the fields, checks the texts and builds the lines. While the wizard is being destroyed
// it returns at once, so closing is not held up by a refused entry.
bool WiFiSecurityPage::OnKillActive() {
  if (Destroying()) return true;
  Shared().m_strSsid = Text(ssid_);
  SecurityFields f;
  f.ssid = Text(ssid_);
  // The selections are positions in the name tables, or wxNOT_FOUND (-1) when nothing is selected.
  f.wifiMode = mode_->GetSelection();
  f.authentication = auth_->GetSelection();
  for (size_t i = 0; i < wep_.size(); ++i) f.wepKeys[i] = Text(wep_[i]);
  f.passphrase = Text(passphrase_);
  f.eap = eap_->GetValue();
  f.outer = outer_->GetSelection();
  f.inner = inner_->GetSelection();
  f.user = Text(user_);
  f.password = Text(password_);
  const std::pair<const char*, const std::string*> checks[] = {
      {"SSID", &f.ssid},           {"WEP Key1", &f.wepKeys[0]}, {"WEP Key2", &f.wepKeys[1]},
      {"WEP Key3", &f.wepKeys[2]}, {"WEP Key4", &f.wepKeys[3]}, {"WPA Passphrase", &f.passphrase},
      {"User name", &f.user},      {"Password", &f.password}};
  // Every text is checked, including those the chosen authentication may not use. The first
  // refusal keeps the page and leaves m_strCommand as it was.
  for (const auto& [label, text] : checks) {
    if (!FieldAllowed(label, *text)) return false;
  }
  m_strCommand = BuildSecurityLines(f);
  return true;
}

// ---------------------------------------------------------------- step 4

bool WiFiNetworkPage::OnCreatePage() {
  wxWindow* content = Panel();
  wxSizer* sizer = ContentSizer();
  // wxRB_GROUP opens a group, and the next button without it joins, so DHCP and Static IP exclude
  // each other.
  dhcp_ = new wxRadioButton(content, kDhcp, "DHCP", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  static_ = new wxRadioButton(content, kStatic, "Static IP");
  sizer->Add(dhcp_, 0, wxBOTTOM, 4);
  sizer->Add(static_, 0, wxBOTTOM, 8);
  auto* grid = new wxFlexGridSizer(2, 4, 8);
  address_ = Edit(content, kAddress);
  mask_ = Edit(content, kMask);
  gateway_ = Edit(content, kGateway);
  AddRow(grid, content, "IP Address", address_);
  AddRow(grid, content, "Subnet Mask", mask_);
  AddRow(grid, content, "Gateway", gateway_);
  sizer->Add(grid, 0, wxLEFT, 20);
  // Set before UpdateNetworkControls, which reads it: with DHCP chosen the three address fields
  // start disabled.
  dhcp_->SetValue(true);
  for (wxRadioButton* radio : {dhcp_, static_})
    radio->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { UpdateNetworkControls(); });
  UpdateNetworkControls();
  return true;
}

void WiFiNetworkPage::UpdateNetworkControls() {
  const bool manual = !dhcp_->GetValue();
  for (wxTextCtrl* edit : {address_, mask_, gateway_}) edit->Enable(manual);
}

bool WiFiNetworkPage::OnKillActive() {
  if (Destroying()) return true;
  NetworkFields f{dhcp_->GetValue(), Text(address_), Text(mask_), Text(gateway_)};
  // The addresses are checked only for a static setup. With DHCP an entry left in the disabled
  // fields cannot keep the user on the page.
  if (!f.dhcp && (!FieldAllowed("IP Address", f.address) || !FieldAllowed("Subnet Mask", f.mask) ||
                  !FieldAllowed("Gateway", f.gateway))) {
    return false;
  }
  m_strCommand = BuildNetworkLines(f);
  return true;
}

// ---------------------------------------------------------------- step 5

bool SerialPortPage::OnCreatePage() {
  wxWindow* content = Panel();
  wxSizer* sizer = ContentSizer();
  auto* line = new wxBoxSizer(wxHORIZONTAL);
  baud_ = BaudChoice(content);
  line->Add(new wxStaticText(content, wxID_ANY, "Baud"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  line->Add(baud_, 0);
  sizer->Add(line, 0, wxBOTTOM, 10);
  keep_ = new wxRadioButton(content, kKeepSerial, "Don't need to change serial option", wxDefaultPosition,
                            wxDefaultSize, wxRB_GROUP);
  change_ = new wxRadioButton(content, kChangeSerial, "Need to change serial option");
  sizer->Add(keep_, 0, wxBOTTOM, 4);
  sizer->Add(change_, 0);
  // Read once, when the page is built; a later change of the shared baud does not move this
  // selection.
  baud_->SetSelection(FindEntryStartingWith(BaudEntries(), Shared().m_strBaud));
  keep_->SetValue(true);
  for (wxRadioButton* radio : {keep_, change_})
    radio->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { UpdateSerialControls(); });
  UpdateSerialControls();
  return true;
}

void SerialPortPage::UpdateSerialControls() { baud_->Enable(!keep_->GetValue()); }

// Has nothing to refuse, since the rate can only be picked from the list. The rate is passed along
// even when the option is kept, and the first value tells BuildSerialLines which case it is.
bool SerialPortPage::OnKillActive() {
  m_strCommand = BuildSerialLines({keep_->GetValue(), FromWx(baud_->GetStringSelection())});
  return true;
}

// ---------------------------------------------------------------- step 6

bool S2WChannelPage::OnCreatePage() {
  wxWindow* content = Panel();
  wxSizer* sizer = ContentSizer();
  auto* protocol = new wxBoxSizer(wxHORIZONTAL);
  tcp_ = new wxRadioButton(content, kTcp, "TCP", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  udp_ = new wxRadioButton(content, kUdp, "UDP");
  protocol->Add(new wxStaticText(content, wxID_ANY, "Protocol", wxDefaultPosition, wxSize(110, -1)), 0,
                wxALIGN_CENTER_VERTICAL);
  protocol->Add(tcp_, 0, wxRIGHT, 20);
  protocol->Add(udp_, 0);
  sizer->Add(protocol, 0, wxBOTTOM, 8);
  auto* mode = new wxBoxSizer(wxHORIZONTAL);
  // The second wxRB_GROUP closes the TCP/UDP group. Without it all four buttons would form one
  // group, and choosing Server would clear TCP.
  server_ = new wxRadioButton(content, kServer, "Server", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  client_ = new wxRadioButton(content, kClient, "Client");
  mode->Add(new wxStaticText(content, wxID_ANY, "Mode", wxDefaultPosition, wxSize(110, -1)), 0,
            wxALIGN_CENTER_VERTICAL);
  mode->Add(server_, 0, wxRIGHT, 20);
  mode->Add(client_, 0);
  sizer->Add(mode, 0, wxBOTTOM, 12);
  auto* grid = new wxFlexGridSizer(4, 4, 8);
  destinationIp_ = Edit(content, kDestIp, 0, 150);
  destinationPort_ = Edit(content, kDestPort, 0, 70);
  localPort_ = Edit(content, kLocalPort, 0, 70);
  grid->Add(new wxStaticText(content, wxID_ANY, "Destination IP"), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(destinationIp_);
  grid->Add(new wxStaticText(content, wxID_ANY, "Port"), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(destinationPort_);
  grid->Add(new wxStaticText(content, wxID_ANY, "Local"), 0, wxALIGN_CENTER_VERTICAL);
  // An empty cell in place of an address field keeps the second "Port" under the first in the
  // four-column grid.
  grid->AddSpacer(0);
  grid->Add(new wxStaticText(content, wxID_ANY, "Port"), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(localPort_);
  sizer->Add(grid, 0);
  tcp_->SetValue(true);
  server_->SetValue(true);
  localPort_->SetValue("4000");
  // All four buttons are bound because the enabling is worked out from protocol and mode together.
  for (wxRadioButton* radio : {tcp_, udp_, server_, client_}) {
    radio->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { UpdateChannelControls(); });
  }
  UpdateChannelControls();
  return true;
}

// Snapshot of the page, used for enabling, validating and building alike. The first two values are
// true for UDP and for Client, so false stands for TCP and Server. Disabled fields are included
// with their text.
ChannelFields S2WChannelPage::Fields() const {
  return ChannelFields{udp_->GetValue(), client_->GetValue(), Text(destinationIp_), Text(destinationPort_),
                       Text(localPort_)};
}

// ChannelControlsEnabled holds the rules. It can disable Server or Client as well, but the
// selection itself is not changed here.
void S2WChannelPage::UpdateChannelControls() {
  ChannelEnabling on = ChannelControlsEnabled(Fields());
  server_->Enable(on.server);
  client_->Enable(on.client);
  destinationIp_->Enable(on.destinationIp);
  destinationPort_->Enable(on.destinationPort);
  localPort_->Enable(on.localPort);
}

// The combination as a whole is judged here, when going on; OnKillActive tests only whether each
// text is allowed.
int S2WChannelPage::OnWizardNext() {
  if (!ChannelValid(Fields())) {
    Frame()->Message("Invalid Configuration");
    return -1;
  }
  return 0;
}

bool S2WChannelPage::OnKillActive() {
  if (Destroying()) return true;
  ChannelFields f = Fields();
  if (!FieldAllowed("Destination IP", f.destinationIp) || !FieldAllowed("Port", f.destinationPort) ||
      !FieldAllowed("Local Port", f.localPort)) {
    return false;
  }
  m_strCommand = BuildChannelLines(f);
  return true;
}

// ---------------------------------------------------------------- step 7

bool SaveOptionPage::OnCreatePage() {
  wxWindow* content = Panel();
  wxSizer* sizer = ContentSizer();
  disableMessages_ = new wxCheckBox(content, kDisableMessages, "Disable UART Message");
  autoConnect_ =
      new wxRadioButton(content, kAutoConnect, "Start Auto Connect now", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  saveConfig_ =
      new wxRadioButton(content, kSaveConfig, "Save the configuration, and enable Auto Connect on next reboot");
  sizer->Add(disableMessages_, 0, wxBOTTOM, 12);
  sizer->Add(autoConnect_, 0, wxBOTTOM, 4);
  sizer->Add(saveConfig_, 0);
  disableMessages_->SetValue(true);
  autoConnect_->SetValue(true);
  return true;
}

bool SaveOptionPage::OnKillActive() {
  // Only the first radio button is read: the two form one group, so false means that saving for
  // the next reboot is chosen.
  m_strCommand = BuildSaveOptionLines({disableMessages_->GetValue(), autoConnect_->GetValue()});
  return true;
}

// ---------------------------------------------------------------- step 8

bool SaveScriptPage::OnCreatePage() {
  wxWindow* content = Panel();
  wxSizer* sizer = ContentSizer();
  sizer->Add(new wxStaticText(content, wxID_ANY,
                              "If you want to save the script, click the \"Save Script\" button below button."),
             0, wxBOTTOM, 16);
  auto* save = new wxButton(content, kSaveScript, "Save Script");
  sizer->Add(save, 0);
  save->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSaveScript(); });
  return true;
}

// Asks for a path, then writes the script there. Cancelling changes nothing, and a failed write is
// reported with its reason, after which the button can be used again.
void SaveScriptPage::OnSaveScript() {
  // The installation's folder for wizard scripts, or the nearest one above
  // it: a folder made here would become a model in the Model list.
  std::string folder;
  JoinExePath("Script\\Ravio600\\R. WizardResult", &folder);
  wxFileDialog dialog(Frame(), "Save Script", ToWx(SaveDialogFolder(folder)), wxEmptyString, kSaveScriptWildcard,
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK) return;
  const std::string path = SaveScriptPath(FromWx(dialog.GetPath()));
  // The text is fetched at the moment of saving, so it reflects what the model holds now and not
  // an earlier save.
  Shared().m_strCommands = Frame()->Model().CommandText();
  std::string error;
  if (!WriteWizardResultScript(path, Shared().m_strCommands, &error)) {
    Frame()->Message("The script was not saved. " + error);
  }
}
