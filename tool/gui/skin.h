// Applies the skin file's colours to a window and every window inside it.
#pragma once
#include <wx/window.h>

#include "tool/core/dialog/skin_file.h"

void ApplySkin(wxWindow* root, const SkinColours& skin);
// Disabled controls of every window show the skin's disabled text colour.
void ShowDisabledDimmed(const SkinColours& skin);
// Loads "OstrelSkin.skn" from the tool's home folder and applies it; a
// missing or damaged file leaves the default look, without a word.
void ApplyHomeSkin(wxWindow* root);
