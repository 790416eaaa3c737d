/*
 * Checks the built-in teardrop cursor and the SVG loader by sampling single pixels of the rendered
 * bitmaps. The teardrop tests share one shape and look at its outline, its fill, its rim and its
 * identity across calls; the loader tests render small inline documents and judge the scaling by
 * which pixels are painted. All samples go through at(), which reads four bytes per pixel, row by
 * row.
 */
#include "overlay/cursor/shape.h"

#include <gtest/gtest.h>

namespace overlay::cursor {
namespace {

// Channels are widened from bytes to int so that a failed expectation prints a number, not a
// character.
struct Rgba {
  int r, g, b, a;
};

Rgba at(const CursorShape& shape, int x, int y) {
  // For a 48-pixel-wide shape, (24, 8) starts at byte (8 * 48 + 24) * 4 = 1632. The caller must
  // keep x and y inside the shape.
  const std::uint8_t* p = &shape.pixels[(static_cast<std::size_t>(y) * shape.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(Teardrop, IsAnUprightArrowheadOf48Pixels) {
  const CursorShape& shape = CursorShape::teardrop();
  ASSERT_EQ(shape.width, 48u);
  ASSERT_EQ(shape.height, 48u);
  // Asserted before the first sample, because at() indexes the buffer by these dimensions.
  ASSERT_EQ(shape.pixels.size(), 48u * 48 * 4);
  EXPECT_EQ(at(shape, 24, 8).a, 255) << "near the tip";
  EXPECT_EQ(at(shape, 24, 24).a, 255) << "body";
  EXPECT_EQ(at(shape, 2, 2).a, 0);
  EXPECT_EQ(at(shape, 45, 2).a, 0);
  EXPECT_EQ(at(shape, 24, 1).a, 0) << "above the tip";
  EXPECT_EQ(at(shape, 24, 42).a, 0) << "inside the rear notch";
  EXPECT_EQ(at(shape, 10, 40).a, 255) << "left rear corner";
  EXPECT_EQ(at(shape, 37, 40).a, 255) << "right rear corner";
  // Mirror symmetry about the middle, apart from anti-aliasing.
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 24; ++x) {
      // Column 0 pairs with 47 and column 23 with 24; alpha may differ by up to 60 of 255.
      ASSERT_NEAR(at(shape, x, y).a, at(shape, 47 - x, y).a, 60) << x << "," << y;
    }
  }
}

TEST(Teardrop, FillRunsFromPaleTopRightToCyanBottomLeft) {
  const CursorShape& shape = CursorShape::teardrop();
  const Rgba upper = at(shape, 25, 12), lower = at(shape, 16, 34);
  EXPECT_GT(upper.r, lower.r);  // #F0FBFF towards #35C6D8
  EXPECT_GT(lower.b, 200);
  EXPECT_GT(lower.g, 180);
}

// Pixels are straight alpha: the white outline's anti-aliased rim keeps white channels
// instead of being darkened by its coverage.
TEST(Teardrop, EdgePixelsHoldStraightColours) {
  const CursorShape& shape = CursorShape::teardrop();
  int partial = 0;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 48; ++x) {
      const Rgba p = at(shape, x, y);
      // Keeps the thinly covered rim, alpha 1 to 100. Premultiplied white would read at most 100
      // there and miss the bound of 200.
      if (p.a == 0 || p.a > 100) continue;
      ++partial;
      EXPECT_GT(std::min({p.r, p.g, p.b}), 200) << x << "," << y << " a=" << p.a;
    }
  }
  // Without this the loop would also pass if no pixel qualified.
  EXPECT_GT(partial, 20);
}

TEST(Teardrop, IsBuiltOnce) {
  EXPECT_EQ(&CursorShape::teardrop(), &CursorShape::teardrop());
  cairo_surface_t* surface = CursorShape::teardrop_surface();
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(surface), 48);
  EXPECT_EQ(surface, CursorShape::teardrop_surface());
}

TEST(LoadSvgBytes, StretchesTheDocumentOntoTheSquare) {
  const auto result = CursorShape::load_svg_bytes(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="20">)"
      R"(<rect x="0" y="0" width="10" height="10" fill="#FF0000"/></svg>)");
  ASSERT_TRUE(result.shape.has_value()) << result.error;
  const CursorShape& shape = *result.shape;
  // The red top half of a 10 x 20 document fills the top half of 48 x 48.
  const Rgba top = at(shape, 47, 10), bottom = at(shape, 24, 40);
  // Row 10 maps to about 4.2 of the document's 20 units, inside the rectangle; row 40 maps to
  // about 16.7, below it. Column 47 is painted only if the width is stretched on its own: a
  // uniform scale of 2.4 would make the drawing 24 pixels wide.
  EXPECT_EQ(top.a, 255);
  EXPECT_EQ(top.r, 255);
  EXPECT_EQ(top.g, 0);
  EXPECT_EQ(bottom.a, 0);
}

TEST(LoadSvgBytes, ViewBoxAloneGivesTheSize) {
  const auto result = CursorShape::load_svg_bytes(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4">)"
      R"(<rect x="2" y="0" width="2" height="4" fill="#00FF00"/></svg>)");
  ASSERT_TRUE(result.shape.has_value()) << result.error;
  // Four units over 48 pixels give 12 pixels per unit, so the rectangle begins at column 24:
  // column 10 stays clear and column 30 is green.
  EXPECT_EQ(at(*result.shape, 10, 24).a, 0);
  EXPECT_EQ(at(*result.shape, 30, 24).g, 255);
}

TEST(LoadSvgBytes, GarbageIsAnError) {
  for (std::string_view bad : {std::string_view(""), std::string_view("not svg at all"),
                               std::string_view("<svg xmlns=\"http://www.w3.org/2000/svg\"")}) {
    // A failure must leave the shape unset and also explain itself in the error text.
    const auto result = CursorShape::load_svg_bytes(bad);
    EXPECT_FALSE(result.shape.has_value()) << bad;
    EXPECT_FALSE(result.error.empty());
  }
}

}  // namespace
}  // namespace overlay::cursor
