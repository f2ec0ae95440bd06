/*
 * Checks where a saved window rectangle goes on the displays present now. One that can still be
 * reached stays as saved; otherwise it moves to the nearest display and shrinks if it is larger.
 * The displays are plain data, so no real screen is needed.
 */
#include "tool/core/dialog/window_placement.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowPlacement, AWindowOffEveryDisplayComesBackToTheNearest) {
  const std::vector<ScreenRect> one{{0, 0, 1280, 1024}};
  // A second monitor right of the first; or a smaller one left of the origin.
  const std::vector<ScreenRect> two{{0, 0, 1280, 1024}, {1280, 0, 1920, 1080}};
  // The second display ends at 200 + 768 = 968, so a window 600 high can start no lower than 368.
  const std::vector<ScreenRect> offset{{0, 0, 1280, 1024}, {-1024, 200, 1024, 768}};
  // A moved window stops at the nearest edge that holds it whole: on 1280 x 1024, a window of 800
  // x 600 saved at 3000, 3000 lands at 1280 - 800 = 480 and 1024 - 600 = 424.
  struct Case {
    const char* what;
    const std::vector<ScreenRect>& displays;
    ScreenRect saved;
    ScreenRect placed;
  } cases[] = {
      {"on screen: as saved", one, {100, 80, 800, 600}, {100, 80, 800, 600}},
      {"partly off but reachable: as saved", one, {1000, 900, 800, 600}, {1000, 900, 800, 600}},
      {"far right and below", one, {3000, 3000, 800, 600}, {480, 424, 800, 600}},
      {"far left and above", one, {-5000, -4000, 800, 600}, {0, 0, 800, 600}},
      {"only a sliver visible", one, {1250, 100, 800, 600}, {480, 100, 800, 600}},
      {"larger than the display is shrunk", one, {4000, 0, 2000, 1500}, {0, 0, 1280, 1024}},
      {"on the second monitor: as saved", two, {2000, 300, 800, 600}, {2000, 300, 800, 600}},
      {"second monitor gone", one, {2000, 300, 800, 600}, {480, 300, 800, 600}},
      {"nearest of two", two, {4000, 50, 800, 600}, {2400, 50, 800, 600}},
      {"monitor left of the origin", offset, {-3000, 400, 800, 600}, {-1024, 368, 800, 600}},
      {"below both, nearer the first", offset, {-900, 2000, 800, 600}, {0, 424, 800, 600}},
  };
  for (const Case& c : cases) EXPECT_EQ(PlaceOnDisplays(c.saved, c.displays), c.placed) << c.what;
}

TEST(WindowPlacement, WithoutDisplaysNothingMoves) {
  EXPECT_EQ(PlaceOnDisplays({3000, 3000, 800, 600}, {}), (ScreenRect{3000, 3000, 800, 600}));
}

}  // namespace
