// PNG decode / scale / encode through libpng (and cairo for scaling).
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

}  // namespace base::png
