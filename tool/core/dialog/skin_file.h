// The skin file "OstrelSkin.skn": a first line "QuorvexSkin 1", then lines
// "<part>.<colour>=#rrggbb" for the parts dialog, button, field and console
// and the colours background and foreground; blank lines and lines starting
// with "#" are ignored. Anything else makes the whole file count as absent.
#pragma once
#include <map>
#include <optional>
#include <string>

#include "tool/core/dialog/display_math.h"

constexpr const char* kSkinFileName = "OstrelSkin.skn";

using SkinColours = std::map<std::string, Rgb>;  // "button.background" -> colour

std::optional<SkinColours> ParseSkin(const std::string& text);
// Reads and parses the file; nullopt when it is missing or damaged.
std::optional<SkinColours> LoadSkinFile(const std::string& path);

// The text colour of disabled controls under the skin: halfway from the
// skin's text colour to its background, so that a control the skin paints
// looks usable only while it is. None when the skin sets no text colour (the
// system's own disabled look then stays).
std::optional<Rgb> DisabledTextColour(const SkinColours& skin);
