// The pet's arithmetic: the width rule, panel sizes, visible columns of a picture, the
// release velocity, the menu's screen and its place beside the pet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <vector>

#include "base/util.h"
#include "mascot/MascotCore.h"
#include "platform/appkit/Image.h"

namespace mascot {
namespace {

// NaN is unequal even to itself, so the tables use it, like infinity, only as an input; the
// expected results are all finite.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A whole number between 80 and 224 comes out. A number outside is moved to the nearer limit, so
// "-3" gives 80 and "1e3" gives 224, while text that isn't entirely one finite number gives the
// default 112. Surrounding white space is ignored, and hexadecimal is read: 0x60 is 96.
TEST(MascotScaleTest, SizeFileTextFollowsTheWidthRule) {
  struct Case {
    const char* text;
    double width;
  } cases[] = {
      {" 150 \n", 150}, {"79.4", 80},   {"224.6", 224}, {"150.6", 151}, {"500", 224},
      {"letters", 112}, {"150px", 112}, {"", 112},      {"inf", 112},   {"nan", 112},
      {"0x60", 96},     {"-3", 80},     {"1e3", 224},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MascotScale::parse(c.text), c.width) << '"' << c.text << '"';
}

TEST(MascotScaleTest, MissingFileGivesTheDefault) {
  // A file that can't be read counts the same as an empty one, so a first start needs no special
  // case.
  EXPECT_EQ(MascotScale::load("/nonexistent/dir/mascot_size.txt"), 112);
}

TEST(MascotScaleTest, LabelsAndPanelSizes) {
  EXPECT_EQ(MascotScale::label(150.4), "150 px");
  EXPECT_EQ(MascotScale::label(10), "80 px");
  EXPECT_EQ(MascotScale::label(1000), "224 px");
  EXPECT_EQ(MascotScale::label(kNaN), "112 px");
  // Rounding half to even would give 90 here.
  EXPECT_EQ(MascotScale::normalizedWidth(90.5), 91) << "halves away from zero";
  // Infinity isn't clamped like a large number: minus infinity gives the default 112, not the
  // lower limit 80.
  EXPECT_EQ(MascotScale::normalizedWidth(-kInf), 112);

  // The panel is a square of 1.5 times the normalized width, times the ratio when that is above 1:
  // 112 x 1.5 x 1.25 = 210. A ratio below 1, or one that is zero, negative or not finite, counts
  // as 1. A width of 300 is first limited to 224, giving 336, and 81 gives 121.5, rounded to 122.
  struct Case {
    double width, ratio, side;
  } cases[] = {
      {112, 1, 168},    {112, 1.25, 210}, {300, 1, 336},   {112, 0, 168},    {112, -2, 168},
      {112, kNaN, 168}, {112, 0.5, 168},  {112, 1.5, 252}, {112, kInf, 168}, {81, 1, 122},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MascotScale::panelSize(c.width, c.ratio), (base::Size{c.side, c.side}))
        << c.width << " x " << c.ratio;
  }
}

// A 100 x 10 picture whose columns in `visible` carry alpha `alpha`.
platform::appkit::ImageRef columns(std::vector<int> visible, std::uint8_t alpha = 255) {
  std::vector<std::uint8_t> rgba(100 * 10 * 4, 0);
  for (int y = 0; y < 10; ++y) {
    // Alpha is the fourth byte of each pixel: column 10 of row 2 is at (200 + 10) x 4 + 3 = 843.
    // The colour bytes stay 0, which is valid premultiplied data for any alpha.
    for (int x : visible) rgba[(y * 100 + x) * 4 + 3] = alpha;
  }
  // 8 bits per component, 32 per pixel and 400 bytes per row, matching the unpadded buffer above.
  return platform::appkit::Image::create(100, 10, 8, 32, 400,
                                         platform::appkit::bitmap_info::kAlphaPremultipliedLast |
                                             platform::appkit::bitmap_info::kByteOrder32Big,
                                         rgba);
}

TEST(MascotOpaqueBoundsTest, VisibleColumnsWidenedByOnePixel) {
  std::vector<int> middle;
  for (int x = 10; x <= 89; ++x) middle.push_back(x);
  // The range runs from one pixel before the first visible column to one pixel past the end of the
  // last: 10 to 89 gives 9/100 and 91/100. It is cut off at the picture's edges, so column 0 alone
  // gives 0 to 0.02. With nothing visible the whole width is returned. Alpha 38 still counts as
  // invisible and 39 as visible, which pins the threshold between them.
  struct Case {
    std::vector<int> visible;
    std::uint8_t alpha;
    double lower, upper;
  } cases[] = {
      {middle, 255, 0.09, 0.91}, {{0}, 255, 0, 0.02}, {{99}, 255, 0.98, 1},
      {{}, 255, 0, 1},           {middle, 38, 0, 1},  {{50}, 39, 0.49, 0.52},
  };
  for (const auto& c : cases) {
    auto image = columns(c.visible, c.alpha);
    ASSERT_TRUE(image);
    const UnitRange r = MascotOpaqueBounds::normalizedHorizontalRange(*image);
    // The alpha is cast because a std::uint8_t would be printed as a character.
    EXPECT_NEAR(r.lower, c.lower, 1e-9) << c.visible.size() << " columns, alpha " << int(c.alpha);
    EXPECT_NEAR(r.upper, c.upper, 1e-9);
  }
}

TEST(MascotPhysicsTest, ReleaseVelocityFadesWithRestAndIsCapped) {
  // The speed fades linearly to nothing at an idle time of 0.15, so 0.075 leaves half. The cap
  // applies to the length and keeps the direction: (3000, 4000) is 5000 long and is scaled by
  // 2400/5000 = 0.48. A velocity that isn't finite gives zero, but an idle time of NaN counts as
  // no rest.
  struct Case {
    base::Point v;
    double idle, max;
    base::Point out;
  } cases[] = {
      {{1000, 0}, 0, 2400, {1000, 0}},       {{1000, 0}, 0.075, 2400, {500, 0}},
      {{1000, 0}, 0.15, 2400, {0, 0}},       {{1000, 0}, 3, 2400, {0, 0}},
      {{3000, 4000}, 0, 2400, {1440, 1920}}, {{1000, 0}, 0, 0, {0, 0}},
      {{kNaN, 0}, 0, 2400, {0, 0}},          {{1000, 0}, kNaN, 2400, {1000, 0}},
      {{kInf, 0}, 0, 2400, {0, 0}},
  };
  for (const auto& c : cases) {
    const auto out = MascotPhysics::releaseVelocity(c.v, c.idle, c.max);
    EXPECT_NEAR(out.x, c.out.x, 1e-9) << c.v.x << "," << c.v.y << " idle " << c.idle;
    EXPECT_NEAR(out.y, c.out.y, 1e-9);
  }
}

TEST(MascotMenuGeometryTest, BestScreenIndex) {
  // With no screens there is no index to give, so callers must handle an empty result.
  EXPECT_EQ(MascotMenuGeometry::bestScreenIndex({0, 0, 10, 10}, {}), std::nullopt);
  // Wholly outside every screen: the nearest to the pet's centre wins, the earlier on a tie.
  EXPECT_EQ(MascotMenuGeometry::bestScreenIndex({-300, 0, 100, 100},
                                                {{1000, 0, 100, 100}, {0, 0, 100, 100}}),
            1u);
  EXPECT_EQ(MascotMenuGeometry::bestScreenIndex({-100, 0, 100, 100},
                                                {{0, 0, 100, 100}, {-300, 0, 100, 100}}),
            0u)
      << "both 50 points from the centre";
  // A later screen with a larger overlap wins.
  EXPECT_EQ(MascotMenuGeometry::bestScreenIndex({90, 0, 100, 100},
                                                {{0, 0, 100, 100}, {100, 0, 100, 100}}),
            1u);
  // The first screen overlaps 4900 with the pet's centre 1 point outside it; the second
  // overlaps 0.3 less but holds the centre: it wins. 0.6 less is too much.
  const base::Rect pet{0, 0, 100, 100};
  // Spans x from -951 to 49, so it covers 49 x 100 = 4900 of the pet and ends 1 point short of the
  // centre at x = 50.
  const base::Rect first{-951, 0, 1000, 100};
  // The second screen covers 100 x 48.997 = 4899.7, close enough to count as equal, and has the
  // centre on its top or bottom edge at y = 50. With 48.994 it covers 4899.4, and the larger
  // overlap decides again.
  EXPECT_EQ(MascotMenuGeometry::bestScreenIndex(pet, {first, {0, 50, 100, 48.997}}), 1u);
  EXPECT_EQ(MascotMenuGeometry::bestScreenIndex(pet, {first, {0, 50, 100, 48.994}}), 0u);
  // Not nearer: the earlier stays.
  EXPECT_EQ(MascotMenuGeometry::bestScreenIndex(pet, {{0, 0, 100, 49}, {0, 51.003, 100, 48.997}}),
            0u);
}

TEST(MascotMenuGeometryTest, PlacementPrefersTheSideThatMovesThePetLeast) {
  // A margin of 8 on each side leaves x from 8 to 1432 and y from 8 to 892 for the menu. The 14 in
  // the calls is the gap between pet and menu.
  const base::Rect screen{0, 0, 1440, 900};
  const std::vector<base::Size> subs{{180, 300}, {260, 70}};
  auto left =
      MascotMenuGeometry::placement({1300, 100, 100, 100}, 120, {200, 150}, subs, screen, 14, 8);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->side, MascotMenuSide::left);
  // x is 1300 - 14 - 200 = 1086. y puts the menu's middle level with the pet's, at 150: 150 -
  // 150/2 = 75.
  EXPECT_EQ(left->rootFrame, (base::Rect{1086, 75, 200, 150}));
  // The allowed area for the menus ends at the gap beside the pet: 8 + 1278 = 1286 = 1300 - 14.
  EXPECT_EQ(left->confinementFrame, (base::Rect{8, 8, 1278, 884}));
  EXPECT_EQ(left->petTranslationX, 0);
  EXPECT_EQ(left->facingEdge, 1300);

  auto right =
      MascotMenuGeometry::placement({100, 100, 100, 100}, 120, {200, 150}, subs, screen, 14, 8);
  ASSERT_TRUE(right);
  EXPECT_EQ(right->side, MascotMenuSide::right);
  // Here the menu starts at the pet's right edge plus the gap, 200 + 14 = 214. The left side has
  // only 92 points free, too few for a 200-point menu unless the pet moves.
  EXPECT_EQ(right->rootFrame, (base::Rect{214, 75, 200, 150}));
  EXPECT_EQ(right->petTranslationX, 0);
  EXPECT_EQ(right->confinementFrame, (base::Rect{214, 8, 1218, 884}));

  // Equal moves on both sides: right.
  auto tie =
      MascotMenuGeometry::placement({670, 400, 100, 100}, 100, {200, 150}, {}, screen, 14, 8);
  ASSERT_TRUE(tie);
  EXPECT_EQ(tie->side, MascotMenuSide::right);

  // The right side needs the pet's right edge at 954 (a move of -446); the left none.
  auto needsMove =
      MascotMenuGeometry::placement({1300, 100, 100, 100}, 120, {200, 150}, subs, screen, 14, 8);
  EXPECT_EQ(needsMove->petTranslationX, 0);
}

TEST(MascotMenuGeometryTest, PlacementRefusesWhatCannotFit) {
  const base::Rect screen{0, 0, 1440, 900};
  // The usable height is 900 - 2 x 8 = 884, so 885 is the smallest whole height that must fail.
  EXPECT_FALSE(MascotMenuGeometry::placement({100, 100, 100, 100}, 120, {200, 150}, {{180, 885}},
                                             screen, 14, 8))
      << "a submenu taller than the usable height";
  EXPECT_FALSE(
      MascotMenuGeometry::placement({100, 100, 100, 100}, 120, {0, 150}, {}, screen, 14, 8));
  EXPECT_FALSE(
      MascotMenuGeometry::placement({100, 100, 130, 100}, 120, {200, 150}, {}, screen, 14, 8))
      << "a pet wider than its maximum";
  // Pet, gap and menu need 100 + 14 + 200 = 314 points but only 284 are usable, so moving the pet
  // can't help either.
  EXPECT_FALSE(MascotMenuGeometry::placement({100, 100, 100, 100}, 120, {200, 150}, {},
                                             {0, 0, 300, 900}, 14, 8))
      << "no room on either side";
  // Placements always keep the root menu inside the usable frame and clear of the pet.
  for (double x = 0; x <= 1340; x += 67) {
    // The pet goes from the left edge of the screen to the right one, where x = 1340 puts its
    // right edge at 1440. Each position must give a placement, whichever side is chosen.
    auto p = MascotMenuGeometry::placement({x, 300, 100, 100}, 120, {200, 150}, {{180, 300}},
                                           screen, 14, 8);
    ASSERT_TRUE(p) << x;
    const base::Rect usable{8, 8, 1424, 884};
    EXPECT_TRUE(usable.contains(p->rootFrame)) << x;
    // The gap is measured from where the pet stands after its move, not from x: the menu's frame
    // is only right if the caller applies petTranslationX as well.
    const double petMin = x + p->petTranslationX, petMax = petMin + 100;
    const double gap = p->side == MascotMenuSide::right ? p->rootFrame.minX() - petMax
                                                        : petMin - p->rootFrame.maxX();
    EXPECT_DOUBLE_EQ(gap, 14) << x;
  }
}

}  // namespace
}  // namespace mascot
