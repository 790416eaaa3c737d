// PNG decode / scale / encode through libpng (and cairo for scaling), and a fast writer for
// screenshots straight from a drawing surface's pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::png {

// Premultiplied RGBA, 8 bits a channel, rows packed (stride = width * 4).
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

struct PixelSize {
  int width = 0;
  int height = 0;
};

std::optional<Image> decode(std::string_view pngBytes);
// Reads only the header.
std::optional<PixelSize> readPixelSize(std::string_view pngBytes);
// Resamples with a medium-quality (bilinear or better) filter. No value for a target <= 0.
std::optional<Image> scale(const Image& image, int width, int height);
std::optional<std::string> encode(const Image& image);

// Pixels as cairo's image surfaces keep them: one native-endian 32-bit word a pixel, the red,
// green and blue bytes from high to low below the top byte, which is the alpha the colours are
// premultiplied by (kArgb32) or unused (kRgb24).
enum class WordLayout { kArgb32, kRgb24 };
struct PixelWords {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes from the start of one row to the next
  WordLayout layout = WordLayout::kArgb32;
};

// A PNG of the pixels in the form cairo writes them: 8-bit RGB when every pixel is opaque,
// straight (not premultiplied) RGBA otherwise, with a white background colour. Compressed
// for speed rather than size, for a screenshot that a process writes once and exits: it
// costs a few times less than cairo's writer for a file a bit larger. No value for pixels
// that do not describe an image.
std::optional<std::string> encodePixelWords(const PixelWords& pixels);

}  // namespace base::png
