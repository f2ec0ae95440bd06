/*
 * Checks the calculations behind the dialog's display: banner fade and colours, the cell numbers
 * for a digit display and the elapsed time text. They are plain functions of their arguments, so
 * the cases are tables of input and result.
 */
#include "tool/core/dialog/display_math.h"

#include <gtest/gtest.h>

namespace {

TEST(Fade, StraightLineFromBackgroundToTarget) {
  const Rgb background{230, 230, 250};
  const Rgb target{60, 60, 0};
  struct Case {
    int steps;
    int64_t ms;
    Rgb colour;
  } cases[] = {
      {50, 0, background},                                 // invisible right after the text is set
      {50, 9, background},    {50, 250, {145, 145, 125}},  // half-way after 250 ms
      {50, 490, {64, 64, 5}}, {50, 500, target},           // there after 500 ms
      {50, 5000, target},     {0, 0, target},              // no steps: at once
  };
  // Steps last 10 ms, so 9 ms still shows the background. At 490 ms, step 49 of 50, red is 230 -
  // 170 * 49 / 50 = 64 in whole numbers.
  for (const Case& c : cases) EXPECT_EQ(FadeColour(background, target, c.steps, c.ms), c.colour) << c.ms;
}

TEST(Fade, ShadowAndBannerColours) {
  EXPECT_EQ(ShadowColour({0, 0, 0}), (Rgb{0, 0, 0}));
  // Each channel drops by 50 and stops at 0, as 30 does here.
  EXPECT_EQ(ShadowColour({255, 100, 30}), (Rgb{205, 50, 0}));
  EXPECT_EQ(BannerColoursFor(1).background, (Rgb{230, 230, 250}));
  EXPECT_EQ(BannerColoursFor(1).text, (Rgb{60, 60, 0}));
  EXPECT_EQ(BannerColoursFor(2).background, (Rgb{255, 100, 100}));
  EXPECT_EQ(BannerColoursFor(2).text, (Rgb{10, 10, 100}));
  EXPECT_EQ(BannerColoursFor(0).background, (Rgb{0, 0, 0}));
  EXPECT_EQ(BannerColoursFor(7).text, (Rgb{0, 0, 0}));
}

TEST(DigitCells, DigitsMinusColonAndBlank) {
  EXPECT_EQ(DigitCells("00:00:00", 8), (std::vector<int>{0, 0, 12, 0, 0, 12, 0, 0}));
  // Cells 0 to 9 are the digits, 10 is blank, 11 minus and 12 colon; other characters become
  // blank.
  EXPECT_EQ(DigitCells("-9a 5", 5), (std::vector<int>{11, 9, 10, 10, 5}));
  EXPECT_EQ(DigitCells("12", 4), (std::vector<int>{1, 2, 10, 10}));  // past the text: blank
  EXPECT_EQ(DigitCells("123456", 2), (std::vector<int>{1, 2}));
}

TEST(ElapsedText, HoursMinutesSecondsWrappingAtADay) {
  struct Case {
    int64_t seconds;
    const char* text;
  } cases[] = {{0, "00:00:00"},     {1, "00:00:01"},     {59, "00:00:59"},    {3599, "00:59:59"}, {3600, "01:00:00"},
               {86399, "23:59:59"}, {86400, "00:00:00"}, {90061, "01:01:01"}, {-5, "00:00:00"}};
  // 90061 is one day plus 3661 seconds, hence 01:01:01. Negative times show as zero.
  for (const Case& c : cases) EXPECT_EQ(FormatElapsed(c.seconds), c.text) << c.seconds;
}

}  // namespace
