// Where the chip goes: the text plan from the caret and the field, the three placement rules
// with their fallbacks, the edge clamp, and the light or dark choice from the pixels below.
#include <gtest/gtest.h>

#include "chip/ChipPlacement.h"

namespace chip {
namespace {

// One screen 1440 x 900 whose visible frame leaves 25 points of menu bar at the top, and a
// second screen 1000 x 800 to its right; the mouse is on no screen unless a case moves it.
ScreenLayout twoScreens() {
  ScreenLayout l;
  l.screens.push_back({{0, 0, 1440, 900}, {0, 0, 1440, 875}});
  l.screens.push_back({{1440, 100, 1000, 800}, {1440, 100, 1000, 780}});
  l.main = 0;
  l.mouse = {-5000, -5000};
  return l;
}

ShowCommand command(std::string mode, std::optional<base::Rect> anchor) {
  ShowCommand c;
  c.mode = std::move(mode);
  c.anchor = anchor;
  return c;
}

base::Rect place(const ShowCommand& c, base::Size size, const ScreenLayout& layout = twoScreens()) {
  return placeChip(c, planText(c), size, layout);
}

void expectRect(const base::Rect& actual, const base::Rect& expected) {
  EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
  EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
  EXPECT_EQ(actual.size, expected.size);
}

TEST(ChipPlacementTest, GhostTextCentresItsLineOnTheCaret) {
  const ShowCommand c = command("ghost", base::Rect(500, 300, 2, 20));
  const ChipTextPlan plan = planText(c);
  EXPECT_TRUE(plan.caret);
  EXPECT_DOUBLE_EQ(plan.fontSize, 14);
  EXPECT_TRUE(plan.samplesBackground);
  // Top edge 0.2 below the caret's top (system y 600).
  expectRect(place(c, {120, 30}), {503, 599.8 - 30, 120, 30});
  EXPECT_DOUBLE_EQ(planText(command("ghost", base::Rect(500, 300, 2, 40))).fontSize, 28);
  // A wide anchor is no caret: 13 in, 4 down, and the card's font.
  const ShowCommand wide = command("ghost", base::Rect(500, 300, 40, 20));
  EXPECT_DOUBLE_EQ(planText(wide).fontSize, 14);
  expectRect(place(wide, {120, 30}), {513, 596 - 30, 120, 30});
}

TEST(ChipPlacementTest, GhostTextStaysFourPointsInsideTheVisibleFrame) {
  expectRect(place(command("ghost", base::Rect(1430, 10, 2, 20)), {120, 30}),
             {1440 - 124, 875 - 34, 120, 30});
  // Larger than the room: the low edges win.
  expectRect(place(command("ghost", base::Rect(1430, 10, 2, 20)), {2000, 1000}),
             {4, 4, 2000, 1000});
}

TEST(ChipPlacementTest, GhostTextInAFieldStartsWhereTheFieldsTextStarts) {
  ShowCommand c = command("ghost", base::Rect(500, 300, 2, 20));
  c.field = std::vector<double>{300, 290, 500, 40};
  ChipTextPlan plan = planText(c);
  ASSERT_TRUE(plan.fixedWidth);
  EXPECT_DOUBLE_EQ(*plan.fixedWidth, 476);
  EXPECT_DOUBLE_EQ(plan.textX, 312);
  EXPECT_DOUBLE_EQ(plan.firstLineIndent, 191);
  EXPECT_FALSE(plan.wraps);
  EXPECT_EQ(plan.layoutWidth, 476);
  EXPECT_EQ(place(c, {476, 30}).x(), 312);

  // Too far right to leave 40 points on the caret's line: the text starts on the next line,
  // one caret height plus 2 lower.
  c.anchor = base::Rect(770, 300, 2, 20);
  plan = planText(c);
  EXPECT_TRUE(plan.wraps);
  EXPECT_DOUBLE_EQ(plan.firstLineIndent, 0);
  EXPECT_EQ(plan.placementAnchor, base::Rect(770, 322, 2, 20));
  expectRect(place(c, {476, 30}), {312, 900 - 322 - 0.2 - 30, 476, 30});

  // A field of 50 points or one of another length is no field.
  c.field = std::vector<double>{300, 290, 50, 40};
  EXPECT_FALSE(planText(c).fixedWidth);
  c.field = std::vector<double>{300, 290, 500, 40, 1};
  EXPECT_FALSE(planText(c).fixedWidth);
}

TEST(ChipPlacementTest, BackedGhostTextGoesOneLineDownWithoutTheFieldsWidth) {
  ShowCommand c = command("ghost", base::Rect(500, 300, 2, 20));
  c.backed = true;
  c.field = std::vector<double>{300, 290, 500, 40};
  const ChipTextPlan plan = planText(c);
  EXPECT_EQ(plan.placementAnchor, base::Rect(500, 323, 2, 20));
  EXPECT_FALSE(plan.samplesBackground);
  EXPECT_FALSE(plan.layoutWidth);
  EXPECT_EQ(plan.layoutIndent, 0);
  EXPECT_TRUE(plan.layoutBacked);
  EXPECT_EQ(place(c, {200, 30}).x(), 503) << "a backed chip is not moved to the field's text";

  ShowCommand withOptions = command("ghost", base::Rect(500, 300, 2, 20));
  withOptions.options = std::vector<std::string>{};
  EXPECT_TRUE(planText(withOptions).layoutBacked) << "options, even none, count as backed";
  EXPECT_FALSE(planText(withOptions).samplesBackground);
}

TEST(ChipPlacementTest, ACardGoesBelowTheCaretWhenThereIsRoomElseAbove) {
  ScreenLayout l = twoScreens();
  l.screens[0].visibleFrame = {0, 0, 1440, 875};
  // 30 points below the caret, less than 60 + 14: above, 14 over the caret's top.
  expectRect(place(command("card", base::Rect(100, 850, 2, 20)), {200, 60}, l), {100, 64, 200, 60});
  expectRect(place(command("card", base::Rect(100, 100, 2, 20)), {200, 60}, l),
             {100, 706, 200, 60});
  // Room neither below nor above: below anyway, then clamped.
  expectRect(place(command("card", base::Rect(100, 400, 2, 20)), {200, 870}, l),
             {100, 12, 200, 870});
  // Clamped 12 inside the visible frame on the right.
  expectRect(place(command("card", base::Rect(1400, 100, 2, 20)), {200, 60}, l),
             {1228, 706, 200, 60});
}

TEST(ChipPlacementTest, ACardWithoutAUsableCaretGoesNearTheFallbackOrTheBox) {
  ShowCommand c = command("card", base::Rect(100, 100, 300, 200));  // a box, not a caret
  // Near the box: 14 below it.
  expectRect(place(c, {200, 60}), {100, 900 - 300 - 14 - 60, 200, 60});
  c.fallback = base::Rect(600, 500, 100, 20);
  expectRect(place(c, {200, 60}), {600, 900 - 520 - 14 - 60, 200, 60});
  // A zero width is no caret either, whatever the height.
  ShowCommand flat = command("card", base::Rect(100, 100, 0, 20));
  flat.fallback = base::Rect(600, 500, 100, 20);
  expectRect(place(flat, {200, 60}), {600, 900 - 520 - 14 - 60, 200, 60});
  // With nothing at all: centred across, somewhat below the middle.
  expectRect(place(command("card", std::nullopt), {200, 60}), {620, 437.5 - 30 - 131.25, 200, 60});
}

TEST(ChipPlacementTest, TheFallbackFollowsThePointerOnItsScreen) {
  ScreenLayout l = twoScreens();
  l.mouse = {700, 400};
  ShowCommand c = command("card", std::nullopt);
  c.fallback = base::Rect(600, 500, 100, 20);
  expectRect(place(c, {200, 60}, l), {712, 400 - 12 - 60, 200, 60});
  // A fallback on the other screen: the pointer is not on that screen, so just below it.
  c.fallback = base::Rect(1600, 200, 100, 20);
  expectRect(place(c, {200, 60}, l), {1600, 900 - 220 - 14 - 60, 200, 60});
}

TEST(ChipPlacementTest, TheCornerIsSixteenPointsInsideTheVisibleFramesTopRight) {
  ShowCommand c = command("ghost", base::Rect(500, 300, 2, 20));
  c.corner = true;
  // The main screen.
  expectRect(place(c, {200, 60}), {1440 - 216, 875 - 76, 200, 60});
  c.fallback = base::Rect(1700, 300, 100, 100);  // on the second screen
  expectRect(place(c, {200, 60}), {2440 - 216, 880 - 76, 200, 60});
  ScreenLayout l = twoScreens();
  l.mouse = {2000, 500};
  c.fallback.reset();
  // The mouse's screen.
  expectRect(place(c, {200, 60}, l), {2440 - 216, 880 - 76, 200, 60});
}

TEST(ChipPlacementTest, WithoutScreensTheChipGoesTo24And24) {
  const ScreenLayout none;
  for (const char* mode : {"card", "ghost"}) {
    ShowCommand c = command(mode, base::Rect(500, 300, 2, 20));
    expectRect(place(c, {200, 60}, none), {24, 24, 200, 60});
    c.corner = true;
    expectRect(place(c, {200, 60}, none), {24, 24, 200, 60});
  }
}

TEST(ChipPlacementTest, ScreenLookupsUseTheirOwnEdgeRules) {
  const ScreenLayout l = twoScreens();
  // Screen coordinates: the second screen spans y 0...800 from the top (its top is system 900).
  EXPECT_EQ(screenContaining(l, {1440, 0}), 0u) << "edges are inclusive, the first screen wins";
  EXPECT_EQ(screenContaining(l, {2440, 800}), 1u);
  EXPECT_FALSE(screenContaining(l, {2440.5, 10}));
  ScreenLayout m = l;
  m.mouse = {1440, 500};
  EXPECT_EQ(screenOfMouse(m), 1u) << "a right edge is not the screen's";
  m.mouse = {100, 900};
  EXPECT_FALSE(screenOfMouse(m)) << "nor is the top edge";
}

TEST(ChipPlacementTest, EdgeClampKeepsTheSizeAndLetsTheLowEdgeWin) {
  const base::Rect v(0, 0, 1440, 875);
  EXPECT_EQ(edgeClamped({-50, -50, 100, 40}, v), base::Rect(12, 12, 100, 40));
  EXPECT_EQ(edgeClamped({1400, 870, 100, 40}, v), base::Rect(1328, 823, 100, 40));
  EXPECT_EQ(edgeClamped({500, 500, 1500, 900}, v), base::Rect(12, 12, 1500, 900));
}

TEST(ChipPlacementTest, TheSampleCoversTheCaretsLineWithinLimits) {
  EXPECT_EQ(sampleRect({500, 300, 2, 20}), base::Rect(500, 300, 200, 20));
  EXPECT_EQ(sampleRect({500, 300, 400, 100}), base::Rect(500, 300, 240, 40));
  EXPECT_EQ(sampleRect({500, 300, 50, 5}), base::Rect(500, 300, 120, 16));
}

TEST(ChipPlacementTest, MidGreyIsDarkAndWhiteIsLight) {
  EXPECT_FALSE(isLightBackground(128, 128, 128));  // 0.502
  EXPECT_TRUE(isLightBackground(255, 255, 255));
  EXPECT_TRUE(isLightBackground(141, 141, 141));  // 0.553
  EXPECT_FALSE(isLightBackground(255, 0, 255));   // magenta: bright, but little green
}

TEST(ChipPlacementTest, ThePictureIsAveragedAsPremultipliedPixels) {
  base::png::Image half;
  half.width = 2;
  half.height = 1;
  // White, and fully transparent: half the light of white.
  half.pixels = {255, 255, 255, 255, 0, 0, 0, 0};
  EXPECT_EQ(averagePixel(half), (Rgb{128, 128, 128}));
  base::png::Image narrow;
  narrow.width = 1;
  narrow.height = 1;
  narrow.pixels = {255, 255, 255, 255};
  EXPECT_FALSE(averagePixel(narrow)) << "less than 2 pixels wide counts as no picture";
  half.pixels.resize(4);
  EXPECT_FALSE(averagePixel(half)) << "short rows are no picture";
}

}  // namespace
}  // namespace chip
