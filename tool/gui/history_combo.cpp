/*
 * Keeps the list and edit box of a combo box in step with a FieldHistory. The history holds whole
 * texts while the list shows shortened ones in the same order, so a list index is also an entry
 * index. Changes go to the history first, then ShowEntries rebuilds the list. Text is set with
 * ChangeValue, which sends no text event.
 */
#include "tool/gui/history_combo.h"

wxString ToWx(const std::string& text) {
  wxString converted = wxString::FromUTF8(text.data(), text.size());
  // Bytes that are not valid UTF-8 would otherwise vanish from the field.
  if (converted.empty() && !text.empty()) converted = wxString::From8BitData(text.data(), text.size());
  return converted;
}

std::string FromWx(const wxString& text) {
  wxScopedCharBuffer utf8 = text.utf8_str();
  return std::string(utf8.data(), utf8.length());
}

HistoryCombo::HistoryCombo(wxWindow* parent, wxWindowID id, long style)
    : wxComboBox(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_DROPDOWN | style) {
  // A long entry is shown shortened in the list: the choice puts it whole.
  Bind(wxEVT_COMBOBOX, [this](wxCommandEvent& event) {
    SelectEntry(event.GetSelection());
    event.Skip();
  });
}

void HistoryCombo::SelectEntry(int at) {
  const std::vector<std::string>& entries = history_.Entries();
  if (at < 0 || static_cast<size_t>(at) >= entries.size()) return;
  SetSelection(at);
  // Must follow SetSelection, which puts the shortened list text into the edit box.
  ChangeValue(ToWx(entries[static_cast<size_t>(at)]));
}

std::string HistoryCombo::Text() const { return FromWx(GetValue()); }

void HistoryCombo::SetText(const std::string& text) { ChangeValue(ToWx(text)); }

void HistoryCombo::ShowEntries() {
  // Clear empties the edit box along with the list, so the text is kept and put back.
  wxString current = GetValue();
  Clear();
  for (const std::string& entry : history_.Entries()) Append(ToWx(ShownEntry(entry, kShownChars)));
  ChangeValue(current);
}

void HistoryCombo::LoadHistory(SettingsStore& store, const std::string& section, const std::string& prefix) {
  std::string current = history_.Load(store, section, prefix);
  ShowEntries();
  if (current.empty()) {
    ChangeValue(wxEmptyString);
    return;
  }
  int at = history_.Find(current);
  if (at >= 0) {
    SelectEntry(at);
  } else {
    ChangeValue(ToWx(current));
  }
}

void HistoryCombo::StoreValue() {
  std::string text = Text();
  if (text.empty()) return;
  history_.Add(text);
  ShowEntries();
  // Relies on the history putting the newest entry first.
  SelectEntry(0);
}

void HistoryCombo::SaveHistory(SettingsStore& store) { history_.Save(store, Text()); }

void HistoryCombo::ClearHistory(SettingsStore& store) {
  history_.Clear(store);
  Clear();
  ChangeValue(wxEmptyString);
}
