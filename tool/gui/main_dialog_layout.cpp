/*
 * Builds the dialog's child windows from top to bottom: displays, console, then the rows of lists,
 * buttons and fields. Each window is created with the dialog as its parent and placed in nested
 * sizers, and the pointers that later code needs are returned in one struct. The Model, Group,
 * Script and F/W lists stay empty here, and no event is bound. Sizers only arrange; the dialog
 * owns the windows.
 */
#include "tool/gui/main_dialog_layout.h"

#include <wx/sizer.h>

#include "tool/core/dialog/dialog_controls.h"

namespace {

// A width of -1 lets the label take the size of its text.
wxStaticText* Label(wxWindow* parent, int id, const char* text, int width = -1, long style = 0) {
  return new wxStaticText(parent, id, text, wxDefaultPosition, wxSize(width, -1), style);
}

}  // namespace

// The returned pointers are borrowed: the dialog deletes its children, so the struct must not be
// used after the dialog is gone, nor delete anything itself.
MainDialogControls BuildControls(wxDialog* dialog) {
  MainDialogControls c;
  auto* top = new wxBoxSizer(wxVERTICAL);

  auto* displays = new wxBoxSizer(wxHORIZONTAL);
  c.elapsed = new DigitDisplay(dialog, IDC_ELAPSED);
  c.banner = new StaticFader(dialog, IDC_BANNER);
  c.banner->SetMinSize(wxSize(560, 46));
  displays->Add(c.elapsed, 0, wxRIGHT, 6);
  displays->Add(c.banner, 0);
  top->Add(displays, 0, wxALL, 6);

  // wxTE_RICH2 lets text carry its own colours on Windows, and wxHSCROLL makes long lines scroll
  // instead of wrap.
  c.consoleView = new wxTextCtrl(dialog, IDC_CONSOLE, wxEmptyString, wxDefaultPosition, wxSize(780, 260),
                                 wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxHSCROLL | wxBORDER_SUNKEN);
  top->Add(c.consoleView, 1, wxEXPAND | wxLEFT | wxRIGHT, 6);

  // Everything below the console keeps its distance to the left and bottom
  // edges: the console takes every change of size.
  auto* controls = new wxBoxSizer(wxVERTICAL);
  const int gap = 4;

  auto* lists = new wxBoxSizer(wxHORIZONTAL);
  c.model = new wxChoice(dialog, IDC_MODEL, wxDefaultPosition, wxSize(130, -1));
  c.group = new wxChoice(dialog, IDC_GROUP, wxDefaultPosition, wxSize(130, -1));
  c.script = new wxChoice(dialog, IDC_SCRIPT, wxDefaultPosition, wxSize(170, -1));
  c.firmware =
      new wxComboBox(dialog, IDC_FW, wxEmptyString, wxDefaultPosition, wxSize(120, -1), 0, nullptr, wxCB_DROPDOWN);
  lists->Add(Label(dialog, IDC_LABEL_MODEL, "Model"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
  lists->Add(c.model, 0, wxRIGHT, 2 * gap);
  lists->Add(Label(dialog, IDC_LABEL_GROUP, "Group"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
  lists->Add(c.group, 0, wxRIGHT, 2 * gap);
  lists->Add(Label(dialog, IDC_LABEL_SCRIPT, "Script"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
  lists->Add(c.script, 0, wxRIGHT, 2 * gap);
  lists->Add(Label(dialog, IDC_LABEL_FW, "F/W"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
  lists->Add(c.firmware, 0, wxRIGHT, 2 * gap);
  // "R" is as high as the lists beside it and stands on their line.
  const int listHeight = c.model->GetBestSize().y;
  lists->Add(new wxButton(dialog, IDC_REFRESH, "R", wxDefaultPosition, wxSize(listHeight, listHeight), wxBU_EXACTFIT),
             0, wxRIGHT, 2 * gap);
  controls->Add(lists, 0, wxBOTTOM, gap);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  c.start = new wxButton(dialog, IDC_START, "Start Script", wxDefaultPosition, wxSize(130, -1));
  buttons->Add(c.start, 0, wxRIGHT, 3 * gap);
  // The position in xButtons picks the id from kXButtons, while the caption counts from one: i = 0
  // gives "XScript1".
  for (size_t i = 0; i < c.xButtons.size(); ++i) {
    c.xButtons[i] =
        new wxButton(dialog, kXButtons[i], wxString::Format("XScript%zu", i + 1), wxDefaultPosition, wxSize(100, -1));
    buttons->Add(c.xButtons[i], 0, wxRIGHT, gap);
  }
  controls->Add(buttons, 0, wxBOTTOM, gap);

  // The order of kHistoryFields is fixed by the code below, which places entries by index: 0 is
  // COM, 1 SSID, 2 KEY, and 3 to 8 the six UserData fields. Reordering the table would put fields
  // beside the wrong labels.
  for (size_t i = 0; i < kHistoryFields.size(); ++i) {
    const int id = kHistoryFields[i].id;
    c.histories[i] = new HistoryCombo(dialog, id);
    c.histories[i]->SetMinSize(wxSize(id == IDC_COM ? 80 : 160, -1));
  }
  c.baud = new wxChoice(dialog, IDC_BAUD, wxDefaultPosition, wxSize(100, -1));
  // Entries keep the table's order, so a selection index is also an index into kBaudRates.
  for (const char* rate : kBaudRates) c.baud->Append(rate);

  auto* link = new wxBoxSizer(wxHORIZONTAL);
  link->Add(Label(dialog, IDC_LABEL_COM, "COM"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
  link->Add(c.histories[0], 0, wxRIGHT, 2 * gap);
  link->Add(Label(dialog, IDC_LABEL_BAUD, "Baud"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
  link->Add(c.baud, 0, wxRIGHT, 2 * gap);
  link->Add(Label(dialog, IDC_LABEL_SSID, "SSID"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
  link->Add(c.histories[1], 0, wxRIGHT, 2 * gap);
  link->Add(Label(dialog, IDC_LABEL_KEY, "KEY"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
  link->Add(c.histories[2], 0, wxRIGHT, 2 * gap);
  controls->Add(link, 0, wxBOTTOM, gap);

  // Six columns hold three label and field pairs, so UserData1 to 3 fill the first row and 4 to 6
  // the second.
  auto* userData = new wxFlexGridSizer(2, 6, gap, gap);
  for (size_t i = 0; i < 6; ++i) {
    // The label ids must be consecutive from IDC_LABEL_USERDATA1. wxST_NO_AUTORESIZE keeps the
    // width of 100 when a label's text changes, so the columns stay put.
    c.userDataLabels[i] =
        Label(dialog, IDC_LABEL_USERDATA1 + static_cast<int>(i), wxString::Format("UserData%zu", i + 1).utf8_str(), 100,
              wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    userData->Add(c.userDataLabels[i], 0, wxALIGN_CENTER_VERTICAL);
    userData->Add(c.histories[3 + i], 0);
  }
  controls->Add(userData, 0, wxBOTTOM, gap);

  auto* bottom = new wxBoxSizer(wxHORIZONTAL);
  bottom->Add(new wxButton(dialog, IDC_CLEAR_CONSOLE, "Clear Console"), 0, wxRIGHT, 2 * gap);
  c.autoScroll = new wxCheckBox(dialog, IDC_AUTO_SCROLL, "Auto Scroll");
  c.clearOnStart = new wxCheckBox(dialog, IDC_CLEAR_ON_START, "Clear Console(When Script Start)");
  bottom->Add(c.autoScroll, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 2 * gap);
  bottom->Add(c.clearOnStart, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 2 * gap);
  bottom->Add(new wxButton(dialog, IDC_CLEAR_HISTORY, "Clear History"), 0, wxRIGHT, 6 * gap);
  bottom->Add(new wxButton(dialog, IDC_EXIT, "Exit"), 0);
  controls->Add(bottom, 0);

  top->Add(controls, 0, wxALL, 6);
  // Comes last because it measures the finished layout; that size also becomes the smallest the
  // window can take. The dialog now owns the whole sizer tree.
  dialog->SetSizerAndFit(top);
  return c;
}
