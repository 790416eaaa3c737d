/*
 * Checks decoding, encoding, scaling and header reading by comparing pixels in memory. The decode
 * tests get their input from libpng itself, so a mistake that encode and decode share cannot
 * cancel out there; the encode tests come after them and read their results back through decode,
 * which they rely on. An Image holds premultiplied RGBA bytes with rows packed together, while the
 * pixel-word tests start from native-endian 32-bit words whose rows may be padded. Bad input is
 * expected to give an empty result.
 */
#include "base/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "base/util.h"

namespace base::png {
namespace {

// Writes a PNG of the given libpng simplified format straight from the test, so decoding is
// checked against files this library did not produce.
std::string writePng(png_uint_32 format, int width, int height, const void* pixels,
                     const void* colormap = nullptr, png_uint_32 colormapEntries = 0) {
  // libpng's simplified API wants the struct zeroed and its version set before the first call; the
  // zeroed opaque pointer says that it holds no state yet.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = format;
  image.colormap_entries = colormapEntries;
  png_alloc_size_t size = 0;
  // With a null buffer this call only works out the size. The second call takes that size as the
  // room available and puts the bytes written in its place. A row stride of 0 means packed rows,
  // and the 0 before the pixels keeps 16-bit input at 16 bits.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, colormap));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, colormap));
  out.resize(size);
  return out;
}

// Rows are taken as packed, so in an image 3 wide the pixel (1, 2) starts at byte (2 * 3 + 1) * 4
// = 28. Nothing is bounds-checked: callers assert that the image exists and stay inside its size.
std::vector<std::uint8_t> pixelAt(const Image& image, int x, int y) {
  auto offset = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.pixels.begin() + offset, image.pixels.begin() + offset + 4};
}

TEST(Png, DecodePremultiplies) {
  // Three straight-alpha pixels: half clear, opaque and fully clear. The first gives 200 * 128 /
  // 255 = 100.4, so 100; the last is white that must come out as zeros, since no premultiplied
  // channel may exceed its alpha.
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
  // A grey value is copied to all three colour channels and alpha becomes 255, as the format
  // carries none.
  const std::uint8_t gray[] = {0, 77, 255, 128};
  auto g = decode(writePng(PNG_FORMAT_GRAY, 2, 2, gray));
  ASSERT_TRUE(g);
  EXPECT_EQ(pixelAt(*g, 1, 0), (std::vector<std::uint8_t>{77, 77, 77, 255}));

  // One pixel a row makes rows of 3 bytes, so the second row is found only if the rows are
  // unpacked by their true length.
  const std::uint8_t rgb[] = {1, 2, 3, 250, 251, 252};
  auto c = decode(writePng(PNG_FORMAT_RGB, 1, 2, rgb));
  ASSERT_TRUE(c);
  EXPECT_EQ(pixelAt(*c, 0, 1), (std::vector<std::uint8_t>{250, 251, 252, 255}));

  // Palette with transparency (tRNS).
  const std::uint8_t palette[] = {255, 0, 0, 255, 0, 0, 255, 64};
  // Index 1 is blue at alpha 64, so premultiplying gives 255 * 64 / 255 = 64 in the blue channel.
  const std::uint8_t indices[] = {0, 1, 1, 0};
  auto p = decode(writePng(PNG_FORMAT_RGBA_COLORMAP, 4, 1, indices, palette, 2));
  ASSERT_TRUE(p);
  EXPECT_EQ(pixelAt(*p, 0, 0), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(pixelAt(*p, 1, 0), (std::vector<std::uint8_t>{0, 0, 64, 64}));

  // 16 bits a channel.
  const std::uint16_t deep[] = {65535, 0, 0, 65535, 0, 0, 0, 0};
  // This format holds linear light, not sRGB. The samples are 0 and 65535 alone, which map to 0
  // and 255 under either curve, so the expected bytes do not depend on gamma.
  auto d = decode(writePng(PNG_FORMAT_LINEAR_RGB_ALPHA, 2, 1, deep));
  ASSERT_TRUE(d);
  EXPECT_EQ(pixelAt(*d, 0, 0), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(pixelAt(*d, 1, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

// PNG stores straight alpha, so encoding divides by alpha and decoding multiplies again. With
// rounding to nearest the first error is at most half a step and shrinks by a / 255 on the way
// back: 100 at alpha 128 is stored as 199, and 199 * 128 / 255 = 99.9 returns to 100.
TEST(Png, RoundTripIsExactForEveryPremultipliedPixel) {
  Image image;
  // Alphas up to 40 take every colour value, larger ones every third. The values c, a - c and c /
  // 2 all stay at or below a, as a premultiplied pixel requires; a colour above its alpha could
  // not survive the trip.
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c <= a; c += (a > 40 ? 3 : 1)) {
      const auto v = static_cast<std::uint8_t>(c);
      image.pixels.insert(image.pixels.end(),
                          {v, static_cast<std::uint8_t>(a - c), static_cast<std::uint8_t>(c / 2),
                           static_cast<std::uint8_t>(a)});
    }
  // The pixels form a single row, 11611 of them, so the width follows from the byte count.
  image.width = static_cast<int>(image.pixels.size() / 4);
  image.height = 1;
  auto bytes = encode(image);
  ASSERT_TRUE(bytes);
  auto back = decode(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, image.width);
  EXPECT_EQ(back->pixels, image.pixels);
}

// The cut at 33 bytes is the 8-byte signature plus the 25-byte IHDR chunk: 4 of length, 4 of type,
// 13 of data and 4 of checksum.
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
  // Twenty bytes end just after the width, which lies at bytes 16 to 19, so the height is missing.
  EXPECT_FALSE(readPixelSize(bytes->substr(0, 20)));
  // Long enough to hold a header, so the refusal has to come from the content and not from the
  // length.
  EXPECT_FALSE(readPixelSize("GIF89a................................"));
}

// tests/inputs/png/: cut short, a broken compressed stream (with valid checksums around it), a
// header claiming 60000 x 60000 pixels (which must not be allocated) or no width, nothing at
// all, and text.
TEST(Png, EveryKeptCorruptFileIsRejected) {
  // The folder is listed at run time, so a file added there is tested without a change here and
  // must be one that decode refuses.
  const std::filesystem::path dir = std::string(NEROLET_SOURCE_DIR) + "/tests/inputs/png";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
  // An empty folder would otherwise pass with nothing checked. A missing one already throws from
  // the iterator.
  ASSERT_FALSE(files.empty()) << dir;
  for (const auto& file : files) {
    const auto bytes = readFile(file.string());
    // A file that cannot be read must fail the test rather than count as rejected.
    ASSERT_TRUE(bytes) << file;
    EXPECT_FALSE(decode(*bytes)) << file.filename();
  }
}

TEST(Png, EncodeRejectsMalformedImages) {
  EXPECT_FALSE(encode(Image{}));
  // A 2 x 2 image needs 16 bytes, so this one is a single byte short.
  EXPECT_FALSE(encode(Image{2, 2, std::vector<std::uint8_t>(15)}));
}

// The four bytes are repeated as given, so callers pass colour that is already premultiplied:
// {100, 20, 0, 128} qualifies because no channel exceeds 128.
Image solid(int w, int h, std::vector<std::uint8_t> rgba) {
  Image image{w, h, {}};
  for (int i = 0; i < w * h; ++i) image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
  return image;
}

// An image of one colour must keep that colour at whatever size, so the expected value needs no
// knowledge of the filter. Pure red and pure blue show up swapped channels, and the translucent
// colour shows up a second multiplication by alpha. The sizes cover shrinking and enlarging, with
// unequal ratios across and down.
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
          // A difference of 1 is allowed for rounding inside the filter.
          for (int k = 0; k < 4; ++k) EXPECT_NEAR(px[k], colour[k], 1) << x << "," << y;
        }
    }
  }
}

TEST(Png, ScaleBlendsBetweenPixels) {
  // Opaque black beside opaque white. The bounds at both ends leave room for the filter, while the
  // values between must rise without a dip.
  Image ramp{2, 1, {0, 0, 0, 255, 255, 255, 255, 255}};
  auto wide = scale(ramp, 8, 1);
  ASSERT_TRUE(wide);
  EXPECT_LE(pixelAt(*wide, 0, 0)[0], 10);
  EXPECT_GE(pixelAt(*wide, 7, 0)[0], 245);
  // Starts below the smallest channel value so that the first comparison passes even for 0.
  int previous = -1;
  bool sawMiddle = false;
  for (int x = 0; x < 8; ++x) {
    int v = pixelAt(*wide, x, 0)[0];
    EXPECT_GE(v, previous);
    previous = v;
    // Repeating the nearest pixel would also give a rising row with the right ends, but only of 0
    // and 255; a value in between proves blending.
    if (v > 40 && v < 215) sawMiddle = true;
    EXPECT_EQ(pixelAt(*wide, x, 0)[3], 255);
  }
  EXPECT_TRUE(sawMiddle);
}

TEST(Png, ScaleRejectsBadTargets) {
  auto image = solid(2, 2, {1, 2, 3, 255});
  EXPECT_FALSE(scale(image, 0, 5));
  EXPECT_FALSE(scale(image, 5, -1));
  // The target size is fine here, so it is the source, with 3 bytes where 16 are needed, that has
  // to be refused.
  EXPECT_FALSE(scale(Image{2, 2, std::vector<std::uint8_t>(3)}, 1, 1));
}

// Words as cairo keeps them in memory, rows `stride` bytes apart; the bytes past each row's
// pixels are filled with junk that the writer must not read as pixels.
struct Words {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<std::uint8_t> bytes;

  // Words(3, 5, 8) has a stride of 3 * 4 + 8 = 20 bytes and holds 100 in all.
  Words(int w, int h, int padding) : width(w), height(h), stride(w * 4 + padding) {
    // Read as a pixel, the junk would have alpha 165, so a writer that looked into the padding
    // would wrongly find an opaque surface translucent.
    bytes.assign(static_cast<std::size_t>(stride) * h, 0xA5);
  }
  // Copies the word in the machine's own byte order, as cairo does; memcpy avoids writing a 32-bit
  // value through a byte pointer.
  void set(int x, int y, std::uint32_t word) {
    std::memcpy(&bytes[static_cast<std::size_t>(y) * stride + x * 4], &word, 4);
  }
  // The result points into bytes, so this object must outlive it and bytes must not be resized
  // meanwhile.
  PixelWords view(WordLayout layout) const { return {bytes.data(), width, height, stride, layout}; }
};

// Each byte is widened before the shift, since a plain byte becomes a signed int and a large alpha
// would run into the sign bit. It packs without premultiplying: argb(128, 100, 50, 25) is
// 0x80643219.
std::uint32_t argb(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return (std::uint32_t{a} << 24) | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
}

// The colour type byte of the IHDR chunk: 2 for RGB, 6 for RGBA.
int colourType(const std::string& png) {
  // IHDR data starts at byte 16; 4 bytes of width, 4 of height and 1 of bit depth put the colour
  // type at 25.
  return static_cast<unsigned char>(png.at(25));
}

TEST(PngPixelWords, DecodeToTheSurfacePixels) {
  struct Case {
    const char* name;
    WordLayout layout;
    std::vector<std::uint32_t> words;  // three pixels of one row, repeated on every row
    std::vector<std::uint8_t> premultipliedRgba;
    int colourType;
  };
  // The colour type depends on the content as well as the layout: an ARGB surface with every alpha
  // at 255 is written as RGB, and one lower alpha makes it RGBA. In the last case bytes of 0 and
  // 17 stand where alpha would be, and must change neither the colours nor the type.
  const Case cases[] = {
      {"opaque surface writes RGB",
       WordLayout::kArgb32,
       {argb(255, 200, 100, 50), argb(255, 0, 0, 0), argb(255, 1, 2, 3)},
       {200, 100, 50, 255, 0, 0, 0, 255, 1, 2, 3, 255},
       2},
      {"translucent and clear pixels keep their alpha",
       WordLayout::kArgb32,
       {argb(128, 100, 50, 25), argb(0, 0, 0, 0), argb(255, 9, 8, 7)},
       {100, 50, 25, 128, 0, 0, 0, 0, 9, 8, 7, 255},
       6},
      {"the unused byte of an RGB surface is not alpha",
       WordLayout::kRgb24,
       {argb(0, 10, 20, 30), argb(17, 40, 50, 60), argb(255, 70, 80, 90)},
       {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255},
       2},
  };
  for (const Case& c : cases) {
    // Eight bytes of padding a row and five rows, so a writer that ignored the stride would go
    // wrong from the second row on.
    Words words(3, 5, 8);
    for (int y = 0; y < words.height; ++y)
      for (int x = 0; x < words.width; ++x) words.set(x, y, c.words[x]);
    const auto png = encodePixelWords(words.view(c.layout));
    ASSERT_TRUE(png) << c.name;
    EXPECT_EQ(colourType(*png), c.colourType) << c.name;
    const auto back = decode(*png);
    ASSERT_TRUE(back) << c.name;
    ASSERT_EQ(back->width, 3) << c.name;
    ASSERT_EQ(back->height, 5) << c.name;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(pixelAt(*back, x, y),
                  std::vector<std::uint8_t>(c.premultipliedRgba.begin() + x * 4,
                                            c.premultipliedRgba.begin() + x * 4 + 4))
            << c.name << " at " << x << "," << y;
  }
}

// Noise does not compress: the picture is written in several bands and IDAT chunks, which
// must join into one stream whose checksums libpng accepts.
TEST(PngPixelWords, LargeNoisyPictureDecodesExactly) {
  Words words(1100, 1000, 4);
  // A fixed seed gives the same picture on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int y = 0; y < words.height; ++y)
    for (int x = 0; x < words.width; ++x) {
      // Every third row has random alpha and the rest are opaque, which forces RGBA output while
      // most rows alone would not.
      const auto a = static_cast<std::uint8_t>(y % 3 == 0 ? random() % 256 : 255);
      // Taking the remainder by a + 1 keeps the colour at or below alpha, and for alpha 0 it
      // divides by 1 rather than by 0.
      const auto r = static_cast<std::uint8_t>(random() % (a + 1));
      const auto g = static_cast<std::uint8_t>(random() % (a + 1));
      const auto b = static_cast<std::uint8_t>(random() % (a + 1));
      words.set(x, y, argb(a, r, g, b));
    }
  const auto png = encodePixelWords(words.view(WordLayout::kArgb32));
  ASSERT_TRUE(png);
  // The pixels come to 4.4 million bytes; more than 2 MiB of output confirms that the noise really
  // stayed large.
  EXPECT_GT(png->size(), std::size_t{2} << 20);
  const auto back = decode(*png);
  ASSERT_TRUE(back);
  // Straight alpha loses nothing for premultiplied colours (see the round trip above).
  for (int y = 0; y < words.height; ++y)
    for (int x = 0; x < words.width; ++x) {
      // The word is taken apart by shifts, so the expected bytes are right in either byte order.
      std::uint32_t word;
      std::memcpy(&word, &words.bytes[static_cast<std::size_t>(y) * words.stride + x * 4], 4);
      const std::vector<std::uint8_t> want = {
          static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8),
          static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 24)};
      // Stops at the first wrong pixel instead of reporting up to 1.1 million of them.
      ASSERT_EQ(pixelAt(*back, x, y), want) << x << "," << y;
    }
}

TEST(PngPixelWords, RejectsWhatIsNotAPicture) {
  Words words(4, 2, 0);
  const PixelWords good = words.view(WordLayout::kArgb32);
  // The unchanged view has to be accepted first, so that each refusal below is down to the one
  // field altered.
  ASSERT_TRUE(encodePixelWords(good));
  PixelWords noData = good;
  noData.data = nullptr;
  PixelWords noWidth = good;
  noWidth.width = 0;
  PixelWords noHeight = good;
  noHeight.height = -1;
  PixelWords shortRows = good;
  // Four pixels need 16 bytes, so rows of 15 would overlap.
  shortRows.stride = 15;
  for (const PixelWords& bad : {noData, noWidth, noHeight, shortRows})
    EXPECT_FALSE(encodePixelWords(bad));
}

}  // namespace
}  // namespace base::png
