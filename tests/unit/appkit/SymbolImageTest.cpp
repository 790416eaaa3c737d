// The island's symbol icons: every name it uses draws, tinted as a template; unknown names
// give the empty image.
#include <gtest/gtest.h>

#include "platform/appkit/SymbolImage.h"

namespace platform::appkit {
namespace {

TEST(SymbolImageTest, EveryIslandSymbolDrawsSomethingInsideItsSquare) {
  for (const char* name : {"stop.fill", "text.bubble", "macwindow", "pin.fill", "pin", "eye.slash",
                           "sparkles", "ellipsis"}) {
    ASSERT_TRUE(hasSymbol(name)) << name;
    // Eight points at scale 2 make the 16 pixel square checked below.
    ImageRef img = symbolImage(name, {8, FontWeight::kSemibold}, 2);
    ASSERT_TRUE(img) << name;
    EXPECT_EQ(img->width(), 16);
    EXPECT_EQ(img->height(), 16);
    int inked = 0;
    for (int y = 0; y < 16; ++y) {
      // The top byte is alpha. Counting only values above 64 leaves out faint edge pixels, so a
      // nearly blank picture cannot pass.
      for (int x = 0; x < 16; ++x) inked += (img->pixel(x, y) >> 24) > 64 ? 1 : 0;
    }
    EXPECT_GT(inked, 6) << name;
    EXPECT_LT(inked, 16 * 16) << name << " is a shape, not a filled square";
  }
}

TEST(SymbolImageTest, UnknownNameGivesTheEmptyImage) {
  EXPECT_FALSE(hasSymbol("no.such.symbol"));
  EXPECT_FALSE(symbolImage("no.such.symbol"));
  // A null image gives a null result, so the outcome of an unknown symbol can be passed straight
  // on to tinting.
  EXPECT_FALSE(tinted(nullptr, Color::white()));
}

TEST(SymbolImageTest, TintKeepsTheShapeAndTakesTheColour) {
  ImageRef plain = symbolImage("stop.fill", {12}, 1);
  ASSERT_TRUE(plain);
  ImageRef red = tinted(plain, Color::rgba(1, 0, 0, 0.8));
  ASSERT_TRUE(red);
  // Pixel (6, 6) lies in the middle of the 12 pixel picture, where the shape covers it fully.
  // Alpha is then 0.8 * 255 = 204, and premultiplied red is the same number, with green and blue
  // at zero.
  const std::uint32_t centre = red->pixel(6, 6);
  EXPECT_NEAR(static_cast<int>(centre >> 24), 204, 2);
  EXPECT_NEAR(static_cast<int>((centre >> 16) & 0xFF), 204, 2) << "premultiplied red";
  EXPECT_EQ(centre & 0xFFFF, 0u);
  EXPECT_EQ(red->pixel(0, 0) >> 24, plain->pixel(0, 0) >> 24)
      << "transparent corners stay transparent";
}

TEST(SymbolImageTest, HeavierWeightInksMore) {
  // Alpha is summed rather than pixels counted, so strokes that grow by less than a pixel still
  // raise the total.
  auto ink = [](FontWeight w) {
    ImageRef img = symbolImage("text.bubble", {24, w}, 2);
    int n = 0;
    for (int y = 0; y < img->height(); ++y) {
      for (int x = 0; x < img->width(); ++x) n += static_cast<int>(img->pixel(x, y) >> 24);
    }
    return n;
  };
  EXPECT_GT(ink(FontWeight::kBold), ink(FontWeight::kLight));
}

}  // namespace
}  // namespace platform::appkit
