/*
 * Brings a saved window rectangle back into view on the present displays. PlaceOnDisplays first
 * looks for a display where the window is still reachable; failing that, it picks the one with the
 * smallest gap, then shrinks and shifts the rectangle to fit.
 */
#include "tool/core/dialog/window_placement.h"

#include <algorithm>
#include <cstdint>

namespace {

int Overlap(int start, int length, int otherStart, int otherLength) {
  // Negative when the ranges lie apart, which fails the test in Reachable.
  return std::min(start + length, otherStart + otherLength) - std::max(start, otherStart);
}

// Gap between two ranges along one axis; 0 when they meet or overlap.
int64_t Gap(int start, int length, int otherStart, int otherLength) {
  if (start + length < otherStart) return static_cast<int64_t>(otherStart) - (start + length);
  if (otherStart + otherLength < start) return static_cast<int64_t>(start) - (otherStart + otherLength);
  return 0;
}

bool Reachable(const ScreenRect& window, const ScreenRect& display) {
  // A window smaller than 40 pixels cannot show that many, so its whole width or height is
  // required instead.
  return Overlap(window.x, window.w, display.x, display.w) >= std::min(kMinVisiblePixels, window.w) &&
         Overlap(window.y, window.h, display.y, display.h) >= std::min(kMinVisiblePixels, window.h);
}

// Start of a range of length inside the display's range, as near to start as fits.
int Clamp(int start, int length, int displayStart, int displayLength) {
  // A start of 1900 and length 800 on a display from 0 to 1920 gives 1120. The outer max lets the
  // display's start win if the range is too long.
  return std::max(displayStart, std::min(start, displayStart + displayLength - length));
}

}  // namespace

ScreenRect PlaceOnDisplays(ScreenRect saved, const std::vector<ScreenRect>& displays) {
  if (displays.empty()) return saved;
  for (const ScreenRect& display : displays) {
    if (Reachable(saved, display)) return saved;
  }
  const ScreenRect* nearest = &displays.front();
  int64_t best = INT64_MAX;
  for (const ScreenRect& display : displays) {
    const int64_t dx = Gap(saved.x, saved.w, display.x, display.w);
    const int64_t dy = Gap(saved.y, saved.h, display.y, display.h);
    // Squared distances order the same as real ones, and the strict comparison keeps the earlier
    // display on a tie.
    if (dx * dx + dy * dy < best) {
      best = dx * dx + dy * dy;
      nearest = &display;
    }
  }
  ScreenRect placed = saved;
  // The size is cut before the position is worked out, because Clamp needs a length that fits the
  // display.
  placed.w = std::min(saved.w, nearest->w);
  placed.h = std::min(saved.h, nearest->h);
  placed.x = Clamp(saved.x, placed.w, nearest->x, nearest->w);
  placed.y = Clamp(saved.y, placed.h, nearest->y, nearest->h);
  return placed;
}
