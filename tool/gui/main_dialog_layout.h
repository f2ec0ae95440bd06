// The main dialog's controls and where they stand: the displays on top, the
// console taking every change of size, and the lists, buttons and fields
// below it keeping their distance to the left and bottom edges.
#pragma once
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <array>

#include "tool/gui/display_widgets.h"
#include "tool/gui/history_combo.h"

struct MainDialogControls {
  wxTextCtrl* consoleView = nullptr;
  StaticFader* banner = nullptr;
  DigitDisplay* elapsed = nullptr;
  wxChoice* model = nullptr;
  wxChoice* group = nullptr;
  wxChoice* script = nullptr;
  wxComboBox* firmware = nullptr;
  wxChoice* baud = nullptr;
  wxButton* start = nullptr;
  wxCheckBox* autoScroll = nullptr;
  wxCheckBox* clearOnStart = nullptr;
  std::array<HistoryCombo*, 9> histories{};  // in the order of kHistoryFields
  std::array<wxButton*, 6> xButtons{};
  std::array<wxStaticText*, 6> userDataLabels{};
};

// Creates the controls in dialog, lays them out and fits the dialog to them.
MainDialogControls BuildControls(wxDialog* dialog);
