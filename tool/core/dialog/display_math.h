// The arithmetic of the dialog's displays: the banner's fade and colours,
// the digit cells of the elapsed-time display and its text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// The colour elapsedMs into a fade of steps 10 ms steps: on a straight line
// from the background to the target, reached after steps x 10 ms.
Rgb FadeColour(Rgb background, Rgb target, int steps, int64_t elapsedMs);
// The drop shadow: the background with 50 taken from each channel (not below 0).
Rgb ShadowColour(Rgb background);

struct BannerColours {
  Rgb background;
  Rgb text;
};
// Type 1 normal, 2 error, any other black on black.
BannerColours BannerColoursFor(int type);
constexpr int kBannerFadeSteps = 50;

// The glyph cells of the digit strip: 0-9 the digits, 10 blank, 11 minus, 12 colon.
constexpr int kDigitCellCount = 13;
constexpr int kBlankCell = 10;
constexpr int kMinusCell = 11;
constexpr int kColonCell = 12;
// The cell for each of count positions; positions past the text are blank.
std::vector<int> DigitCells(const std::string& text, int count);

// "hh:mm:ss" of elapsed seconds, the hours counted modulo 24.
std::string FormatElapsed(int64_t seconds);
