/*
 * Colours a window tree from a map of part names to colours. ApplyHomeSkin loads the map from the
 * tool's home folder, sets the screen-wide colour of disabled text and then walks the tree. For
 * each window the walk picks a part by control type and looks up its background and foreground
 * under that name.
 */
#include "tool/gui/skin.h"

#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>

#include <cstdio>
#include <string>

#include "tool/core/app/app_globals.h"

namespace {

// Looks up keys such as "button.background"; a key the skin lacks leaves that colour of the window
// as it was.
void Paint(wxWindow* window, const SkinColours& skin, const std::string& part) {
  auto colour = [](Rgb c) {
    return wxColour(static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g), static_cast<unsigned char>(c.b));
  };
  if (auto at = skin.find(part + ".background"); at != skin.end()) window->SetBackgroundColour(colour(at->second));
  if (auto at = skin.find(part + ".foreground"); at != skin.end()) window->SetForegroundColour(colour(at->second));
}

std::string PartOf(wxWindow* window) {
  if (dynamic_cast<wxButton*>(window) != nullptr) return "button";
  // The multi-line test comes before the general one, since a console is a wxTextCtrl too and
  // would otherwise be painted as a field.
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

void ShowDisabledDimmed(const SkinColours& skin) {
  std::optional<Rgb> dim = DisabledTextColour(skin);
  if (!dim) return;
  // One style for the whole screen, above the colours set on the controls
  // (which the toolkit sets for every state of a control).
  static GtkCssProvider* provider = [] {
    GtkCssProvider* made = gtk_css_provider_new();
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(made),
                                              GTK_STYLE_PROVIDER_PRIORITY_USER);
    return made;
  }();
  char css[64];
  // Each channel is masked to one byte, so it prints as exactly two digits: 18, 52, 96 gives
  // #123460.
  std::snprintf(css, sizeof css, "*:disabled { color: #%02x%02x%02x; }", dim->r & 0xff, dim->g & 0xff, dim->b & 0xff);
  // A new style restyles every window on the screen: only when it changes.
  static std::string loaded;
  if (loaded == css) return;
  loaded = css;
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
}

void ApplyHomeSkin(wxWindow* root) {
  std::string path;
  if (!JoinExePath(kSkinFileName, &path)) return;
  if (std::optional<SkinColours> skin = LoadSkinFile(path)) {
    ShowDisabledDimmed(*skin);
    ApplySkin(root, *skin);
  }
}
