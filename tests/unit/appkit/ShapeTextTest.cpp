// Shape layers and styled text, drawn off-screen and probed pixel by pixel.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "base/clock.h"
#include "base/graphics_handles.h"
#include "platform/appkit/AttributedString.h"
#include "platform/appkit/LayerRenderer.h"

namespace platform::appkit {
namespace {

using namespace std::chrono_literals;

// A transparent canvas with its cairo context. The surface is declared first because the context
// is created from it and must be released before it.
struct Pixels {
  base::gfx::Surface surface;
  base::gfx::Context cr;
  Pixels(int w, int h)
      : surface(base::gfx::makeImageSurface(w, h)), cr(cairo_create(surface.get())) {}
  // Flushes first, because the pixel memory is read directly. The result is premultiplied ARGB, so
  // colour bytes shrink with alpha. Coordinates are device pixels from the top left, whatever
  // transform is set on cr, and must lie inside the canvas.
  std::uint32_t at(int x, int y) {
    cairo_surface_flush(surface.get());
    std::uint32_t v;
    std::memcpy(&v,
                cairo_image_surface_get_data(surface.get()) +
                    y * cairo_image_surface_get_stride(surface.get()) + x * 4,
                4);
    return v;
  }
  int alpha(int x, int y) { return static_cast<int>(at(x, y) >> 24); }
  // The columns and rows that hold any ink.
  base::Rect inked() {
    cairo_surface_flush(surface.get());
    const int w = cairo_image_surface_get_width(surface.get()),
              h = cairo_image_surface_get_height(surface.get());
    // Starts inside out, so the first inked pixel sets all four edges. x1 stays at -1 when nothing
    // is drawn, and the result is then an empty rectangle.
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Alpha up to 40 counts as empty, so faint antialiased edges don't widen the result.
        if (alpha(x, y) > 40)
          x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
    // The edges are inclusive pixel numbers, hence the + 1: ink in columns 3 to 5 is 3 wide.
    return x1 < 0 ? base::Rect{}
                  : base::Rect{double(x0), double(y0), double(x1 - x0 + 1), double(y1 - y0 + 1)};
  }
};

// The status orb's ring: a three-quarter arc, stroked, not filled, at backing scale 2.
class ShapeLayerTest : public ::testing::Test {
 protected:
  // Virtual time, declared before the scope that installs it, so animations move when a test
  // advances the clock.
  base::VirtualClock clock;
  base::ScopedClock scoped{clock};
  std::shared_ptr<ca::Layer> host = ca::Layer::make();
  std::shared_ptr<ca::ShapeLayer> arc = ca::ShapeLayer::make();
  const Color teal = Color::rgba(0.082, 0.722, 0.651, 0.9);

  void SetUp() override {
    // Keeps the setup from starting implicit animations that would change the first render.
    ca::ScopedTransaction t(ca::ScopedTransaction::Actions::kDisabled);
    host->setAnchorPoint({0, 0});
    host->setFrame({0, 0, 22, 22});
    arc->setFrame({0, 0, 22, 22});
    // Runs from angle 0 to 270 degrees, leaving the quarter between 270 and 360 open. The 2.4-wide
    // stroke covers radii 6.3 to 8.7, inside the 22-point layer.
    arc->setPath(BezierPath::arc({11, 11}, 7.5, 0, 3 * std::numbers::pi / 2, false));
    // A shape layer's fill would otherwise paint the inside of the arc, where the ring test
    // expects nothing.
    arc->setFillColor(Color::clear());
    arc->setStrokeColor(teal);
    arc->setLineWidth(2.4);
    arc->setLineCap(ca::LineCap::kRound);
    host->addSublayer(arc);
  }
  // Renders at scale 2 into a y-up canvas; probe(angle) reads the ring's pixel there.
  Pixels render() {
    // 22 points at scale 2 make 44 pixels. The three transforms together send a layer point (x, y)
    // to pixel (2x, 2(22 - y)).
    Pixels px(44, 44);
    cairo_scale(px.cr.get(), 2, 2);
    cairo_translate(px.cr.get(), 0, 22);
    cairo_scale(px.cr.get(), 1, -1);
    ca::renderLayerTree(px.cr.get(), *host, clock.nowSeconds());
    return px;
  }
  // Repeats the mapping used by render() for a point on the middle of the stroke. Angle 0 gives
  // (18.5, 11), which is pixel (37, 22). A change to one has to be made in the other.
  static std::pair<int, int> onRing(double angle) {
    const double x = 11 + 7.5 * std::cos(angle), y = 11 + 7.5 * std::sin(angle);
    return {static_cast<int>(x * 2), static_cast<int>((22 - y) * 2)};
  }
};

TEST_F(ShapeLayerTest, ArcIsStrokedWhereItRunsAndNowhereElse) {
  Pixels px = render();
  // The angles lie inside the arc; 4.4 is close to its end at about 4.71.
  for (double a : {0.3, std::numbers::pi / 2, std::numbers::pi, 4.4}) {
    auto [x, y] = onRing(a);
    // The colour's alpha 0.9 gives about 230, so 180 leaves room for antialiasing.
    EXPECT_GT(px.alpha(x, y), 180) << "on the arc at " << a;
    EXPECT_GT(px.at(x, y) & 0xFF, (px.at(x, y) >> 16) & 0xFF) << "teal: more blue than red";
  }
  // The middle of the gap. The round caps reach about 1.2 / 7.5 = 0.16 radians past the ends, well
  // short of this point, 0.79 from both.
  auto [gx, gy] = onRing(7 * std::numbers::pi / 4);
  EXPECT_EQ(px.alpha(gx, gy), 0) << "the missing quarter stays empty";
  EXPECT_EQ(px.alpha(22, 22), 0) << "no fill inside the ring";
}

TEST_F(ShapeLayerTest, FullCircleAndAnimatedStrokeColour) {
  arc->setPath(BezierPath::arc({11, 11}, 7.5, 0, 2 * std::numbers::pi, false));
  // Three values spread evenly over 3.2 s put the violet one at 1.6 s, exactly where the clock is
  // moved after the animation is added.
  auto hue = ca::KeyframeAnimation::make("strokeColor");
  hue->values = {teal, Color::rgba(0.62, 0.44, 0.98, 0.9), teal};
  hue->duration = 3.2;
  hue->repeatCount = std::numeric_limits<double>::infinity();
  arc->addAnimation(*hue, "hue");
  clock.advance(1600ms);
  Pixels px = render();
  auto [x, y] = onRing(7 * std::numbers::pi / 4);
  ASSERT_GT(px.alpha(x, y), 180) << "the full circle closes the gap";
  const std::uint32_t v = px.at(x, y);
  // Premultiplied red is about 0.62 * 0.9 * 255 = 142 for violet and 19 for teal, so 100 separates
  // them.
  EXPECT_GT((v >> 16) & 0xFF, 100u) << "half-way through the cycle the ring is violet, not teal";
}

TEST_F(ShapeLayerTest, StrokeBeyondTheBoundsIsNotCutWhenTheLayerFades) {
  {
    ca::ScopedTransaction t(ca::ScopedTransaction::Actions::kDisabled);
    // Opacity below 1 is what makes this case different: the layer is faded as a whole, and its
    // intermediate picture has to hold the stroke outside the bounds.
    arc->setOpacity(0.5);
    arc->setBounds({0, 0, 4, 4});  // far smaller than the path; an offscreen group must not clip
    arc->setPosition({11, 11});
    arc->setAnchorPoint({0.5, 0.5});
    // (2, 2) is the middle of the 4 x 4 bounds, and the anchor puts that middle at (11, 11) in the
    // host. The ring therefore stays where onRing looks for it.
    arc->setPath(BezierPath::arc({2, 2}, 7.5, 0, 2 * std::numbers::pi, false));
  }
  Pixels px = render();
  auto [x, y] = onRing(std::numbers::pi);
  // Half of the stroke's usual 230 is about 115; a clipped stroke would leave 0 here.
  EXPECT_GT(px.alpha(x, y), 60);
}

TEST(BezierPathTest, NotchOutlineBodyIsNarrowerByTheTopRadiusOnEachSide) {
  // The island's outline for a 400 x 38 rectangle with radii 8 and 16 (y down).
  const double t = 8, b = 16, minX = 0, minY = 0, maxX = 400, maxY = 38;
  BezierPath p;
  p.moveTo({minX, minY});
  // The end point comes first, the control point second. The curve leaves the top edge level and
  // arrives at (8, 8) going straight down.
  p.quadCurveTo({minX + t, minY + t}, {minX + t, minY});
  p.lineTo({minX + t, maxY - b});
  p.quadCurveTo({minX + t + b, maxY}, {minX + t, maxY});
  p.lineTo({maxX - t - b, maxY});
  p.quadCurveTo({maxX - t, maxY - b}, {maxX - t, maxY});
  p.lineTo({maxX - t, minY + t});
  p.quadCurveTo({maxX, minY}, {maxX - t, minY});
  p.close();
  Pixels px(400, 38);
  p.addTo(px.cr.get());
  cairo_set_source_rgb(px.cr.get(), 0, 0, 0);
  cairo_fill(px.cr.get());
  int left = 400, right = 0;
  for (int x = 0; x < 400; ++x) {
    // Row 20 lies between the top curve, which ends at y 8, and the bottom curve, which starts at
    // 38 - 16 = 22, so the straight sides are measured.
    if (px.alpha(x, 20) > 128) left = std::min(left, x), right = std::max(right, x);
  }
  // 400 - 2 * 8 = 384, columns 8 to 391. The bottom radius takes nothing from the width at this
  // height.
  EXPECT_EQ(right - left + 1, 384);
  EXPECT_GT(px.alpha(7, 0), 128) << "the top edge flares out to the full width";
  EXPECT_GT(px.alpha(393, 0), 128);
  EXPECT_EQ(px.alpha(3, 20), 0) << "below the flare the body is narrower";
}

// --- Styled text ---

TextAttributes attrs(double size, Color color = Color::white(),
                     FontWeight weight = FontWeight::kRegular) {
  TextAttributes a;
  a.font = Font::systemFont(size, weight);
  a.foreground = color;
  return a;
}

TEST(AttributedStringTest, MeasuresLinesLimitsAndSpacing) {
  const TextAttributes a = attrs(14);
  // The unit for the checks below: one line with no limits, holding a capital and a descender.
  const double line = boundingSize(AttributedString("Xg", a), {}).height;
  ASSERT_GT(line, 14);
  const std::string words =
      "one two three four five six seven eight nine ten eleven twelve thirteen";
  // The limits are a width and a number of lines, where 0 lines means no limit.
  const base::Size free = boundingSize(AttributedString(words, a), {120, 0});
  EXPECT_LE(free.width, 120);
  // Dividing by the height of one line and rounding gives the number of lines the text wrapped
  // into.
  EXPECT_GE(std::lround(free.height / line), 4);
  const base::Size limited = boundingSize(AttributedString(words, a), {120, 2});
  EXPECT_NEAR(limited.height, 2 * line, 0.5) << "a line limit cuts the text to two lines";

  TextAttributes spaced = a;
  spaced.paragraph.paragraphSpacingBefore = 7;
  AttributedString two("first", a);
  // The newline starts the second paragraph, and its own attributes carry the spacing of 7.
  two.append("\nsecond", spaced);
  EXPECT_NEAR(boundingSize(two, {}).height, 2 * line + 7, 0.5)
      << "spacing before the second paragraph only";
  AttributedString oneSpaced("only", spaced);
  EXPECT_NEAR(boundingSize(oneSpaced, {}).height, line, 0.5) << "none above the first paragraph";
}

TEST(AttributedStringTest, MonospacedDigitsShareOneWidth) {
  TextAttributes a = attrs(12);
  a.font = Font::monospacedDigitSystemFont(12, FontWeight::kMedium);
  // In a proportional font a row of ones is often narrower than a row of eights; equal widths keep
  // changing numbers from shifting.
  EXPECT_NEAR(boundingSize(AttributedString("1111", a), {}).width,
              boundingSize(AttributedString("8888", a), {}).width, 0.01);
}

TEST(AttributedStringTest, IndentsPlaceTheFirstAndFollowingLines) {
  TextAttributes a = attrs(14, Color::black());
  a.paragraph.firstLineHeadIndent = 60;
  a.paragraph.headIndent = 10;
  Pixels px(240, 120);
  // The width of 200 forces the text to wrap, so there is a second line for headIndent to act on.
  drawAttributedString(px.cr.get(), AttributedString("wrap wrap wrap wrap wrap wrap wrap", a),
                       {0, 0}, {200, 0});
  const double line = boundingSize(AttributedString("X", a), {}).height;
  // Starts past the last column. If a line has no ink the value stays 240 and the upper bound
  // below fails.
  int firstInk = 240, secondInk = 240;
  for (int x = 0; x < 240; ++x) {
    for (int y = 0; y < static_cast<int>(line); ++y) {
      if (px.alpha(x, y) > 60) firstInk = std::min(firstInk, x);
    }
    // Skips the row where the two lines meet, as the line height may be fractional and that row
    // could hold ink of the first line.
    for (int y = static_cast<int>(line) + 1; y < static_cast<int>(2 * line); ++y) {
      if (px.alpha(x, y) > 60) secondInk = std::min(secondInk, x);
    }
  }
  EXPECT_GE(firstInk, 60);
  // The 6 points of slack allow for the empty space before the first glyph and its faint edge.
  EXPECT_LT(firstInk, 66);
  EXPECT_GE(secondInk, 10);
  EXPECT_LT(secondInk, 16);
}

TEST(AttributedStringTest, TruncatedLastLineEndsInAnEllipsis) {
  const TextAttributes a = attrs(14, Color::black());
  const std::string long1 = "abcdefghij abcdefghij abcdefghij abcdefghij abcdefghij abcdefghij";
  Pixels cut(300, 60), whole(300, 60);
  drawAttributedString(cut.cr.get(), AttributedString(long1, a), {0, 0}, {100, 1});
  // The one word that should fit, drawn with the same limits and used as the measure for the cut
  // text.
  drawAttributedString(whole.cr.get(), AttributedString("abcdefghij", a), {0, 0}, {100, 1});
  EXPECT_LE(cut.inked().maxX(), 100);
  EXPECT_LE(cut.inked().maxY(), boundingSize(AttributedString("X", a), {}).height + 1)
      << "one line only";
  EXPECT_GT(cut.inked().width(), whole.inked().width())
      << "the ellipsis follows the words that fit";
}

TEST(AttributedStringTest, RunsKeepTheirColoursAndBackgrounds) {
  TextAttributes red = attrs(20, Color::rgba(1, 0, 0));
  TextAttributes badge = attrs(20, Color::rgba(0, 0, 1));
  badge.background = Color::rgba(0, 1, 0);
  AttributedString s("MM", red);
  s.append(" 1 ", badge);
  Pixels px(200, 40);
  drawAttributedString(px.cr.get(), s, {0, 0}, {});
  // Measured separately to find where the second run starts, so the test doesn't depend on the
  // font's widths.
  const double redWidth = boundingSize(AttributedString("MM", red), {}).width;
  bool sawRed = false, sawGreen = false;
  for (int x = 0; x < static_cast<int>(redWidth); ++x) {
    for (int y = 0; y < 30; ++y) {
      const std::uint32_t v = px.at(x, y);
      // Nearly opaque with strong red and little blue, which rules out both the badge's text and
      // an empty pixel.
      if ((v >> 24) > 200 && ((v >> 16) & 0xFF) > 200 && (v & 0xFF) < 40) sawRed = true;
    }
  }
  for (int y = 0; y < 30; ++y) {
    // Three pixels into the badge falls in its leading space, where no glyph is drawn and the
    // background alone can give colour.
    const std::uint32_t v = px.at(static_cast<int>(redWidth) + 3, y);
    if ((v >> 24) == 255 && ((v >> 8) & 0xFF) > 200) sawGreen = true;
  }
  EXPECT_TRUE(sawRed);
  EXPECT_TRUE(sawGreen) << "the badge's background fills behind its run";
}

TEST(AttributedStringTest, ShadowDarkensAroundTheGlyphs) {
  TextAttributes plain = attrs(16, Color::white());
  TextAttributes shadowed = plain;
  // No offset, so the blur of 3 spreads to all sides and also shows on the left, where the test
  // looks.
  shadowed.shadow = TextShadow{Color::black().withAlpha(0.85), 3, {0, 0}};
  Pixels a(120, 40), b(120, 40);
  drawAttributedString(a.cr.get(), AttributedString("Hi", plain), {10, 10}, {});
  drawAttributedString(b.cr.get(), AttributedString("Hi", shadowed), {10, 10}, {});
  // Taken from the text without a shadow; the halo would otherwise count as ink and move the probe
  // outwards.
  const base::Rect ink = a.inked();
  ASSERT_FALSE(ink.isEmpty());
  // Just outside the glyphs: nothing without a shadow, a dark halo with one.
  const int x = static_cast<int>(ink.minX()) - 2, y = static_cast<int>(ink.midY());
  EXPECT_EQ(a.alpha(x, y), 0);
  EXPECT_GT(b.alpha(x, y), 20);
  // The glyphs are white, so a low blue value at a visible pixel means it comes from the shadow
  // and not from a glyph's edge.
  EXPECT_LT(b.at(x, y) & 0xFF, 40u) << "the halo is dark";
}

}  // namespace
}  // namespace platform::appkit
