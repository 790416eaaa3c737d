// Pixel probes of the cursor and highlight drawing, painted off-screen.
#include "overlay/cursor/paint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "pixels.h"

namespace overlay::cursor {
namespace {

using testing::boxAbove;
using testing::countAbove;
using testing::makeSurface;
using testing::maxDifference;
using testing::pixelAt;

constexpr double kPi = std::numbers::pi;
// At the resting heading pi/4 the tip points up-left; the glyph's width runs along (1, -1).
const double kDiag = std::sqrt(0.5);

RenderStateCore cursorAt(double x, double y) {
  RenderStateCore core{CursorConfig{}};
  core.x = x;
  core.y = y;
  return core;
}

TEST(PaintCursor, TeardropGlyphSitsInItsGlow) {
  auto s = makeSurface(200, 200);
  paint_cursor(s.get(), cursorAt(100, 100), std::nullopt, 0, 0, 1);
  EXPECT_EQ(pixelAt(s.get(), 100, 100).a, 255) << "body of the glyph";
  EXPECT_EQ(pixelAt(s.get(), 100 - 7 * kDiag, 100 - 7 * kDiag).a, 255) << "towards the tip";
  const int glow = pixelAt(s.get(), 100 + 16 * kDiag, 100 - 16 * kDiag).a;
  EXPECT_GT(glow, 5) << "beside the glyph only the glow shows";
  EXPECT_LT(glow, 45);
  EXPECT_EQ(pixelAt(s.get(), 130, 100).a, 0) << "beyond the glow radius";
  // The tip: nothing beyond 12 points up-left of the centre but faint glow.
  EXPECT_LT(pixelAt(s.get(), 100 - 14 * kDiag, 100 - 14 * kDiag).a, 60);
}

TEST(PaintCursor, ScreenOriginAndScalePlaceThePixels) {
  auto s = makeSurface(200, 200);
  // Screen at (1000, 500), scale 2: cursor point (1050, 550) lands at pixel (100, 100).
  paint_cursor(s.get(), cursorAt(1050, 550), std::nullopt, 1000, 500, 2);
  EXPECT_EQ(pixelAt(s.get(), 100, 100).a, 255);
  EXPECT_EQ(pixelAt(s.get(), 100 - 14 * kDiag, 100 - 14 * kDiag).a, 255) << "7 points at scale 2";
  // The glow reaches 26 points: 52 pixels.
  EXPECT_GT(pixelAt(s.get(), 100 + 45 * kDiag, 100 - 45 * kDiag).a, 0);
  EXPECT_EQ(pixelAt(s.get(), 155, 100).a, 0);
}

TEST(PaintCursor, AlphaThresholdIsFourThousandths) {
  auto faint = makeSurface(100, 100);
  RenderStateCore core = cursorAt(50, 50);
  core.alpha = 0.003;
  paint_cursor(faint.get(), core, std::nullopt, 0, 0, 1);
  EXPECT_EQ(countAbove(faint.get(), 0), 0);
  core.alpha = 0.004;
  paint_cursor(faint.get(), core, std::nullopt, 0, 0, 1);
  EXPECT_GT(countAbove(faint.get(), 0), 0);
  EXPECT_LE(pixelAt(faint.get(), 50, 50).a, 2);
}

TEST(PaintCursor, HiddenOrNeverPlacedDrawsNothing) {
  auto s = makeSurface(100, 100);
  RenderStateCore hidden = cursorAt(50, 50);
  hidden.visible = false;
  paint_cursor(s.get(), hidden, std::nullopt, 0, 0, 1);
  RenderStateCore unplaced{CursorConfig{}};
  paint_cursor(s.get(), unplaced, std::nullopt, -250, -250, 1);  // (-200, -200) is in view
  EXPECT_EQ(countAbove(s.get(), 0), 0);
}

TEST(PaintCursor, EmphasisWidensTheGlowAndAddsDotAndRing) {
  auto plain = makeSurface(200, 200), emph = makeSurface(200, 200);
  RenderStateCore core = cursorAt(100, 100);
  paint_cursor(plain.get(), core, std::nullopt, 0, 0, 1);
  core.emphasis = true;
  paint_cursor(emph.get(), core, std::nullopt, 0, 0, 1);
  // The ring of radius 13, beside the narrow part of the glyph.
  const double rx = 100 + 13 * kDiag, ry = 100 - 13 * kDiag;
  EXPECT_GT(pixelAt(emph.get(), rx, ry).a, 150);
  EXPECT_LT(pixelAt(plain.get(), rx, ry).a, 60);
  // The glow reaches 40 points instead of 26.
  EXPECT_GT(pixelAt(emph.get(), 133, 100).a, 0);
  EXPECT_EQ(pixelAt(plain.get(), 133, 100).a, 0);
}

TEST(PaintCursor, PulseRingIsDrawnAtTheClickPoint) {
  RenderStateCore core = cursorAt(150, 150);
  core.pulse_active = true;
  core.pulse_t = 0;
  core.click_point = base::Point{60, 60};
  auto s = makeSurface(220, 220);
  paint_cursor(s.get(), core, std::nullopt, 0, 0, 1);
  EXPECT_GT(pixelAt(s.get(), 86, 60).a, 150) << "radius 26 at t = 0";
  EXPECT_EQ(pixelAt(s.get(), 80, 60).a, 0);
  EXPECT_EQ(pixelAt(s.get(), 60, 60).a, 0);

  // Half-way the ring is at (1 - 0.25) * (26 + 10) = 27 and half as strong.
  core.pulse_t = 0.5;
  auto half = makeSurface(220, 220);
  paint_cursor(half.get(), core, std::nullopt, 0, 0, 1);
  const int mid = pixelAt(half.get(), 87, 60).a;
  EXPECT_GT(mid, 60);
  EXPECT_LT(mid, pixelAt(s.get(), 86, 60).a);
  EXPECT_EQ(pixelAt(half.get(), 84, 60).a, 0);

  core.pulse_t = 1;
  auto done = makeSurface(220, 220);
  paint_cursor(done.get(), core, std::nullopt, 0, 0, 1);
  EXPECT_EQ(pixelAt(done.get(), 86, 60).a, 0) << "invisible at t = 1";
}

TEST(PaintCursor, PulseWithoutClickPointCentresOnTheCursorAndEmphasisEnlargesIt) {
  RenderStateCore core = cursorAt(100, 100);
  core.pulse_active = true;
  core.emphasis = true;
  auto s = makeSurface(200, 200);
  paint_cursor(s.get(), core, std::nullopt, 0, 0, 1);
  EXPECT_GT(pixelAt(s.get(), 140, 100).a, 150) << "radius 40 with emphasis";
}

TEST(PaintCursor, ArrowKeepsItsPixelSizeWhileTheTeardropScales) {
  RenderStateCore arrow = cursorAt(100, 100);
  arrow.config.teardrop = false;
  RenderStateCore tear = cursorAt(100, 100);
  auto arrow1 = makeSurface(200, 200), arrow2 = makeSurface(400, 400);
  auto tear1 = makeSurface(200, 200), tear2 = makeSurface(400, 400);
  paint_cursor(arrow1.get(), arrow, std::nullopt, 0, 0, 1);
  paint_cursor(arrow2.get(), arrow, std::nullopt, 0, 0, 2);
  paint_cursor(tear1.get(), tear, std::nullopt, 0, 0, 1);
  paint_cursor(tear2.get(), tear, std::nullopt, 0, 0, 2);
  // Above the glow's strongest alpha (150), only the glyph counts.
  const auto a1 = boxAbove(arrow1.get(), 200), a2 = boxAbove(arrow2.get(), 200);
  const auto t1 = boxAbove(tear1.get(), 200), t2 = boxAbove(tear2.get(), 200);
  EXPECT_NEAR(a2.width(), a1.width(), 2);
  EXPECT_NEAR(a2.height(), a1.height(), 2);
  EXPECT_NEAR(static_cast<double>(t2.width()) / t1.width(), 2.0, 0.15);
  EXPECT_NEAR(static_cast<double>(t2.height()) / t1.height(), 2.0, 0.15);
  EXPECT_GT(t1.width(), 16);  // 24 points wide, turned by 45 degrees
}

TEST(PaintCursor, ArrowPointsAlongTheHeadingPlusPi) {
  RenderStateCore arrow = cursorAt(100, 100);
  arrow.config.teardrop = false;
  arrow.heading = 0;  // tip points left
  auto s = makeSurface(200, 200);
  paint_cursor(s.get(), arrow, std::nullopt, 0, 0, 1);
  EXPECT_EQ(pixelAt(s.get(), 90, 100).a, 255);
  EXPECT_LT(pixelAt(s.get(), 110, 100).a, 200);  // only glow behind the notch
  const auto box = boxAbove(s.get(), 200);
  EXPECT_NEAR(box.minX, 100 - 14, 2);
  EXPECT_NEAR(box.maxX, 100 + 8, 2);
}

// Colour lists: one entry colours everything, five use entries 0, 1 and 4.
TEST(PaintCursor, ArrowGradientColourLists) {
  const Colour red = rgba(255, 0, 0), green = rgba(0, 255, 0), blue = rgba(0, 0, 255);
  auto greenish = [](cairo_surface_t* s) {
    int n = 0;
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 200; ++x) {
        const auto p = pixelAt(s, x, y);
        if (p.g > p.r + 30 && p.g > p.b + 30) ++n;
      }
    }
    return n;
  };
  RenderStateCore arrow = cursorAt(100, 100);
  arrow.config.teardrop = false;

  arrow.gradient = {red};
  auto one = makeSurface(200, 200);
  paint_cursor(one.get(), arrow, std::nullopt, 0, 0, 1);
  const auto body = pixelAt(one.get(), 100 - 3.5 * kDiag, 100 - 3.5 * kDiag);
  EXPECT_EQ(body.a, 255);
  EXPECT_GT(body.r, 240);
  EXPECT_LT(body.g, 15);
  EXPECT_LT(body.b, 15);

  arrow.gradient = {red, green, blue};
  auto three = makeSurface(200, 200);
  paint_cursor(three.get(), arrow, std::nullopt, 0, 0, 1);
  EXPECT_GT(greenish(three.get()), 10);

  arrow.gradient = {red, red, green, green, blue};
  auto five = makeSurface(200, 200);
  paint_cursor(five.get(), arrow, std::nullopt, 0, 0, 1);
  EXPECT_EQ(greenish(five.get()), 0);
  // Near the rear the last entry shows.
  const auto rear = pixelAt(five.get(), 100 + 5 * kDiag, 100 + 5 * kDiag);
  EXPECT_GT(rear.b, rear.r);
}

TEST(PaintCursor, GlowOverrideColoursTheGlow) {
  RenderStateCore core = cursorAt(100, 100);
  core.glow_override = true;
  core.glow_rgb = {255, 0, 0};
  auto s = makeSurface(200, 200);
  paint_cursor(s.get(), core, std::nullopt, 0, 0, 1);
  const auto p = pixelAt(s.get(), 100 + 16 * kDiag, 100 - 16 * kDiag);
  EXPECT_GT(p.a, 5);
  EXPECT_EQ(p.r, p.a);
  EXPECT_EQ(p.g, 0);
  EXPECT_EQ(p.b, 0);
}

TEST(PaintCursor, CustomShapeIsDrawnTwentyFourPointsWideAndTurned) {
  RenderStateCore core = cursorAt(100, 100);
  Pixmap red{4, 4, {}};
  for (int i = 0; i < 16; ++i) red.data.insert(red.data.end(), {255, 0, 0, 255});
  core.custom_shape = red;
  auto s = makeSurface(200, 200);
  paint_cursor(s.get(), core, std::nullopt, 0, 0, 1);
  // A square of 24 points turned by 45 degrees: a diamond reaching 17 points along the axes,
  // its rim softened by bilinear filtering of the 4-pixel image.
  for (auto [x, y] : {std::pair{100.0, 100.0}, {108.0, 100.0}, {100.0, 92.0}}) {
    const auto p = pixelAt(s.get(), x, y);
    EXPECT_EQ(p.a, 255) << x << "," << y;
    EXPECT_EQ(p.r, 255);
    EXPECT_EQ(p.g, 0);
  }
  EXPECT_LT(pixelAt(s.get(), 111, 89).a, 200) << "the diamond's corner region stays empty";
}

TEST(PaintCursor, DegenerateCustomShapeDrawsNoGlyphButTheGlow) {
  for (const Pixmap& bad : {Pixmap{0, 4, std::vector<std::uint8_t>(64, 255)},
                            Pixmap{4, 4, std::vector<std::uint8_t>(63, 255)}, Pixmap{4, 0, {}}}) {
    RenderStateCore core = cursorAt(50, 50);
    core.custom_shape = bad;
    auto s = makeSurface(100, 100);
    paint_cursor(s.get(), core, std::nullopt, 0, 0, 1);
    const int centre = pixelAt(s.get(), 50, 50).a;
    EXPECT_GT(centre, 100) << "glow centre";
    EXPECT_LT(centre, 200) << "no glyph";
  }
}

TEST(PaintCursor, FarAwayCursorDrawsNothingAndDoesNotFail) {
  auto s = makeSurface(100, 100);
  paint_cursor(s.get(), cursorAt(1e6, -1e6), std::nullopt, 0, 0, 2);
  RenderStateCore pulsing = cursorAt(-1e6, 1e6);
  pulsing.pulse_active = true;
  paint_cursor(s.get(), pulsing, std::nullopt, 0, 0, 1);
  EXPECT_EQ(countAbove(s.get(), 0), 0);
}

TEST(PaintCursor, HighlightIsPaintedFirstEvenWithoutACursor) {
  auto s = makeSurface(216, 116);
  RenderStateCore hidden = cursorAt(50, 50);
  hidden.visible = false;
  paint_cursor(s.get(), hidden, FocusHighlight{8, 8, 200, 100, 0, 0, 0, 0xFFFF8C4A}, 0, 0, 1);
  EXPECT_GT(pixelAt(s.get(), 8, 58).a, 230);
}

class FocusRectPaint : public ::testing::Test {
 protected:
  static FocusHighlight highlight() { return {8, 8, 200, 100, 0, 0, 0, 0xFFFF8C4A}; }
  testing::Surface paint(const FocusHighlight& hl, int w = 216, int h = 116, double s = 1) {
    auto surface = makeSurface(w, h);
    paint_focus_rect(surface.get(), hl, s);
    return surface;
  }
};

TEST_F(FocusRectPaint, BorderGlowAndEmptyInside) {
  auto s = paint(highlight());
  const auto border = pixelAt(s.get(), 8, 58);
  EXPECT_GT(border.a, 230);
  // The colour is 0xFFFF8C4A: red 0x4A, green 0x8C, blue 0xFF.
  EXPECT_GT(border.b, border.g);
  EXPECT_GT(border.g, border.r);
  EXPECT_EQ(pixelAt(s.get(), 3, 58).a, 0) << "outside the rectangle";
  const int shallow = pixelAt(s.get(), 13, 58).a, deep = pixelAt(s.get(), 33, 58).a;
  EXPECT_GT(shallow, deep) << "the inner glow fades with depth";
  EXPECT_GT(deep, 0);
  EXPECT_EQ(pixelAt(s.get(), 108, 58).a, 0) << "the middle stays clear";
}

TEST_F(FocusRectPaint, FadeDimsAndFinallyHides) {
  FocusHighlight hl = highlight();
  auto full = paint(hl);
  hl.fade = 0.5;
  auto half = paint(hl);
  EXPECT_LT(pixelAt(half.get(), 8, 58).a, pixelAt(full.get(), 8, 58).a);
  EXPECT_GT(pixelAt(half.get(), 8, 58).a, 80);
  hl.fade = 1;
  EXPECT_EQ(countAbove(paint(hl).get(), 0), 0);
  hl.fade = 0.997;  // visibility 0.003
  EXPECT_EQ(countAbove(paint(hl).get(), 0), 0);
}

TEST_F(FocusRectPaint, NoAreaDrawsNothing) {
  FocusHighlight hl = highlight();
  hl.width = 0;
  EXPECT_EQ(countAbove(paint(hl).get(), 0), 0);
  hl.width = 200;
  hl.height = -5;
  EXPECT_EQ(countAbove(paint(hl).get(), 0), 0);
}

TEST_F(FocusRectPaint, AppearBoostReachesDeeper) {
  FocusHighlight hl = highlight();
  EXPECT_EQ(pixelAt(paint(hl).get(), 53, 58).a, 0);
  hl.appear = 1;
  EXPECT_GT(pixelAt(paint(hl).get(), 53, 58).a, 0);
}

TEST_F(FocusRectPaint, GlowBreathesOverOneAndAHalfSeconds) {
  FocusHighlight hl = highlight();
  hl.clock = 0;  // strongest
  const int strong = pixelAt(paint(hl).get(), 18, 58).a;
  hl.clock = 0.75;  // weakest
  const int weak = pixelAt(paint(hl).get(), 18, 58).a;
  hl.clock = 1.5;  // one period later
  const int again = pixelAt(paint(hl).get(), 18, 58).a;
  EXPECT_GT(strong, weak + 5);
  EXPECT_EQ(again, strong);
}

TEST_F(FocusRectPaint, CornerBracketsThickenTheEdgeNearTheCorners) {
  FocusHighlight hl{8, 8, 200, 200, 0, 0, 0, 0xFFFF8C4A};
  auto s = paint(hl, 216, 216);
  // Column 7 lies just outside the border; the bracket's wider stroke covers more of it along
  // its leg (12 to 38 points from the corner) than the border alone does further down.
  const int onLeg = pixelAt(s.get(), 7, 8 + 25).a;
  const int plain = pixelAt(s.get(), 7, 8 + 100).a;
  EXPECT_GT(onLeg, plain + 20);
}

TEST_F(FocusRectPaint, ScaleTwoDoublesTheGeometry) {
  FocusHighlight hl = highlight();
  auto s = paint(hl, 432, 232, 2);
  EXPECT_GT(pixelAt(s.get(), 16, 116).a, 230);
  EXPECT_EQ(pixelAt(s.get(), 8, 116).a, 0);
  EXPECT_EQ(pixelAt(s.get(), 216, 116).a, 0);
}

// A rectangle reaching far past the surface paints exactly what a moderately larger one does:
// the drawing only depends on the edges that can be seen.
TEST_F(FocusRectPaint, FarEdgesDoNotChangeTheVisiblePixels) {
  FocusHighlight wide = highlight();
  wide.width = 2000;
  FocusHighlight huge = highlight();
  huge.width = 1e7;
  auto a = paint(wide, 400, 116), b = paint(huge, 400, 116);
  EXPECT_EQ(maxDifference(a.get(), b.get(), 0, 0, 0, 0, 400, 116), 0);
  EXPECT_GT(pixelAt(b.get(), 8, 58).a, 230);

  FocusHighlight around{-1e7, -1e7, 2e7, 2e7, 0, 0, 0, 0xFFFF8C4A};
  auto c = paint(around, 300, 300);
  EXPECT_EQ(countAbove(c.get(), 0), 0) << "every edge is far outside";
}

// Large highlights are painted through a small copy whose straight middle is stretched; the
// result must match painting every stroke at full size.
TEST(FocusRectSlicing, LargeHighlightsMatchDirectPainting) {
  struct Case {
    FocusHighlight hl;
    double scale;
    int w, h;
  };
  const Case cases[] = {
      {{8, 8, 1000, 700, 0, 0, 0, 0xFFFF8C4A}, 1, 1016, 716},
      {{8, 8, 1000, 700, 0, 0.4, 1, 0xFFFEDD39}, 2, 2032, 1432},
      {{8.3, 7.6, 517.55, 301.2, 0.3, 1.1, 0.5, 0xFF2040FF}, 2, 1100, 640},
      {{8, 8, 900, 60, 0, 0.2, 0.2, 0xFFFF8C4A}, 1, 916, 76},       // only the width is long
      {{8, 8, 60, 900, 0, 0.2, 0.2, 0xFFFF8C4A}, 1, 76, 916},       // only the height
      {{-300, -40, 900, 300, 0, 0.9, 0, 0xFFFF8C4A}, 1, 800, 300},  // partly off the target
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hl.x << "," << c.hl.y << " " << c.hl.width << "x"
                                      << c.hl.height << " @" << c.scale);
    auto sliced = makeSurface(c.w, c.h), direct = makeSurface(c.w, c.h);
    paint_focus_rect(sliced.get(), c.hl, c.scale);
    detail::paint_focus_rect_direct(direct.get(), c.hl, c.scale);
    EXPECT_LE(maxDifference(sliced.get(), direct.get(), 0, 0, 0, 0, c.w, c.h), 2);
    EXPECT_GT(countAbove(direct.get(), 100), 100);
  }
}

// A highlight painted with kept stroke coverage is the highlight stroked anew, while it
// appears (its geometry changing) and while it breathes (only its alphas changing).
TEST(FocusRectSlicing, KeptStrokesPaintTheSamePixels) {
  FocusTemplates templates, writtenTemplates;
  for (int step = 0; step < 40; ++step) {
    const double appear = std::max(0.0, 1 - step / 9.0);
    const FocusHighlight hl{8, 8, 700, 450, step > 35 ? 0.5 : 0, step * 0.05, appear, 0xFFFEDD39};
    auto kept = makeSurface(1432, 932), fresh = makeSurface(1432, 932),
         written = makeSurface(1432, 932);
    paint_focus_rect(kept.get(), hl, 2, &templates);
    paint_focus_rect(fresh.get(), hl, 2);
    ASSERT_LE(maxDifference(kept.get(), fresh.get(), 0, 0, 0, 0, 1432, 932), 1) << "step " << step;
    // Onto a target known to be clear the pixels are written rather than composed: the same.
    paint_focus_rect(written.get(), hl, 2, &writtenTemplates, FocusTarget::kClear);
    ASSERT_EQ(maxDifference(kept.get(), written.get(), 0, 0, 0, 0, 1432, 932), 0)
        << "step " << step;
  }
  EXPECT_LE(templates.size(), FocusTemplates::kCapacity);
}

// Painting onto content already in the target composes like painting stroke by stroke.
TEST(FocusRectSlicing, BlendsOverExistingPixels) {
  auto sliced = makeSurface(700, 300), direct = makeSurface(700, 300);
  for (cairo_surface_t* s : {sliced.get(), direct.get()}) {
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgba(cr, 0.2, 0.5, 0.1, 0.6);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  const FocusHighlight hl{8, 8, 680, 280, 0, 0.3, 0.7, 0xFFFF8C4A};
  paint_focus_rect(sliced.get(), hl, 1);
  detail::paint_focus_rect_direct(direct.get(), hl, 1);
  EXPECT_LE(maxDifference(sliced.get(), direct.get(), 0, 0, 0, 0, 700, 300), 2);
}

// Every pixel paint_cursor touches lies in cursor_pixel_bounds, for every kind of glyph, with
// emphasis, pulses at any stage and click points away from the cursor, at both scales.
TEST(CursorPixelBounds, HoldEverythingPaintCursorDraws) {
  std::mt19937 rng(7);
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  };
  Pixmap tall;
  tall.width = 4;
  tall.height = 24;
  tall.data.assign(4 * 24 * 4, 0xFF);
  for (int i = 0; i < 120; ++i) {
    const double s = i % 2 == 0 ? 1 : 2;
    RenderStateCore core = cursorAt(uniform(100, 180), uniform(100, 180));
    core.heading = uniform(-kPi, kPi);
    core.emphasis = i % 3 == 0;
    core.alpha = uniform(0.01, 1);
    core.config.teardrop = i % 4 != 1;
    if (i % 5 == 2) core.custom_shape = tall;
    if (i % 2 == 1) {
      core.pulse_active = true;
      core.pulse_t = uniform(0, 1);
      if (i % 4 == 3) core.click_point = base::Point{uniform(90, 190), uniform(90, 190)};
    }
    const double sx = uniform(-20, 20), sy = uniform(-20, 20);
    auto surface = makeSurface(static_cast<int>(320 * s), static_cast<int>(320 * s));
    paint_cursor(surface.get(), core, std::nullopt, sx, sy, s);
    const auto bounds = cursor_pixel_bounds(core, sx, sy, s);
    ASSERT_TRUE(bounds) << "case " << i;
    const auto drawn = boxAbove(surface.get(), 0);
    ASSERT_GE(drawn.maxX, 0) << "case " << i << " drew something";
    EXPECT_GE(drawn.minX, bounds->minX()) << "case " << i;
    EXPECT_GE(drawn.minY, bounds->minY()) << "case " << i;
    EXPECT_LT(drawn.maxX, bounds->maxX()) << "case " << i;
    EXPECT_LT(drawn.maxY, bounds->maxY()) << "case " << i;
    // Tight enough to be worth it: a few pixels beyond what a strong cursor draws (a faint
    // glow fades out sooner; a turned custom shape is bounded by its diagonal instead).
    if (!core.custom_shape && core.alpha > 0.9) {
      EXPECT_LE(bounds->width(), drawn.width() + 12 * s) << "case " << i;
    }
  }
  RenderStateCore hidden = cursorAt(100, 100);
  hidden.visible = false;
  EXPECT_FALSE(cursor_pixel_bounds(hidden, 0, 0, 1));
  EXPECT_FALSE(cursor_pixel_bounds(RenderStateCore{CursorConfig{}}, 0, 0, 1)) << "never placed";
}

// Whatever its clock and fade, and at its appear boost, the highlight leaves the inside clear,
// including large highlights that are painted in slices.
TEST(FocusRectClearInside, StaysClearAtEveryStage) {
  std::mt19937 rng(11);
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  };
  for (int i = 0; i < 40; ++i) {
    const double s = i % 2 == 0 ? 1 : 2;
    FocusHighlight hl{8,
                      8,
                      uniform(40, 500),
                      uniform(40, 300),
                      uniform(0, 0.9),
                      uniform(0, 3),
                      uniform(0, 1),
                      0xFFFEDD39};
    auto surface = makeSurface(static_cast<int>(std::ceil((hl.width + 16) * s)),
                               static_cast<int>(std::ceil((hl.height + 16) * s)));
    paint_focus_rect(surface.get(), hl, s);
    const base::Rect inside = focus_rect_clear_inside(hl, s);
    const double depth = (1 + 0.6 * hl.appear) * 34 * s + 4 * s + 2;
    if (hl.width * s > 2 * depth + 2 && hl.height * s > 2 * depth + 2) {
      EXPECT_FALSE(inside.isEmpty()) << "case " << i;
    }
    cairo_surface_flush(surface.get());
    int lit = 0;
    for (int y = static_cast<int>(inside.minY()); y < static_cast<int>(inside.maxY()); ++y) {
      for (int x = static_cast<int>(inside.minX()); x < static_cast<int>(inside.maxX()); ++x) {
        lit += testing::rawPixel(surface.get(), x, y).a > 0 ? 1 : 0;
      }
    }
    EXPECT_EQ(lit, 0) << "case " << i;
  }
}

TEST(RoundedRectPath, CornersAreQuarterCirclesClampedToTheShortSide) {
  EXPECT_FALSE(rounded_rect_path(0, 0, 0, 10, 2).has_value());
  EXPECT_FALSE(rounded_rect_path(0, 0, 10, -1, 2).has_value());
  const auto path = rounded_rect_path(0, 0, 10, 40, 12);
  ASSERT_TRUE(path.has_value());
  ASSERT_EQ(path->elements.size(), 9u);  // the last side is closed by the close
  const double r = 5, k = 0.5522848 * r;
  EXPECT_EQ(path->elements[0].op, Path::Op::kMove);
  EXPECT_EQ(path->elements[0].points[0], (base::Point{0, r}));
  const auto& corner = path->elements[1];
  EXPECT_EQ(corner.op, Path::Op::kCubic);
  EXPECT_NEAR(corner.points[0].y, r - k, 1e-12);
  EXPECT_NEAR(corner.points[1].x, r - k, 1e-12);
  EXPECT_EQ(corner.points[2], (base::Point{r, 0}));
  EXPECT_EQ(path->elements[2].points[0], (base::Point{10 - r, 0}));
  EXPECT_EQ(path->elements.back().op, Path::Op::kClose);
  // An undefined radius keeps the defined bound.
  const auto nanRadius = rounded_rect_path(0, 0, 10, 40, std::nan(""));
  EXPECT_EQ(nanRadius->elements[0].points[0], (base::Point{0, 5}));
}

TEST(PlaceFocusLayer, InsideTheScreenTheLayerCoversTheGrownRectangle) {
  const auto p = place_focus_layer(base::Rect(100, 50, 300, 200), base::Rect(0, 0, 1440, 900), 2, 0,
                                   0, 1, 0xFFFF8C4A);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->frame, base::Rect(92, 42, 316, 216));
  EXPECT_EQ(p->pixel_width, 632u);
  EXPECT_EQ(p->pixel_height, 432u);
  EXPECT_EQ(p->highlight.x, 8);
  EXPECT_EQ(p->highlight.y, 8);
  EXPECT_EQ(p->highlight.width, 300);
  EXPECT_EQ(p->highlight.appear, 1);
}

TEST(PlaceFocusLayer, MarginKeepsAHighlightJustOffTheEdge) {
  const base::Rect screen(0, 0, 1440, 900);
  EXPECT_TRUE(place_focus_layer(base::Rect(1445, 100, 200, 200), screen, 1, 0, 0, 0, 0));
  EXPECT_FALSE(place_focus_layer(base::Rect(1448, 100, 200, 200), screen, 1, 0, 0, 0, 0));
  EXPECT_FALSE(place_focus_layer(base::Rect(100, -300, 200, 292), screen, 1, 0, 0, 0, 0));
  // On a second screen left of the first.
  EXPECT_TRUE(place_focus_layer(base::Rect(-500, 100, 200, 200), base::Rect(-1440, 0, 1440, 900), 2,
                                0, 0, 0, 0));
}

TEST(PlaceFocusLayer, HugeRectangleGetsOnlyScreenSizedPixels) {
  const auto p = place_focus_layer(base::Rect(-1e6, -1e6, 2e6, 2e6), base::Rect(0, 0, 1440, 900), 2,
                                   0, 0, 0, 0);
  ASSERT_TRUE(p.has_value());
  EXPECT_LE(p->pixel_width, 2880u);
  EXPECT_LE(p->pixel_height, 1800u);
  EXPECT_EQ(p->highlight.x, -1e6);
}

// The clipped layer shows the same pixels as the corresponding part of a whole layer.
TEST(PlaceFocusLayer, ClippedLayerMatchesTheWholeLayer) {
  const base::Rect rect(100, 50, 300, 200);
  const auto whole =
      place_focus_layer(rect, base::Rect(0, 0, 1440, 900), 1, 0, 0.3, 0.5, 0xFFFF8C4A);
  const auto part =
      place_focus_layer(rect, base::Rect(200, 0, 1240, 900), 1, 0, 0.3, 0.5, 0xFFFF8C4A);
  ASSERT_TRUE(whole && part);
  EXPECT_EQ(part->frame, base::Rect(200, 42, 208, 216));
  auto a = makeSurface(static_cast<int>(whole->pixel_width), static_cast<int>(whole->pixel_height));
  auto b = makeSurface(static_cast<int>(part->pixel_width), static_cast<int>(part->pixel_height));
  paint_focus_rect(a.get(), whole->highlight, 1);
  paint_focus_rect(b.get(), part->highlight, 1);
  EXPECT_LE(maxDifference(a.get(), b.get(), 108, 0, 0, 0, 208, 216), 2);
  EXPECT_GT(countAbove(b.get(), 0), 1000);
}

}  // namespace
}  // namespace overlay::cursor
