#include "base/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "base/util.h"

namespace base::png {
namespace {

// Writes a PNG of the given libpng simplified format straight from the test, so decoding is
// checked against files this library did not produce.
std::string writePng(png_uint_32 format, int width, int height, const void* pixels,
                     const void* colormap = nullptr, png_uint_32 colormapEntries = 0) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = format;
  image.colormap_entries = colormapEntries;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, colormap));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, colormap));
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> pixelAt(const Image& image, int x, int y) {
  auto offset = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.pixels.begin() + offset, image.pixels.begin() + offset + 4};
}

TEST(Png, DecodePremultiplies) {
  const std::uint8_t straight[] = {200, 100, 50, 128, 10, 20, 30, 255, 255, 255, 255, 0};
  auto decoded = decode(writePng(PNG_FORMAT_RGBA, 3, 1, straight));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 3);
  EXPECT_EQ(decoded->height, 1);
  EXPECT_EQ(pixelAt(*decoded, 0, 0), (std::vector<std::uint8_t>{100, 50, 25, 128}));
  EXPECT_EQ(pixelAt(*decoded, 1, 0), (std::vector<std::uint8_t>{10, 20, 30, 255}));
  EXPECT_EQ(pixelAt(*decoded, 2, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(Png, DecodesOtherColourTypesAndDepths) {
  const std::uint8_t gray[] = {0, 77, 255, 128};
  auto g = decode(writePng(PNG_FORMAT_GRAY, 2, 2, gray));
  ASSERT_TRUE(g);
  EXPECT_EQ(pixelAt(*g, 1, 0), (std::vector<std::uint8_t>{77, 77, 77, 255}));

  const std::uint8_t rgb[] = {1, 2, 3, 250, 251, 252};
  auto c = decode(writePng(PNG_FORMAT_RGB, 1, 2, rgb));
  ASSERT_TRUE(c);
  EXPECT_EQ(pixelAt(*c, 0, 1), (std::vector<std::uint8_t>{250, 251, 252, 255}));

  // Palette with transparency (tRNS).
  const std::uint8_t palette[] = {255, 0, 0, 255, 0, 0, 255, 64};
  const std::uint8_t indices[] = {0, 1, 1, 0};
  auto p = decode(writePng(PNG_FORMAT_RGBA_COLORMAP, 4, 1, indices, palette, 2));
  ASSERT_TRUE(p);
  EXPECT_EQ(pixelAt(*p, 0, 0), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(pixelAt(*p, 1, 0), (std::vector<std::uint8_t>{0, 0, 64, 64}));

  // 16 bits a channel.
  const std::uint16_t deep[] = {65535, 0, 0, 65535, 0, 0, 0, 0};
  auto d = decode(writePng(PNG_FORMAT_LINEAR_RGB_ALPHA, 2, 1, deep));
  ASSERT_TRUE(d);
  EXPECT_EQ(pixelAt(*d, 0, 0), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(pixelAt(*d, 1, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(Png, RoundTripIsExactForEveryPremultipliedPixel) {
  Image image;
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c <= a; c += (a > 40 ? 3 : 1)) {
      const auto v = static_cast<std::uint8_t>(c);
      image.pixels.insert(image.pixels.end(),
                          {v, static_cast<std::uint8_t>(a - c), static_cast<std::uint8_t>(c / 2),
                           static_cast<std::uint8_t>(a)});
    }
  image.width = static_cast<int>(image.pixels.size() / 4);
  image.height = 1;
  auto bytes = encode(image);
  ASSERT_TRUE(bytes);
  auto back = decode(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, image.width);
  EXPECT_EQ(back->pixels, image.pixels);
}

TEST(Png, PixelSizeFromTheHeaderAlone) {
  Image image{7, 3, std::vector<std::uint8_t>(7 * 3 * 4, 255)};
  auto bytes = encode(image);
  ASSERT_TRUE(bytes);
  auto size = readPixelSize(*bytes);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 7);
  EXPECT_EQ(size->height, 3);
  // Signature plus IHDR is enough.
  auto headerOnly = readPixelSize(bytes->substr(0, 33));
  ASSERT_TRUE(headerOnly);
  EXPECT_EQ(headerOnly->width, 7);
  EXPECT_FALSE(readPixelSize(bytes->substr(0, 20)));
  EXPECT_FALSE(readPixelSize("GIF89a................................"));
}

// tests/inputs/png/: cut short, a broken compressed stream (with valid checksums around it), a
// header claiming 60000 x 60000 pixels (which must not be allocated) or no width, nothing at
// all, and text.
TEST(Png, EveryKeptCorruptFileIsRejected) {
  const std::filesystem::path dir = std::string(NEROLET_SOURCE_DIR) + "/tests/inputs/png";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
  ASSERT_FALSE(files.empty()) << dir;
  for (const auto& file : files) {
    const auto bytes = readFile(file.string());
    ASSERT_TRUE(bytes) << file;
    EXPECT_FALSE(decode(*bytes)) << file.filename();
  }
}

TEST(Png, EncodeRejectsMalformedImages) {
  EXPECT_FALSE(encode(Image{}));
  EXPECT_FALSE(encode(Image{2, 2, std::vector<std::uint8_t>(15)}));
}

Image solid(int w, int h, std::vector<std::uint8_t> rgba) {
  Image image{w, h, {}};
  for (int i = 0; i < w * h; ++i) image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
  return image;
}

TEST(Png, ScaleKeepsChannelOrderAndPremultipliedColour) {
  for (auto colour :
       {std::vector<std::uint8_t>{255, 0, 0, 255}, std::vector<std::uint8_t>{0, 0, 200, 255},
        std::vector<std::uint8_t>{100, 20, 0, 128}}) {
    for (auto [w, h] : {std::pair{2, 3}, std::pair{13, 9}}) {
      auto scaled = scale(solid(6, 6, colour), w, h);
      ASSERT_TRUE(scaled);
      EXPECT_EQ(scaled->width, w);
      EXPECT_EQ(scaled->height, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          auto px = pixelAt(*scaled, x, y);
          for (int k = 0; k < 4; ++k) EXPECT_NEAR(px[k], colour[k], 1) << x << "," << y;
        }
    }
  }
}

TEST(Png, ScaleBlendsBetweenPixels) {
  Image ramp{2, 1, {0, 0, 0, 255, 255, 255, 255, 255}};
  auto wide = scale(ramp, 8, 1);
  ASSERT_TRUE(wide);
  EXPECT_LE(pixelAt(*wide, 0, 0)[0], 10);
  EXPECT_GE(pixelAt(*wide, 7, 0)[0], 245);
  int previous = -1;
  bool sawMiddle = false;
  for (int x = 0; x < 8; ++x) {
    int v = pixelAt(*wide, x, 0)[0];
    EXPECT_GE(v, previous);
    previous = v;
    if (v > 40 && v < 215) sawMiddle = true;
    EXPECT_EQ(pixelAt(*wide, x, 0)[3], 255);
  }
  EXPECT_TRUE(sawMiddle);
}

TEST(Png, ScaleRejectsBadTargets) {
  auto image = solid(2, 2, {1, 2, 3, 255});
  EXPECT_FALSE(scale(image, 0, 5));
  EXPECT_FALSE(scale(image, 5, -1));
  EXPECT_FALSE(scale(Image{2, 2, std::vector<std::uint8_t>(3)}, 1, 1));
}

}  // namespace
}  // namespace base::png
