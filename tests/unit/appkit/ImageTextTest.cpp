#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/GraphicsContext.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/Layer.h"
#include "platform/appkit/Text.h"
#include "support/Pixels.h"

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

// Kept measurements answer only for the very text, style and width they were made for: each
// variation, measured right after the one before, measures as a fresh layout does.
TEST(TextTest, KeptMeasurementsAnswerOnlyForWhatTheyMeasured) {
  const std::string para = "one two three four five six seven eight nine ten eleven twelve";
  struct Case {
    const char* what;
    std::function<void(TextStyle&, std::string&, double&)> change;
  };
  const Case cases[] = {
      {"as it was", [](TextStyle&, std::string&, double&) {}},
      {"narrower", [](TextStyle&, std::string&, double& w) { w = 60; }},
      {"other text", [](TextStyle&, std::string& t, double&) { t = "one two"; }},
      {"larger", [](TextStyle& s, std::string&, double&) { s.font = Font::systemFont(14); }},
      {"bold", [](TextStyle& s, std::string&,
                  double&) { s.font = Font::systemFont(12, FontWeight::kBold); }},
      {"monospaced",
       [](TextStyle& s, std::string&, double&) { s.font = Font::monospacedSystemFont(12); }},
      {"one line", [](TextStyle& s, std::string&, double&) { s.lineLimit = 1; }},
      {"one line, uncut",
       [](TextStyle& s, std::string&, double&) {
         s.lineLimit = 1;
         s.truncation = Truncation::kNone;
       }},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      TextStyle style;
      style.font = Font::systemFont(12);
      std::string text = para;
      double width = 80;
      c.change(style, text, width);
      const base::Size kept = measureText(text, style, width);
      const base::Size fresh = measureTextUncached(text, style, width);
      EXPECT_EQ(kept.width, fresh.width) << c.what << ", round " << round;
      EXPECT_EQ(kept.height, fresh.height) << c.what << ", round " << round;
    }
  }
}

// Line metrics kept for one font are never another font's: asked in any order, each font has
// its own, and twice the size has about twice the height.
TEST(TextTest, KeptLineMetricsBelongToTheirFont) {
  const Font fonts[] = {Font::systemFont(12), Font::systemFont(24), Font::monospacedSystemFont(12),
                        Font::systemFont(12, FontWeight::kBold)};
  std::vector<std::array<double, 3>> first;
  for (const Font& f : fonts) first.push_back({f.ascender(), f.descender(), f.lineHeight()});
  for (int i = 3; i >= 0; --i) {
    const Font& f = fonts[i];
    EXPECT_EQ((std::array<double, 3>{f.ascender(), f.descender(), f.lineHeight()}),
              first[static_cast<std::size_t>(i)])
        << i;
  }
  EXPECT_NEAR(first[1][2], 2 * first[0][2], 0.2 * first[0][2]);
  EXPECT_GT(first[0][0], first[0][1]);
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

// A square picture of side `side`, clear but for a block [x0, x1) x [y0, y1) of colour
// gradients, so that a misplaced or resampled copy differs somewhere.
ImageRef blockPicture(int side, int x0, int y0, int x1, int y1) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(side * side * 4), 0);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      std::uint8_t* p = &px[static_cast<std::size_t>(y * side + x) * 4];
      p[0] = static_cast<std::uint8_t>(40 + 7 * (x - x0));
      p[1] = static_cast<std::uint8_t>(200 - 5 * (y - y0));
      p[2] = static_cast<std::uint8_t>(90 + 3 * (x + y));
      p[3] = 255;
    }
  }
  return Image::create(side, side, 8, 32, static_cast<std::size_t>(side) * 4,
                       bitmap_info::kAlphaPremultipliedLast, px);
}

TEST(ImageTest, InkIsTheBoxOfWhatIsNotClear) {
  struct Case {
    const char* name;
    int x0, y0, x1, y1;  // the block; empty when x0 == x1
    bool clearEdges, trimmed;
  };
  const Case cases[] = {
      {"margins", 8, 5, 20, 17, true, true},
      {"one clear pixel around", 1, 1, 29, 29, true, false},
      {"touches the left edge", 0, 4, 10, 9, false, false},
      {"touches the bottom edge", 4, 20, 10, 30, false, false},
      {"all clear", 0, 0, 0, 0, true, false},
  };
  for (const Case& c : cases) {
    ImageRef img = blockPicture(30, c.x0, c.y0, c.x1, c.y1);
    ASSERT_TRUE(img) << c.name;
    const Image::Ink ink = img->ink();
    EXPECT_EQ(ink.bounds, base::Rect(c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0)) << c.name;
    EXPECT_EQ(ink.clearEdges, c.clearEdges) << c.name;
    ASSERT_EQ(ink.trimmed != nullptr, c.trimmed) << c.name;
    if (!ink.trimmed) continue;
    EXPECT_EQ(ink.trimmed->width(), c.x1 - c.x0 + 2) << c.name;
    EXPECT_EQ(ink.trimmed->height(), c.y1 - c.y0 + 2) << c.name;
    EXPECT_EQ(ink.trimmed->pixel(0, 0), 0u) << c.name;
    EXPECT_EQ(ink.trimmed->pixel(1, 1), img->pixel(c.x0, c.y0)) << c.name;
    EXPECT_EQ(ink.trimmed->pixel(c.x1 - c.x0, c.y1 - c.y0), img->pixel(c.x1 - 1, c.y1 - 1))
        << c.name;
  }
}

// A turned picture with clear margins is drawn from pixels kept of it at its place. Where our
// own bilinear filter can draw it (not shrunk below three quarters), it is kept at every place
// at once. Where only cairo can, it is drawn from its trimmed copy and kept where it stays put:
// after eight drawings at one place, and at once at the next place of a picture that stayed
// three. Every drawing, under a clip (a frame's damage) too, must show the pixels of the whole
// picture drawn plainly, at any turn, scale and either orientation, up to the rounding of the
// filter's fixed-point sample positions (two levels in 255).
TEST(ImageTest, ATurnedPictureDrawsAsTheWholePictureWould) {
  constexpr int kSide = 120;
  const base::Rect damage{40, 30, 37, 29};  // device pixels
  for (bool flipped : {false, true}) {
    for (double angle : {0.12, -0.7}) {
      for (double scale : {0.6, 1.0, 1.7}) {
        const std::string where = std::string("flipped ") + (flipped ? "yes" : "no") + ", angle " +
                                  std::to_string(angle) + ", scale " + std::to_string(scale);
        ImageRef img = blockPicture(64, 14, 9, 47, 52);  // a new picture keeps nothing
        ASSERT_TRUE(img && img->ink().trimmed);
        const base::Rect rect{20, 15, 64 * scale, 64 * scale};
        enum class Way { plain, drawn, clipped };
        auto render = [&](Way way, double shift) {
          cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
          cairo_t* cr = cairo_create(s);
          if (way == Way::clipped) {
            cairo_rectangle(cr, damage.x(), damage.y(), damage.width(), damage.height());
            cairo_clip(cr);
          }
          cairo_translate(cr, 50 + shift, 40);
          cairo_rotate(cr, angle);
          cairo_translate(cr, -30, -30);
          if (way != Way::plain) {
            GraphicsContext(cr, {0, 0, kSide, kSide}, flipped).drawImage(*img, rect);
          } else {
            if (flipped) {
              cairo_translate(cr, rect.x(), rect.y());
              cairo_scale(cr, rect.width() / 64, rect.height() / 64);
            } else {
              cairo_translate(cr, rect.x(), rect.maxY());
              cairo_scale(cr, rect.width() / 64, -rect.height() / 64);
            }
            cairo_set_source_surface(cr, img->surface(), 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
            cairo_paint(cr);
          }
          cairo_destroy(cr);
          ImageRef out = Image::fromSurface(s);
          cairo_surface_destroy(s);
          return out;
        };
        auto expectLike = [&](const ImageRef& drawn, const ImageRef& plain, bool clipped,
                              const std::string& what) {
          ASSERT_TRUE(drawn && plain);
          int differ = 0, inked = 0;
          for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
              const bool inside = damage.contains({x + 0.5, y + 0.5});
              const std::uint32_t a = drawn->pixel(x, y);
              const std::uint32_t b = clipped && !inside ? 0 : plain->pixel(x, y);
              if ((b >> 24) != 0) ++inked;
              differ += support::pixelsDiffer(a, b, 2);
            }
          }
          EXPECT_GT(inked, 100) << what << ", " << where << ": the block shows";
          EXPECT_EQ(differ, 0) << what << ", " << where;
        };
        const bool ourFilter = scale >= 0.75;
        const ImageRef here = render(Way::plain, 0);
        expectLike(render(Way::drawn, 0), here, false, "first");
        EXPECT_EQ(img->turnedDrawing()->pixels != nullptr, ourFilter) << where << ": first";
        for (int i = 2; i < 8; ++i) render(Way::drawn, 0);
        EXPECT_EQ(img->turnedDrawing()->pixels != nullptr, ourFilter) << where << ": seventh";
        expectLike(render(Way::drawn, 0), here, false, "eighth, kept");
        EXPECT_TRUE(img->turnedDrawing()->pixels) << where;
        expectLike(render(Way::clipped, 0), here, true, "from the kept pixels, clipped");
        // Moved after a stay: kept at the new place at once.
        const ImageRef there = render(Way::plain, 3.3);
        expectLike(render(Way::clipped, 3.3), there, true, "moved, clipped");
        EXPECT_TRUE(img->turnedDrawing()->pixels) << where;
        expectLike(render(Way::drawn, 3.3), there, false, "moved");
        // On the move: kept only by our own filter.
        render(Way::drawn, 5.1);
        expectLike(render(Way::drawn, 6.2), render(Way::plain, 6.2), false, "on the move");
        EXPECT_EQ(img->turnedDrawing()->pixels != nullptr, ourFilter)
            << where << ": a picture on the move";
      }
    }
  }
}

// A picture that falls one to one on the device's pixels (here a 2x device, the picture at half
// its pixel size in points) is drawn on the nearest whole pixels: exactly its own pixels there,
// whatever the fraction of the place it was given, faded or not. Any other scale is filtered as
// before, at the place given.
TEST(ImageTest, APictureOneToOneOnTheDeviceGoesOnWholePixels) {
  constexpr int kSide = 80;
  // Opaque to the edges, so that the clip to its rectangle matters.
  const ImageRef img = blockPicture(24, 0, 0, 24, 24);
  ASSERT_TRUE(img);
  struct Case {
    double x, y;  // where the picture is put, in points
    double size;  // its side in points
    double alpha;
    int wholeX, wholeY;  // where its top-left pixel must land; -1 when filtered
  };
  const Case cases[] = {
      {5.15, 3.8, 12, 1, 10, 8},    // 10.3 and 7.6 device pixels
      {5.35, 3.6, 12, 0.5, 11, 7},  // 10.7 and 7.2
      {5, 4, 12, 1, 10, 8},         // already whole
      {5.15, 3.8, 18, 1, -1, -1},   // drawn larger: filtered
  };
  for (bool flipped : {false, true}) {
    for (const Case& c : cases) {
      const std::string where = std::string("flipped ") + (flipped ? "yes" : "no") + ", at " +
                                std::to_string(c.x) + ", " + std::to_string(c.y) + ", side " +
                                std::to_string(c.size) + ", alpha " + std::to_string(c.alpha);
      auto render = [&](bool plain) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
        cairo_t* cr = cairo_create(s);
        if (plain) {
          // The picture's own pixels at whole pixels, upside down in a y-up space.
          const double left = c.wholeX, top = c.wholeY;
          cairo_rectangle(cr, left, top, 24, 24);
          cairo_clip(cr);
          cairo_set_source_surface(cr, img->surface(), left, top);
          cairo_paint_with_alpha(cr, c.alpha);
        } else {
          // A y-up space of points on a 2x device: flip it, then scale.
          if (!flipped) {
            cairo_translate(cr, 0, kSide);
            cairo_scale(cr, 2, -2);
          } else {
            cairo_scale(cr, 2, 2);
          }
          // The place given, seen from the top-left either way.
          const double y = flipped ? c.y : kSide / 2.0 - c.y - c.size;
          GraphicsContext(cr, {0, 0, kSide / 2.0, kSide / 2.0}, flipped)
              .drawImage(*img, {c.x, y, c.size, c.size}, c.alpha);
        }
        cairo_destroy(cr);
        ImageRef out = Image::fromSurface(s);
        cairo_surface_destroy(s);
        return out;
      };
      const ImageRef drawn = render(false);
      ASSERT_TRUE(drawn) << where;
      if (c.wholeX < 0) {
        // Filtered at the fractional place: its left column is blended with what lies beside.
        const std::uint32_t edge = drawn->pixel(10, 20);
        EXPECT_GT(edge >> 24, 0u) << where;
        EXPECT_LT(edge >> 24, 255u) << where;
        continue;
      }
      const ImageRef plain = render(true);
      ASSERT_TRUE(plain) << where;
      int differ = 0;
      for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) differ += drawn->pixel(x, y) != plain->pixel(x, y);
      }
      EXPECT_EQ(differ, 0) << where;
    }
  }
}

// A layer patches contents it alone holds in place: the picture's ink is found again, and
// nothing drawn of it before is kept.
TEST(ImageTest, PatchedLayerContentsHaveTheirInkFoundAgain) {
  auto layer = ca::Layer::make();
  layer->setContents(blockPicture(30, 8, 5, 20, 17));
  EXPECT_TRUE(layer->contents()->ink().clearEdges);
  ImageRef corner = blockPicture(2, 0, 0, 2, 2);
  ASSERT_TRUE(corner);
  const Image* before = layer->contents().get();
  before->setTurnedDrawing(std::make_shared<Image::TurnedDrawing>());
  layer->updateContents(*corner, 0, 0);
  EXPECT_FALSE(layer->contents()->turnedDrawing()) << "pixels kept of the old picture are gone";
  ASSERT_EQ(layer->contents().get(), before) << "patched in place";
  const Image::Ink ink = layer->contents()->ink();
  EXPECT_FALSE(ink.clearEdges);
  EXPECT_EQ(ink.bounds, base::Rect(0, 0, 20, 17));
  EXPECT_FALSE(ink.trimmed);
}

}  // namespace
}  // namespace platform::appkit
