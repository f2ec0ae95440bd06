// Where a saved window goes when it is restored: the displays of this session
// may differ from those of the session that saved it.
#pragma once
#include <vector>

struct ScreenRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const ScreenRect&) const = default;
};

// At least this much of a window, in both directions, on one display counts
// as reachable: enough to see it and grab it.
constexpr int kMinVisiblePixels = 40;

// The saved rectangle when it is reachable on one of the displays; else the
// rectangle moved (and, when larger, shrunk) onto the display nearest to it.
// No displays: the rectangle unchanged.
ScreenRect PlaceOnDisplays(ScreenRect saved, const std::vector<ScreenRect>& displays);
