// A drop-down field with an edit box whose list is its recent texts.
#pragma once
#include <wx/combobox.h>

#include <string>

#include "tool/core/dialog/field_history.h"

class HistoryCombo : public wxComboBox {
 public:
  // The list shows an entry with at most this many characters.
  static constexpr size_t kShownChars = 64;

  HistoryCombo(wxWindow* parent, wxWindowID id, long style = 0);

  // Loads the list and restores the saved current text: the entry equal to
  // it is selected, otherwise it goes into the edit box.
  void LoadHistory(SettingsStore& store, const std::string& section, const std::string& prefix);
  // The current text, when not empty, becomes the newest entry.
  void StoreValue();
  void SaveHistory(SettingsStore& store);
  void ClearHistory(SettingsStore& store);
  std::string Text() const;
  void SetText(const std::string& text);
  const FieldHistory& History() const { return history_; }

 private:
  void ShowEntries();
  // Selects an entry; the field takes its whole text, not the shown one.
  void SelectEntry(int at);

  FieldHistory history_;
};

wxString ToWx(const std::string& text);
std::string FromWx(const wxString& text);
