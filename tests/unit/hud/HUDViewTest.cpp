// The view's drawing, probed in an off-screen picture: the outline and its pill, their easing,
// the pill's texts, and the window frame.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base/clock.h"
#include "hud/HUDView.h"
#include "platform/appkit/GraphicsContext.h"
#include "support/ViewPicture.h"

namespace hud {
namespace {

namespace ak = platform::appkit;

// One draw of a view into a transparent picture of its size at scale 1.
class Picture : public support::ViewPicture {
 public:
  explicit Picture(HUDView& view)
      : ViewPicture(view.bounds().width(), view.bounds().height(), [&](cairo_t* cr) {
          ak::GraphicsContext context(cr, view.bounds(), false);
          view.draw(context, view.bounds());
        }) {}

  int alpha(double x, double y) const { return static_cast<int>(at(x, y) >> 24); }
  // Green clearly above red: the teal of the outline (or of a dot), not the ink of a pill.
  bool isTeal(double x, double y) const {
    const std::uint32_t v = at(x, y);
    const int r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF;
    return (v >> 24) > 0 && g > r + 8;
  }
  // Dark and fairly opaque: the ink of a pill.
  bool isInk(double x, double y) const {
    const std::uint32_t v = at(x, y);
    const int a = static_cast<int>(v >> 24), g = (v >> 8) & 0xFF;
    return a > 140 && g < 60;
  }
  bool isEmpty() const {
    for (int y = 0; y < height(); ++y)
      for (int x = 0; x < width(); ++x)
        if (alpha(x, y) != 0) return false;
    return true;
  }
};

class HUDViewTest : public ::testing::Test {
 protected:
  base::VirtualClock clock;
  base::ScopedClock scoped{clock};
  HUDView view{{0, 0, 600, 400}};
};

TEST_F(HUDViewTest, FirstFrameDrawsTheOutlineOnTheFieldWithItsPillAbove) {
  view.fieldRect = base::Rect(100, 100, 200, 40);
  view.fieldLabel = "Search";
  Picture p(view);
  EXPECT_EQ(view.fieldShown, view.fieldRect) << "no glide from nowhere";
  // The inner line runs 4 points outside the field; the outer glow 1.5 further.
  EXPECT_TRUE(p.isTeal(96, 120)) << "left edge";
  EXPECT_TRUE(p.isTeal(304, 120)) << "right edge";
  EXPECT_TRUE(p.isTeal(200, 96)) << "bottom edge";
  EXPECT_EQ(p.alpha(200, 120), 0) << "the field itself stays visible";
  EXPECT_EQ(p.alpha(200, 80), 0) << "nothing below the outline";
  // The pill starts 7 points above the outline at its left: (98, 151, ...); probed in its
  // rounded left end, before the dot and the text.
  EXPECT_TRUE(p.isInk(101, 157));
  EXPECT_EQ(p.alpha(500, 157), 0) << "a short label makes a short pill";
}

TEST_F(HUDViewTest, OutlineGlidesSixteenPercentAFrameAndJumpsFarMoves) {
  view.fieldRect = base::Rect(100, 100, 200, 40);
  { Picture p(view); }
  view.fieldRect = base::Rect(200, 100, 200, 40);
  { Picture p(view); }
  EXPECT_DOUBLE_EQ(view.fieldShown->x(), 116);
  { Picture p(view); }
  EXPECT_DOUBLE_EQ(view.fieldShown->x(), 116 + 84 * 0.16);
  EXPECT_DOUBLE_EQ(view.fieldShown->y(), 100);

  // 300 across and 250 down: 550 points between the centres.
  view.fieldRect = base::Rect(500, -150, 200, 40);
  { Picture p(view); }
  EXPECT_EQ(view.fieldShown, view.fieldRect);
}

TEST_F(HUDViewTest, EasingApproachesTheTargetInEverySide) {
  const base::Rect target(300, 200, 120, 30);
  std::optional<base::Rect> shown = base::Rect(200, 150, 200, 60);
  double last = 1e9;
  for (int i = 0; i < 80; ++i) {
    shown = easedFieldRect(shown, target);
    const double gap = std::fabs(shown->x() - target.x()) + std::fabs(shown->y() - target.y()) +
                       std::fabs(shown->width() - target.width()) +
                       std::fabs(shown->height() - target.height());
    EXPECT_LT(gap, last);
    last = gap;
  }
  EXPECT_LT(last, 0.01);
}

TEST_F(HUDViewTest, PillFlipsBelowAFieldNearTheTop) {
  // The field's top edge 10 points below the top of the view.
  view.fieldRect = base::Rect(100, 400 - 10 - 30, 200, 30);
  view.fieldLabel = "Subject";
  Picture p(view);
  EXPECT_FALSE(p.isInk(140, 398)) << "no pill above";
  // Outline bottom at 356; the pill ends 7 points below it.
  EXPECT_TRUE(p.isInk(103, 356 - 7 - 5));
}

TEST_F(HUDViewTest, OutlineWithoutLabelsHasNoPill) {
  view.fieldRect = base::Rect(100, 100, 200, 40);
  Picture p(view);
  EXPECT_TRUE(p.isTeal(96, 120));
  for (double x = 98; x < 300; x += 4) EXPECT_EQ(p.alpha(x, 157), 0) << x;
}

TEST_F(HUDViewTest, ThinkingWithoutAFieldDrawsNothing) {
  view.thinking = true;
  view.outcomeLabel = "Done";
  view.fieldShown = base::Rect(1, 2, 30, 40);
  Picture p(view);
  EXPECT_TRUE(p.isEmpty());
  EXPECT_EQ(view.fieldShown, std::nullopt);
}

TEST_F(HUDViewTest, ThinkingPillIsLongerThanTheFieldLabelsPill) {
  // The width of the ink along the pill's middle row, from its left end.
  auto pillEnd = [](const Picture& p) {
    double x = 101;
    while (x < 600 && p.alpha(x, 157) > 100) x += 1;
    return x;
  };
  view.fieldRect = base::Rect(100, 100, 200, 40);
  view.fieldLabel = "To";
  const double plain = pillEnd(Picture(view));
  view.thinking = true;
  const double thinking = pillEnd(Picture(view));
  EXPECT_GT(thinking, plain + 40);
}

TEST_F(HUDViewTest, WindowFrameAloneIsBarelyVisible) {
  view.monitorRect = base::Rect(50, 50, 400, 300);
  for (double t : {0.0, 3.0, 6.0, 9.5}) {
    clock.advance(std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(t)));
    Picture p(view);
    // The frame's line (3 wide) runs 3 points inside the window's left edge.
    int strongest = 0;
    for (double x = 50; x < 60; x += 0.5) strongest = std::max(strongest, p.alpha(x, 200));
    EXPECT_GE(strongest, static_cast<int>(0.07 * 255) - 2);
    EXPECT_LE(strongest, static_cast<int>(0.12 * 255) + 2);
    EXPECT_EQ(p.alpha(250, 200), 0);
    EXPECT_FALSE(p.isInk(420, 70)) << "no badge";
  }
}

TEST_F(HUDViewTest, WindowFrameBadgeSitsInsideTheBottomRightCorner) {
  view.monitorRect = base::Rect(50, 50, 400, 300);
  view.monitorBadge = "Watching";
  Picture p(view);
  // Frame r = (53, 53, 394, 294); the pill's bottom is 10 above r's bottom, its right end 7
  // inside r's right edge; probed in its rounded right end, past the text.
  EXPECT_TRUE(p.isInk(436, 73));
  EXPECT_FALSE(p.isInk(445, 73));
  EXPECT_FALSE(p.isInk(100, 73));
}

TEST_F(HUDViewTest, FieldOutlineLiesOverTheWindowFrame) {
  view.monitorRect = base::Rect(50, 50, 400, 300);
  view.monitorBadge = "Watching";
  // A field whose outline crosses the badge.
  view.fieldRect = base::Rect(400, 60, 30, 30);
  Picture p(view);
  EXPECT_TRUE(p.isTeal(396, 75)) << "the outline's left edge over the badge's ink";
}

struct PillCase {
  std::string fieldLabel;
  bool thinking;
  std::string outcome;
  double t;
  std::string expected;
  friend void PrintTo(const PillCase& c, std::ostream* os) {
    *os << "at " << c.t << ": '" << c.expected << "'";
  }
};

class PillText : public ::testing::TestWithParam<PillCase> {};

TEST_P(PillText, Reads) {
  const PillCase& c = GetParam();
  HUDView view({0, 0, 10, 10});
  view.fieldLabel = c.fieldLabel;
  view.thinking = c.thinking;
  view.outcomeLabel = c.outcome;
  EXPECT_EQ(pillText(view, c.t), c.expected);
}

// The dots count 1, 2, 3 and change every 0.4 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, PillText,
    ::testing::Values(PillCase{"", true, "", 999.7, "\u270D\uFE0F Thinking\u00B7"},
                      PillCase{"", true, "", 1000.1, "\u270D\uFE0F Thinking\u00B7\u00B7"},
                      PillCase{"", true, "", 1000.5, "\u270D\uFE0F Thinking\u00B7\u00B7\u00B7"},
                      PillCase{"", true, "", 1000.9, "\u270D\uFE0F Thinking\u00B7"},
                      PillCase{"Search", true, "Done", 999.7,
                               "Search  \u270D\uFE0F Thinking\u00B7"},
                      PillCase{"Search", false, "Done", 0, "Search  Done"},
                      PillCase{"", false, "Done", 0, "Done"},
                      PillCase{"Search", false, "", 0, "Search"}, PillCase{"", false, "", 0, ""}));

TEST(FieldPulse, StaysWithinItsBandsAndThinkingIsFaster) {
  for (double t = 0; t < 4; t += 0.05) {
    const FieldPulse calm = fieldPulse(false, t), busy = fieldPulse(true, t);
    EXPECT_GE(calm.innerAlpha, 0.12 + 0.22 - 1e-9);
    EXPECT_LE(calm.innerAlpha, 0.12 + 0.56 + 1e-9);
    EXPECT_GE(busy.innerAlpha, 0.18 + 0.34 - 1e-9);
    EXPECT_LE(busy.innerAlpha, 0.18 + 0.50 + 1e-9);
    EXPECT_DOUBLE_EQ(calm.outerLineWidth, 5);
    EXPECT_DOUBLE_EQ(busy.outerLineWidth, 4);
  }
  // Peaks: half a period in.
  EXPECT_NEAR(fieldPulse(false, 0.9).outerAlpha, 0.45 * 0.56, 1e-9);
  EXPECT_NEAR(fieldPulse(true, 0.6).outerAlpha, 0.22 * 0.50, 1e-9);
  EXPECT_NEAR(fieldPulse(true, 1.2).innerAlpha, 0.18 + 0.34, 1e-9);
}

}  // namespace
}  // namespace hud
