/*
 * Turns a skin file into a map from "part.colour" keys to RGB values and derives the disabled text
 * colour from that map. LoadSkinFile limits the size and passes the text to ParseSkin, which
 * returns a map only if each line is acceptable, so callers never get a half-read skin. A skin
 * with just its header line gives an empty map, which differs from nullopt.
 */
#include "tool/core/dialog/skin_file.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "host/regular_file.h"

namespace {

constexpr size_t kMaxSkinFile = 64 * 1024;

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool ParseHexColour(const std::string& text, Rgb* colour) {
  if (text.size() != 7 || text[0] != '#') return false;
  for (size_t i = 1; i < 7; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  // The digit test above rules out the blanks, signs and "0x" that strtol would also take.
  // "#ff8000" becomes 255, 128, 0.
  long value = std::strtol(text.c_str() + 1, nullptr, 16);
  *colour =
      Rgb{static_cast<int>(value >> 16 & 0xFF), static_cast<int>(value >> 8 & 0xFF), static_cast<int>(value & 0xFF)};
  return true;
}

}  // namespace

std::optional<SkinColours> ParseSkin(const std::string& text) {
  static const std::set<std::string> kParts = {"dialog", "button", "field", "console"};
  static const std::set<std::string> kColours = {"background", "foreground"};
  std::istringstream in(text);
  std::string line;
  // Trim also removes "\r", so files with CRLF line ends pass.
  if (!std::getline(in, line) || Trim(line) != "QuorvexSkin 1") return std::nullopt;
  SkinColours colours;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    size_t equals = line.find('=');
    size_t dot = line.find('.');
    // The dot has to stand before the equals sign, or the length taken for the name below would
    // wrap around.
    if (equals == std::string::npos || dot == std::string::npos || dot > equals) return std::nullopt;
    std::string part = Trim(line.substr(0, dot));
    std::string name = Trim(line.substr(dot + 1, equals - dot - 1));
    Rgb colour;
    if (kParts.count(part) == 0 || kColours.count(name) == 0 ||
        !ParseHexColour(Trim(line.substr(equals + 1)), &colour)) {
      return std::nullopt;
    }
    // A key given twice keeps its last colour.
    colours[part + "." + name] = colour;
  }
  return colours;
}

std::optional<SkinColours> LoadSkinFile(const std::string& path) {
  std::ifstream in;
  if (!open_regular_stream(path, &in, std::ios::binary)) return std::nullopt;
  // One byte more than the limit is requested, so that a file over 64 KiB shows itself by filling
  // the buffer instead of being cut and parsed.
  std::string text(kMaxSkinFile + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxSkinFile) return std::nullopt;
  return ParseSkin(text);
}

std::optional<Rgb> DisabledTextColour(const SkinColours& skin) {
  auto first = [&skin](const char* colour) -> std::optional<Rgb> {
    // The first part that sets the colour wins, and each colour is looked up separately: the text
    // may come from dialog and the background from field.
    for (const char* part : {"dialog", "field", "button"}) {
      if (auto at = skin.find(std::string(part) + "." + colour); at != skin.end()) return at->second;
    }
    return std::nullopt;
  };
  std::optional<Rgb> text = first("foreground");
  if (!text) return std::nullopt;
  const Rgb background = first("background").value_or(Rgb{255, 255, 255});
  // Integer halves round down: text 0 on the default background 255 gives 127.
  return Rgb{(text->r + background.r) / 2, (text->g + background.g) / 2, (text->b + background.b) / 2};
}
