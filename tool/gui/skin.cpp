#include "tool/gui/skin.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>

#include "tool/core/app/app_globals.h"

namespace {

void Paint(wxWindow* window, const SkinColours& skin, const std::string& part) {
  auto colour = [](Rgb c) {
    return wxColour(static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g), static_cast<unsigned char>(c.b));
  };
  if (auto at = skin.find(part + ".background"); at != skin.end()) window->SetBackgroundColour(colour(at->second));
  if (auto at = skin.find(part + ".foreground"); at != skin.end()) window->SetForegroundColour(colour(at->second));
}

std::string PartOf(wxWindow* window) {
  if (dynamic_cast<wxButton*>(window) != nullptr) return "button";
  if (auto* text = dynamic_cast<wxTextCtrl*>(window); text != nullptr && text->IsMultiLine()) return "console";
  if (dynamic_cast<wxTextCtrl*>(window) != nullptr || dynamic_cast<wxComboBox*>(window) != nullptr ||
      dynamic_cast<wxChoice*>(window) != nullptr) {
    return "field";
  }
  return "dialog";
}

}  // namespace

void ApplySkin(wxWindow* root, const SkinColours& skin) {
  Paint(root, skin, PartOf(root));
  for (wxWindow* child : root->GetChildren()) {
    // Owner-drawn displays keep their own colours.
    if (child->GetBackgroundStyle() == wxBG_STYLE_PAINT) continue;
    ApplySkin(child, skin);
  }
}

void ApplyHomeSkin(wxWindow* root) {
  std::string path;
  if (!JoinExePath(kSkinFileName, &path)) return;
  if (std::optional<SkinColours> skin = LoadSkinFile(path)) ApplySkin(root, *skin);
}
