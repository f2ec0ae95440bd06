/*
 * Stateless arithmetic that turns elapsed time and type numbers into colours, digit cells and
 * clock text. FadeColour converts milliseconds to a step number, settles both ends of the fade and
 * leaves FadeChannel to interpolate red, green and blue separately.
 */
#include "tool/core/dialog/display_math.h"

#include <cstdio>

namespace {

int FadeChannel(int background, int target, int steps, int64_t k) {
  // The division is done in double because an integer quotient would lose small differences. From
  // 200 to 100 in 50 steps, k = 25 gives 200 - 100 / 50 * 25 = 150.
  return background - static_cast<int>(static_cast<double>(background - target) / steps * static_cast<double>(k));
}

}  // namespace

Rgb FadeColour(Rgb background, Rgb target, int steps, int64_t elapsedMs) {
  int64_t k = elapsedMs / 10;
  // Returning the target itself ends the fade on the exact colour, free of rounding.
  if (k >= steps) return target;
  if (k < 0) k = 0;
  return Rgb{FadeChannel(background.r, target.r, steps, k), FadeChannel(background.g, target.g, steps, k),
             FadeChannel(background.b, target.b, steps, k)};
}

Rgb ShadowColour(Rgb background) {
  auto down = [](int channel) { return channel < 50 ? 0 : channel - 50; };
  return Rgb{down(background.r), down(background.g), down(background.b)};
}

BannerColours BannerColoursFor(int type) {
  if (type == 1) return {Rgb{230, 230, 250}, Rgb{60, 60, 0}};
  if (type == 2) return {Rgb{255, 100, 100}, Rgb{10, 10, 100}};
  return {Rgb{0, 0, 0}, Rgb{0, 0, 0}};
}

std::vector<int> DigitCells(const std::string& text, int count) {
  std::vector<int> cells;
  for (int i = 0; i < count; ++i) {
    char c = i < static_cast<int>(text.size()) ? text[static_cast<size_t>(i)] : ' ';
    if (c >= '0' && c <= '9') {
      cells.push_back(c - '0');
    } else if (c == '-') {
      cells.push_back(kMinusCell);
    } else if (c == ':') {
      cells.push_back(kColonCell);
    } else {
      cells.push_back(kBlankCell);
    }
  }
  return cells;
}

std::string FormatElapsed(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[16];
  // 90061 seconds are 25 h 1 min 1 s and show as 01:01:01.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds / 3600 % 24),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}
