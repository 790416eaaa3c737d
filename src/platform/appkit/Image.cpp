/*
 * Builds images from raw pixels, PNG bytes or cairo surfaces, and reads them back as pixels, RGBA
 * rows or PNG. Each way in checks its input, answers null when it does not fit, and ends in the
 * private constructor with an ARGB32 surface; PNG data goes through create, which converts
 * differing layouts to that one format. What is derived from the pixels, the ink and the last
 * turned drawing, is kept under one mutex and must be dropped together when the pixels change.
 */
#include "platform/appkit/Image.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/png.h"

namespace platform::appkit {
namespace {

// cairo refuses strides beyond INT32; keep a margin so width * 4 never overflows.
constexpr int kMaxSide = 32767;

// Tells create where to find each component in a source pixel, so that one loop serves all
// accepted layouts.
struct Layout {
  // Byte offsets of red, green, blue and alpha within a pixel; alpha -1 when skipped.
  int r, g, b, a;
  bool premultiplied;
};

std::optional<Layout> layoutFor(std::uint32_t info) {
  using namespace bitmap_info;
  const std::uint32_t alpha = info & kAlphaInfoMask;
  const std::uint32_t order = info & kByteOrderMask;
  // Any bit outside the two masks asks for something the conversion does not do, so it is refused
  // rather than ignored.
  if ((info & ~(kAlphaInfoMask | kByteOrderMask)) != 0) return std::nullopt;
  // The default order is read like 32-bit big-endian: bytes in the order the components are named.
  if (order != kByteOrderDefault && order != kByteOrder32Little && order != kByteOrder32Big) {
    return std::nullopt;
  }
  bool alphaFirst;
  bool premultiplied = true;
  bool skip = false;
  switch (alpha) {
    case kAlphaPremultipliedLast:
      alphaFirst = false;
      break;
    case kAlphaPremultipliedFirst:
      alphaFirst = true;
      break;
    case kAlphaLast:
      alphaFirst = false;
      premultiplied = false;
      break;
    case kAlphaFirst:
      alphaFirst = true;
      premultiplied = false;
      break;
    case kAlphaNoneSkipLast:
      alphaFirst = false;
      skip = true;
      break;
    case kAlphaNoneSkipFirst:
      alphaFirst = true;
      skip = true;
      break;
    // Covers kAlphaNone as well: only four-component pixels are accepted.
    default:
      return std::nullopt;
  }
  // Component order as a big-endian word: A R G B or R G B A.
  std::array<int, 4> big =
      alphaFirst ? std::array<int, 4>{1, 2, 3, 0} : std::array<int, 4>{0, 1, 2, 3};
  // big[i] is the offset of component i (r, g, b, a) in big-endian order.
  Layout l{big[0], big[1], big[2], big[3], premultiplied};
  // Little-endian reverses the four bytes, so offset i becomes 3 - i. For 0x2002, alpha first, r,
  // g, b, a go from 1, 2, 3, 0 to 2, 1, 0, 3, which is B, G, R, A in memory.
  if (order == kByteOrder32Little) {
    l = {3 - l.r, 3 - l.g, 3 - l.b, 3 - l.a, premultiplied};
  }
  // Must follow the reversal, which would turn the -1 mark into 4.
  if (skip) l.a = -1;
  return l;
}

// Rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 = 100. Alpha 255 leaves
// the component as it is and alpha 0 makes it 0.
inline std::uint8_t premultiply(std::uint8_t c, std::uint8_t a) {
  return static_cast<std::uint8_t>((c * a + 127) / 255);
}

}  // namespace

// Checks nothing: the surface must be ARGB32 and exactly width by height, because the pixel loops
// take their limits from these two numbers.
Image::Image(base::gfx::Surface surface, int width, int height)
    : surface_(std::move(surface)), width_(width), height_(height) {}

Image::~Image() = default;

base::Rect Image::inkBounds() const {
  cairo_surface_t* s = surface_.get();
  // Pending cairo drawing has to reach memory before the pixels are read directly.
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  // With no pixels to look at, the whole picture counts as ink, so nothing is left out by mistake.
  if (data == nullptr) return base::Rect(0, 0, width_, height_);
  // The box starts inside out, so the first inked pixel sets all four sides, and x1 still at -1
  // means none was found. A single pixel at column 3, row 5 gives the box (3, 5, 1, 1).
  int x0 = width_, x1 = -1, y0 = height_, y1 = -1;
  for (int row = 0; row < height_; ++row) {
    const auto* px =
        reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(row) * stride);
    for (int col = 0; col < width_; ++col) {
      if (px[col] == 0) continue;
      x0 = std::min(x0, col), x1 = std::max(x1, col);
      y0 = std::min(y0, row), y1 = std::max(y1, row);
    }
  }
  if (x1 < 0) return {};
  return base::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

Image::Ink Image::ink() const {
  // Held through the scan and the copy, so threads asking at once do the work a single time. The
  // result is returned by value and shares the trimmed image, so it outlives forgetInk.
  std::lock_guard lock(inkMutex_);
  if (ink_) return *ink_;
  auto ink = std::make_unique<Ink>();
  const base::Rect b = inkBounds();
  ink->bounds = b;
  // A wholly clear picture has clear edges too, but gets no trimmed copy as there is no box to cut
  // out.
  ink->clearEdges =
      b.isEmpty() || (b.minX() > 0 && b.minY() > 0 && b.maxX() < width_ && b.maxY() < height_);
  // Copies only when more than one clear pixel can go on some side. In a 10 by 10 picture the box
  // (1, 1, 8, 8) is left alone, while (4, 4, 2, 2) gives a 4 by 4 copy taken from (3, 3).
  if (ink->clearEdges && !b.isEmpty() &&
      (b.minX() > 1 || b.minY() > 1 || b.maxX() < width_ - 1 || b.maxY() < height_ - 1)) {
    // One clear pixel on each side: the trimmed picture's edges stay clear.
    const int tx = static_cast<int>(b.minX()) - 1, ty = static_cast<int>(b.minY()) - 1;
    // clearEdges guarantees a clear pixel on each side of the box, so the widened box stays within
    // the source.
    const int tw = static_cast<int>(b.width()) + 2, th = static_cast<int>(b.height()) + 2;
    const unsigned char* data = cairo_image_surface_get_data(surface_.get());
    const int stride = cairo_image_surface_get_stride(surface_.get());
    if (base::gfx::Surface copy = base::gfx::makeImageSurface(tw, th)) {
      unsigned char* to = cairo_image_surface_get_data(copy.get());
      const int toStride = cairo_image_surface_get_stride(copy.get());
      for (int row = 0; row < th; ++row)
        std::memcpy(to + static_cast<std::ptrdiff_t>(row) * toStride,
                    data + static_cast<std::ptrdiff_t>(ty + row) * stride +
                        static_cast<std::ptrdiff_t>(tx) * 4,
                    static_cast<std::size_t>(tw) * 4);
      // Tells cairo that the pixels were written behind its back; without it cairo could draw from
      // stale cached content.
      cairo_surface_mark_dirty(copy.get());
      ink->trimmed = ImageRef(new Image(std::move(copy), tw, th));
    }
  }
  ink_ = std::move(ink);
  return *ink_;
}

// To be called after the pixels are patched: both the ink and the turned drawing were made from
// the old ones.
void Image::forgetInk() const {
  std::lock_guard lock(inkMutex_);
  ink_.reset();
  turnedDrawing_.reset();
}

// Hands out a shared reference, so a caller's drawing stays alive if forgetInk or a new drawing
// replaces it here.
std::shared_ptr<Image::TurnedDrawing> Image::turnedDrawing() const {
  std::lock_guard lock(inkMutex_);
  return turnedDrawing_;
}

void Image::setTurnedDrawing(std::shared_ptr<TurnedDrawing> drawing) const {
  std::lock_guard lock(inkMutex_);
  turnedDrawing_ = std::move(drawing);
}

ImageRef Image::create(int width, int height, int bitsPerComponent, int bitsPerPixel,
                       std::size_t bytesPerRow, std::uint32_t bitmapInfo,
                       std::span<const std::uint8_t> data) {
  // Checked before any arithmetic, so the size products below work on small positive numbers.
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  if (bitsPerComponent != 8 || bitsPerPixel != 32) return nullptr;
  if (bytesPerRow < static_cast<std::size_t>(width) * 4) return nullptr;
  // The last row only needs its pixels, not the padding after them.
  const std::size_t needed =
      bytesPerRow * static_cast<std::size_t>(height - 1) + static_cast<std::size_t>(width) * 4;
  // Two rows of 3 pixels with 16 bytes per row need 16 + 12 = 28 bytes, not 32.
  if (data.size() < needed) return nullptr;
  auto layout = layoutFor(bitmapInfo);
  if (!layout) return nullptr;

  base::gfx::Surface owned = base::gfx::makeImageSurface(width, height);
  if (!owned) return nullptr;
  cairo_surface_t* s = owned.get();
  cairo_surface_flush(s);
  unsigned char* dst = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = data.data() + bytesPerRow * static_cast<std::size_t>(y);
    auto* out = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::ptrdiff_t>(stride) * y);
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* px = row + static_cast<std::size_t>(x) * 4;
      // Skipped alpha counts as opaque, whatever the byte holds; the clamp below then leaves the
      // colours unchanged.
      std::uint8_t a = layout->a < 0 ? 255 : px[layout->a];
      std::uint8_t r = px[layout->r], g = px[layout->g], b = px[layout->b];
      if (!layout->premultiplied) {
        r = premultiply(r, a);
        g = premultiply(g, a);
        b = premultiply(b, a);
      } else {
        // A premultiplied component above its alpha is malformed; clamp so compositing
        // cannot overflow into neighbouring channels.
        r = std::min(r, a);
        g = std::min(g, a);
        b = std::min(b, a);
      }
      // Assembled by shifts as one word, so it comes out in cairo's native byte order on either
      // kind of machine.
      out[x] = (std::uint32_t{a} << 24) | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
    }
  }
  cairo_surface_mark_dirty(s);
  return ImageRef(new Image(std::move(owned), width, height));
}

ImageRef Image::fromPNGData(std::string_view bytes) {
  auto decoded = base::png::decode(bytes);
  if (!decoded || decoded->width <= 0 || decoded->height <= 0) return nullptr;
  // Decoded rows are packed without padding. The side limit is left to create, so a PNG larger
  // than kMaxSide also gives null.
  return create(decoded->width, decoded->height, 8, 32,
                static_cast<std::size_t>(decoded->width) * 4,
                bitmap_info::kAlphaPremultipliedLast | bitmap_info::kByteOrder32Big,
                std::span<const std::uint8_t>(decoded->pixels.data(), decoded->pixels.size()));
}

ImageRef Image::fromSurface(cairo_surface_t* surface) {
  if (surface == nullptr || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
    return nullptr;
  if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) return nullptr;
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  if (w <= 0 || h <= 0 || data == nullptr) return nullptr;
  // Same format on both sides: a plain copy (windows hand over a frame this way).
  base::gfx::Surface copy = base::gfx::makeImageSurface(w, h);
  if (!copy) return nullptr;
  cairo_surface_flush(copy.get());
  unsigned char* dst = cairo_image_surface_get_data(copy.get());
  const int dstride = cairo_image_surface_get_stride(copy.get());
  // Row by row, because the source's stride may differ from the copy's.
  for (int y = 0; y < h; ++y) {
    std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * dstride,
                data + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(w) * 4);
  }
  cairo_surface_mark_dirty(copy.get());
  return ImageRef(new Image(std::move(copy), w, h));
}

// Owns the surface from the call on, so each null return below releases it.
ImageRef Image::adoptSurface(base::gfx::Surface owned) {
  cairo_surface_t* surface = owned.get();
  if (surface == nullptr) return nullptr;
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32 ||
      cairo_image_surface_get_width(surface) <= 0 || cairo_image_surface_get_height(surface) <= 0) {
    return nullptr;
  }
  // Finishes the drawing done so far, since pixel reads the memory without flushing.
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  return ImageRef(new Image(std::move(owned), w, h));
}

std::uint32_t Image::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const unsigned char* data = cairo_image_surface_get_data(surface_.get());
  const int stride = cairo_image_surface_get_stride(surface_.get());
  std::uint32_t v;
  // Yields the stored word in native order, so alpha is in the top byte whatever the machine's
  // byte order.
  std::memcpy(
      &v, data + static_cast<std::ptrdiff_t>(stride) * y + static_cast<std::ptrdiff_t>(x) * 4, 4);
  return v;
}

std::string Image::premultipliedRGBA() const {
  std::string out(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4, '\0');
  std::size_t i = 0;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      // Split by shifts, so the output order does not depend on the machine: 0x80402010 becomes
      // the bytes 40, 20, 10, 80 in hex.
      const std::uint32_t v = pixel(x, y);
      out[i++] = static_cast<char>((v >> 16) & 0xFF);
      out[i++] = static_cast<char>((v >> 8) & 0xFF);
      out[i++] = static_cast<char>(v & 0xFF);
      out[i++] = static_cast<char>(v >> 24);
    }
  }
  return out;
}

std::optional<std::string> Image::pngData() const {
  base::png::Image img;
  img.width = width_;
  img.height = height_;
  const std::string rgba = premultipliedRGBA();
  // The components go over still premultiplied, the same form fromPNGData takes from the decoder.
  img.pixels.assign(rgba.begin(), rgba.end());
  return base::png::encode(img);
}

}  // namespace platform::appkit
