/*
 * Runs a step-by-step dialog whose page order and button states live in model_, while this code
 * supplies the windows. The model reaches them through the callbacks made in ViewHooks, and the
 * Back, Next, Apply and Finish handlers pass clicks to the model. A page's window is built hidden
 * by CreateWindow, laid out and skinned at its first show by FinishWindow, and dropped by
 * DestroyWindow. Finish leaves the command text in shared_ for the caller to read after the modal
 * loop. Handlers and a timer call WriteState, which records the visible controls when a state file
 * is set.
 */
#include "tool/gui/wizard_frame.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dcmemory.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <cstdio>
#include <sstream>

#include "tool/core/app/app_globals.h"
#include "tool/core/app/line_text.h"
#include "tool/core/wizard/wizard_commands.h"
#include "tool/core/wizard/wizard_result_script.h"
#include "tool/gui/history_combo.h"
#include "tool/gui/skin.h"
#include "tool/gui/state_file.h"

namespace {

constexpr int kStateTimerMs = 100;
const wxSize kPageSize(860, 410);

// The decorative panel beside every step: a dusk gradient with the radio's
// waves and the family name.
wxBitmap SidePicture() {
  wxBitmap bitmap(170, 321);
  wxMemoryDC dc(bitmap);
  dc.GradientFillLinear(wxRect(0, 0, 170, 321), wxColour(18, 52, 96), wxColour(40, 150, 170), wxSOUTH);
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  // Four half circles with radii 30 to 120 around (85, 230). wxDC draws an arc counter-clockwise
  // from its first point, here the right end, so the upper half appears; the outermost peaks at y
  // = 230 - 120 = 110 and is cut off at both sides of the bitmap.
  for (int r = 30; r <= 120; r += 30) {
    dc.SetPen(wxPen(wxColour(255, 255, 255, 255), 2));
    dc.DrawArc(85 + r, 230, 85 - r, 230, 85, 230);
  }
  dc.SetBrush(*wxWHITE_BRUSH);
  dc.DrawCircle(85, 230, 8);
  dc.SetTextForeground(*wxWHITE);
  // Centred whatever the font's width.
  auto centred = [&dc](const wxString& text, int y) { dc.DrawText(text, (170 - dc.GetTextExtent(text).x) / 2, y); };
  dc.SetFont(wxFontInfo(22).Bold());
  centred("Ravio", 30);
  dc.SetFont(wxFontInfo(9));
  centred("Configuration Wizard", 72);
  // The bitmap must leave the DC before it is used elsewhere.
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

}  // namespace

// ---------------------------------------------------------------- pages

bool WizardGuiPage::CreateWindow(WizardDialog* frame, wxWindow* parent) {
  frame_ = frame;
  panel_ = new wxPanel(parent, wxID_ANY, wxPoint(0, 0), kPageSize);
  panel_->Hide();
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticBitmap(panel_, wxID_ANY, SidePicture()), 0, wxALL, 6);
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto* title = new wxStaticText(panel_, IDC_WIZARD_TITLE, title_);
  wxFont bold = title->GetFont();
  bold.SetPixelSize(wxSize(0, 16));
  bold.SetWeight(wxFONTWEIGHT_BOLD);
  title->SetFont(bold);
  column->Add(title, 0, wxTOP | wxBOTTOM, 8);
  column->Add(new wxStaticText(panel_, wxID_ANY, description_), 0, wxBOTTOM, 10);
  // Still empty here: the step adds its controls later, and they appear between the description
  // and the hint.
  content_ = new wxBoxSizer(wxVERTICAL);
  // A rebuilt page starts without the command line of its earlier window.
  m_strCommand.clear();
  column->Add(content_, 1, wxEXPAND);
  column->Add(new wxStaticText(panel_, wxID_ANY, "To continue, click Next."), 0, wxTOP | wxBOTTOM, 8);
  row->Add(column, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
  panel_->SetSizer(row);
  finished_ = false;
  return true;
}

// Called at each show, but does its work once per built window, since CreateWindow resets
// finished_. It has to follow the step's own controls, or they would miss both the layout and the
// skin.
void WizardGuiPage::FinishWindow() {
  if (finished_ || panel_ == nullptr) return;
  finished_ = true;
  panel_->Layout();
  ApplyHomeSkin(panel_);
}

// Destroying the panel takes its sizers along, so content_ would dangle if it were kept.
void WizardGuiPage::DestroyWindow() {
  if (panel_ != nullptr) panel_->Destroy();
  panel_ = nullptr;
  content_ = nullptr;
}

WizardShared& WizardGuiPage::Shared() const { return frame_->Shared(); }

// Before CreateWindow has set frame_, a page counts as being destroyed, so the model is not
// reached through a null pointer.
bool WizardGuiPage::Destroying() const { return frame_ == nullptr || frame_->Model().Destroying(); }

bool WizardGuiPage::FieldAllowed(const std::string& label, const std::string& text) const {
  std::string problem = FieldTextProblem(label, text);
  if (problem.empty()) return true;
  frame_->Message(problem);
  return false;
}

// ---------------------------------------------------------------- frame

WizardDialog::WizardDialog(WizardOwner* owner)
    : wxDialog(owner->OwnerWindow(), wxID_ANY, kWizardCaption, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU),
      owner_(owner),
      stateTimer_(this) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  placeholder_ = new wxPanel(this, IDC_WIZARD_PLACEHOLDER, wxDefaultPosition, kPageSize, wxBORDER_THEME);
  placeholder_->SetMinSize(kPageSize);
  top->Add(placeholder_, 0, wxALL, 8);
  preview_ = new wxTextCtrl(this, IDC_WIZARD_PREVIEW, wxEmptyString, wxDefaultPosition, wxSize(kPageSize.x, 150),
                            wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL | wxBORDER_SUNKEN);
  top->Add(preview_, 0, wxLEFT | wxRIGHT, 8);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(this, kWizardBack, "< Back"), 0, wxRIGHT, 4);
  buttons->Add(new wxButton(this, kWizardNext, "Next >"), 0, wxRIGHT, 16);
  buttons->Add(new wxButton(this, IDC_WIZARD_CANCEL, "Cancel"), 0, wxRIGHT, 4);
  buttons->Add(new wxButton(this, IDC_WIZARD_APPLY, "Apply"), 0, wxRIGHT, 4);
  buttons->Add(new wxButton(this, kWizardFinish, "Finish"), 0);
  top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 8);
  SetSizerAndFit(top);
  CentreOnParent();

  // Esc and the close box leave the wizard open: only Cancel and Finish end it.
  SetEscapeId(wxID_NONE);
  SetAffirmativeId(wxID_NONE);
  Bind(wxEVT_CLOSE_WINDOW, &WizardDialog::OnClose, this);
  Bind(wxEVT_BUTTON, &WizardDialog::OnBack, this, kWizardBack);
  Bind(wxEVT_BUTTON, &WizardDialog::OnNext, this, kWizardNext);
  Bind(wxEVT_BUTTON, &WizardDialog::OnApply, this, IDC_WIZARD_APPLY);
  Bind(wxEVT_BUTTON, &WizardDialog::OnFinish, this, kWizardFinish);
  Bind(wxEVT_BUTTON, &WizardDialog::OnCancel, this, IDC_WIZARD_CANCEL);
  Bind(wxEVT_TIMER, &WizardDialog::OnTimer, this);
  ApplyHomeSkin(this);
}

WizardDialog::~WizardDialog() {
  stateTimer_.Stop();
  TearDown();
}

// The callbacks only capture this. They are made while model_ is being initialised, before the
// constructor body creates the controls, so the model must not call them until then.
WizardFrameView WizardDialog::ViewHooks() {
  WizardFrameView hooks;
  hooks.createPageWindow = [this](WizardPage* page) { return CreatePageWindow(page); };
  hooks.showPageWindow = [this](WizardPage* page) { ShowPageWindow(page); };
  hooks.hidePageWindow = [this](WizardPage* page) { HidePageWindow(page); };
  hooks.destroyPageWindow = [this](WizardPage* page) { DestroyPageWindow(page); };
  hooks.enableButton = [this](WizardButton button, bool enable) { EnableButton(button, enable); };
  hooks.setPreview = [this](const std::string& text) { SetPreview(text); };
  return hooks;
}

// Needs the pages to be in the model already. The timer then catches changes that no handler here
// reports, such as typing in a field.
void WizardDialog::ShowFirstPage() {
  model_.InitButtons();
  stateTimer_.Start(kStateTimerMs);
  WriteState();
}

void WizardDialog::TearDown() {
  // Once: the pages may be gone by the time the frame itself goes.
  if (!alive_) return;
  // Expires the tokens from AliveToken before the pages go, so a task arriving later can tell that
  // its page must not be touched.
  alive_.reset();
  model_.DestroyAll();
}

// The casts in these hooks are unchecked: each page added to the model must derive from
// WizardGuiPage. The placeholder becomes the parent of every step's panel, so the steps share one
// area.
bool WizardDialog::CreatePageWindow(WizardPage* page) {
  return static_cast<WizardGuiPage*>(page)->CreateWindow(this, placeholder_);
}

void WizardDialog::ShowPageWindow(WizardPage* page) {
  auto* step = static_cast<WizardGuiPage*>(page);
  step->FinishWindow();
  wxPanel* panel = step->Panel();
  panel->SetPosition(wxPoint(0, 0));
  panel->Enable();
  panel->Show();
  panel->Refresh();
  panel->Update();
}

void WizardDialog::HidePageWindow(WizardPage* page) { static_cast<WizardGuiPage*>(page)->Panel()->Hide(); }

void WizardDialog::DestroyPageWindow(WizardPage* page) { static_cast<WizardGuiPage*>(page)->DestroyWindow(); }

void WizardDialog::EnableButton(WizardButton button, bool enable) {
  if (wxWindow* control = FindWindow(button)) control->Enable(enable);
}

void WizardDialog::SetPreview(const std::string& text) {
  // Keys and passphrases stay off the screen; the script gets them.
  preview_->SetValue(ToWx(MaskSecrets(text)));
}

// Turning navigation on ignores back and restores what the model wants. With it off, back decides
// whether the Back button is disabled too or keeps its state.
void WizardDialog::EnableNavigation(bool enable, bool back) {
  for (int id :
       {static_cast<int>(kWizardNext), static_cast<int>(IDC_WIZARD_APPLY), static_cast<int>(IDC_WIZARD_CANCEL)}) {
    if (wxWindow* control = FindWindow(id)) control->Enable(enable);
  }
  // The loop has just enabled Next whatever the step, so where the model has it off it must be
  // turned off again.
  if (enable) {
    EnableButton(kWizardBack, model_.ButtonEnabled(kWizardBack));
    EnableButton(kWizardNext, model_.ButtonEnabled(kWizardNext));
  } else if (back) {
    EnableButton(kWizardBack, false);
  }
  WriteState();
}

void WizardDialog::Message(const std::string& text) {
  // Recorded before the box opens because wxMessageBox blocks until it is answered; cleared
  // afterwards so that the state shows no message once it is gone.
  message_ = text;
  WriteState();
  wxMessageBox(ToWx(text), kWizardCaption, wxOK | wxICON_WARNING, this);
  message_.clear();
  WriteState();
}

void WizardDialog::OnBack(wxCommandEvent&) {
  model_.OnBack();
  WriteState();
}

void WizardDialog::OnNext(wxCommandEvent&) {
  model_.OnNext();
  WriteState();
}

void WizardDialog::OnApply(wxCommandEvent&) {
  model_.OnApply();
  WriteState();
}

void WizardDialog::OnFinish(wxCommandEvent&) {
  if (!model_.OnFinish()) return;
  // The lines as the pages built them, secrets included (the preview hides them).
  shared_.m_strCommands = model_.CommandText();
  // Set before the last write, which then reports open 0 while the dialog still exists.
  ended_ = true;
  WriteState();
  EndModal(kWizardFinish);
}

void WizardDialog::OnCancel(wxCommandEvent&) {
  ended_ = true;
  WriteState();
  EndModal(wxID_CANCEL);
}

void WizardDialog::OnClose(wxCloseEvent& event) {
  if (event.CanVeto()) event.Veto();
}

void WizardDialog::OnTimer(wxTimerEvent&) { WriteState(); }

namespace {

// Walks the window tree depth first. A hidden window is skipped with its whole subtree, which
// leaves out the steps not on show.
void WriteControls(wxWindow* parent, std::ostringstream& out) {
  for (wxWindow* child : parent->GetChildren()) {
    if (!child->IsShownOnScreen()) continue;
    const int id = child->GetId();
    // Ids that wxWidgets assigns for wxID_ANY are negative, so such windows get no lines, yet
    // their children are still visited.
    if (id > 0) {
      wxRect rect = child->GetScreenRect();
      out << "control " << id << " " << (child->IsEnabled() ? 1 : 0) << " " << rect.x << " " << rect.y << " "
          << rect.width << " " << rect.height << "\n";
      std::string text;
      if (auto* edit = dynamic_cast<wxTextCtrl*>(child)) {
        text = FromWx(edit->GetValue());
        // Masked fields: only their length leaves the window.
        if (edit->HasFlag(wxTE_PASSWORD)) text = std::string(text.size(), '*');
      } else if (auto* combo = dynamic_cast<wxComboBox*>(child)) {
        // In wxGTK a combo box is also a wxChoice, so it is tested first; its text may be typed
        // and match no entry.
        text = FromWx(combo->GetValue());
      } else if (auto* choice = dynamic_cast<wxChoice*>(child)) {
        text = FromWx(choice->GetStringSelection());
      } else {
        text = FromWx(child->GetLabel());
      }
      out << "text " << id << " " << EscapeLineText(text) << "\n";
      if (auto* box = dynamic_cast<wxCheckBox*>(child)) out << "checked_" << id << " " << box->GetValue() << "\n";
      if (auto* radio = dynamic_cast<wxRadioButton*>(child))
        out << "checked_" << id << " " << radio->GetValue() << "\n";
      if (auto* list = dynamic_cast<wxListCtrl*>(child)) {
        out << "rows " << list->GetItemCount() << "\n";
        // Gives -1 when no row is selected.
        out << "selected " << list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) << "\n";
        const wxPoint origin = list->GetScreenPosition();
        for (long i = 0; i < list->GetItemCount(); ++i) {
          std::string row;
          for (int c = 0; c < list->GetColumnCount(); ++c) {
            if (c > 0) row += '|';
            row += FromWx(list->GetItemText(i, c));
          }
          wxRect r;
          // GetItemRect counts from the list's own corner, so the screen origin is added below: a
          // list at (100, 200) with a row at (2, 25) writes 102 225.
          list->GetItemRect(i, r);
          out << "row_" << i << " " << EscapeLineText(row) << "\n";
          out << "row_rect_" << i << " " << origin.x + r.x << " " << origin.y + r.y << " " << r.width << " " << r.height
              << "\n";
        }
      }
    }
    WriteControls(child, out);
  }
}

}  // namespace

void WizardDialog::WriteState() {
  if (owner_ == nullptr || owner_->StateFile().empty()) return;
  std::ostringstream out;
  WizardPage* active = model_.GetActivePage();
  out << "open " << (ended_ ? 0 : 1) << "\n";
  out << "page " << (active != nullptr ? active->m_nDialogId : 0) << "\n";
  out << "message " << EscapeLineText(message_) << "\n";
  out << "preview " << EscapeLineText(FromWx(preview_->GetValue())) << "\n";
  wxWindow* focus = wxWindow::FindFocus();
  out << "focus " << (focus != nullptr ? focus->GetId() : 0) << "\n";
  WriteControls(this, out);
  std::string state = out.str();
  // The timer asks ten times a second; an unchanged state leaves the file alone.
  if (state == lastState_) return;
  lastState_ = state;
  ReplaceStateFile(owner_->StateFile() + ".wizard", state);
}
