#include <cairo.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/appkit/GraphicsContext.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/Text.h"

namespace platform::appkit {
namespace {

TEST(ImageTest, BgraPremultipliedFirstLittleEndianAndRgbaAgree) {
  // One half-transparent red pixel, premultiplied: red 128, alpha 128.
  const std::vector<std::uint8_t> bgra = {0, 0, 128, 128};
  const std::vector<std::uint8_t> rgba = {128, 0, 0, 128};
  auto a =
      Image::create(1, 1, 8, 32, 4,
                    bitmap_info::kAlphaPremultipliedFirst | bitmap_info::kByteOrder32Little, bgra);
  auto b = Image::create(1, 1, 8, 32, 4, bitmap_info::kAlphaPremultipliedLast, rgba);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->pixel(0, 0), 0x80800000u);
  EXPECT_EQ(b->pixel(0, 0), 0x80800000u);
}

TEST(ImageTest, RejectsBadLayouts) {
  const std::vector<std::uint8_t> px(16);
  EXPECT_FALSE(Image::create(0, 1, 8, 32, 4, 0x2002, px));
  EXPECT_FALSE(Image::create(2, 2, 8, 24, 8, 0x2002, px));
  EXPECT_FALSE(Image::create(2, 2, 8, 32, 4, 0x2002, px)) << "row shorter than the width";
  EXPECT_FALSE(Image::create(3, 2, 8, 32, 12, 0x2002, px)) << "data shorter than the rows";
  EXPECT_FALSE(Image::create(2, 2, 8, 32, 8, 0x7002, px)) << "unknown byte order";
  EXPECT_FALSE(Image::fromPNGData("not a png"));
}

TEST(ImageTest, MalformedPremultipliedComponentsAreClamped) {
  const std::vector<std::uint8_t> rgba = {255, 10, 0, 100};
  auto img = Image::create(1, 1, 8, 32, 4, bitmap_info::kAlphaPremultipliedLast, rgba);
  ASSERT_TRUE(img);
  EXPECT_EQ((img->pixel(0, 0) >> 16) & 0xFF, 100u);
}

TEST(ImageTest, PngRoundTrip) {
  const std::vector<std::uint8_t> rgba = {255, 0,   0, 255, 0, 0, 0,   0,
                                          0,   255, 0, 255, 0, 0, 255, 255};
  auto img = Image::create(2, 2, 8, 32, 8, bitmap_info::kAlphaPremultipliedLast, rgba);
  ASSERT_TRUE(img);
  auto png = img->pngData();
  ASSERT_TRUE(png);
  auto back = Image::fromPNGData(*png);
  ASSERT_TRUE(back);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(back->pixel(x, y), img->pixel(x, y)) << x << "," << y;
}

TEST(TextTest, MeasuresWidthLinesAndLimits) {
  TextStyle style;
  style.font = Font::systemFont(12);
  const auto one = measureText("Hello", style);
  const auto longer = measureText("Hello, world", style);
  EXPECT_GT(one.width, 0);
  EXPECT_GT(longer.width, one.width);
  EXPECT_NEAR(one.height, style.font.lineHeight(), 2);

  const std::string para = "one two three four five six seven eight nine ten eleven twelve";
  const auto wrapped = measureText(para, style, 80);
  EXPECT_LE(wrapped.width, 80);
  EXPECT_GT(wrapped.height, 2 * one.height);
  style.lineLimit = 1;
  const auto limited = measureText(para, style, 80);
  EXPECT_NEAR(limited.height, one.height, 1);
  style.truncation = Truncation::kNone;
  EXPECT_NEAR(measureText(para, style, 80).height, one.height, 1)
      << "a line limit holds without an ellipsis too";

  TextStyle big = style;
  big.font = Font::systemFont(24, FontWeight::kBold);
  EXPECT_GT(measureText("Hello", big).width, 1.8 * one.width);
}

TEST(TextTest, MonospacedGlyphsShareOneWidth) {
  TextStyle style;
  style.font = Font::monospacedSystemFont(11);
  EXPECT_DOUBLE_EQ(measureText("iiii", style).width, measureText("WWWW", style).width);
  EXPECT_FALSE(Font::named("No Such Family Anywhere", 12).has_value());
}

TEST(TextTest, DrawsInsideItsRectangleInBothOrientations) {
  for (bool flipped : {false, true}) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 100);
    cairo_t* cr = cairo_create(s);
    if (!flipped) {
      cairo_translate(cr, 0, 100);
      cairo_scale(cr, 1, -1);
    }
    GraphicsContext gc(cr, {0, 0, 100, 100}, flipped);
    TextStyle style;
    style.font = Font::systemFont(14, FontWeight::kBold);
    // On screen: the top 30 points. In a y-up space that rectangle starts at y = 70.
    gc.drawText("MMMM", style, flipped ? base::Rect{0, 0, 100, 30} : base::Rect{0, 70, 100, 30});
    cairo_destroy(cr);
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    int inkTop = 0, inkBottom = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x)
        if (data[y * stride + x * 4 + 3] > 0) (y < 30 ? inkTop : inkBottom)++;
    EXPECT_GT(inkTop, 20) << "flipped=" << flipped;
    EXPECT_EQ(inkBottom, 0) << "flipped=" << flipped;
    cairo_surface_destroy(s);
  }
}

}  // namespace
}  // namespace platform::appkit
