/*
 * Decides whether a control is enabled; the run lock is tested first, so FieldStatus can only
 * disable further controls, never unlock one.
 */
#include "tool/core/dialog/dialog_controls.h"

#include <algorithm>

bool FieldStatusAllows(const std::string& status, size_t position) {
  return position < status.size() && status[position] == '1';
}

bool ControlEnabled(int id, bool running, const std::string& fieldStatus) {
  if (running && std::find(kRunLockedControls.begin(), kRunLockedControls.end(), id) != kRunLockedControls.end()) {
    return false;
  }
  auto at = std::find(kFieldStatusControls.begin(), kFieldStatusControls.end(), id);
  if (at == kFieldStatusControls.end()) return true;
  // IDC_SSID, for example, is at index 2, so the text "110" disables it.
  return FieldStatusAllows(fieldStatus, static_cast<size_t>(at - kFieldStatusControls.begin()));
}
