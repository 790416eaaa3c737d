// Immutable bitmap images: the contents of layers, the pictures views draw, the
// pixels a window publishes. Stored as a cairo image surface (premultiplied ARGB32 in
// native byte order, i.e. B, G, R, A in memory on little-endian machines).
//
// Images are shared read-only between the thread that makes them and the main thread
// that shows them; nothing mutates one after creation, except a layer patching contents
// that it alone holds (Layer::updateContents).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/geometry.h"
#include "base/graphics_handles.h"

namespace platform::ca {
class Layer;
}

namespace platform::appkit {

class Image;
using ImageRef = std::shared_ptr<const Image>;

// Bitmap info of raw pixel data: the alpha placement in the low bits, the byte order of
// a 32-bit pixel above them. The values are the platform's, so callers can pass the
// number they were given (0x2002: premultiplied, alpha first, 32-bit little-endian).
namespace bitmap_info {
inline constexpr std::uint32_t kAlphaNone = 0;
inline constexpr std::uint32_t kAlphaPremultipliedLast = 1;
inline constexpr std::uint32_t kAlphaPremultipliedFirst = 2;
inline constexpr std::uint32_t kAlphaLast = 3;
inline constexpr std::uint32_t kAlphaFirst = 4;
inline constexpr std::uint32_t kAlphaNoneSkipLast = 5;
inline constexpr std::uint32_t kAlphaNoneSkipFirst = 6;
inline constexpr std::uint32_t kAlphaInfoMask = 0x1F;
inline constexpr std::uint32_t kByteOrderDefault = 0;
inline constexpr std::uint32_t kByteOrder32Little = 0x2000;
inline constexpr std::uint32_t kByteOrder32Big = 0x4000;
inline constexpr std::uint32_t kByteOrderMask = 0x7000;
}  // namespace bitmap_info

class Image {
 public:
  // Shaped after creating a bitmap image from a data provider in the device RGB colour
  // space: 8 bits per component and 32 bits per pixel only. No image for any other
  // layout, a size of 0 or beyond the surface limit, a row length shorter than the
  // width, data shorter than height rows, or an unknown bitmap info. The pixels are
  // copied; the caller keeps its buffer.
  static ImageRef create(int width, int height, int bitsPerComponent, int bitsPerPixel,
                         std::size_t bytesPerRow, std::uint32_t bitmapInfo,
                         std::span<const std::uint8_t> data);
  // Decodes PNG bytes (any colour type libpng reads). No image for bad data.
  static ImageRef fromPNGData(std::string_view bytes);
  // Copies a cairo ARGB32 image surface. No image for another format or size 0.
  static ImageRef fromSurface(cairo_surface_t* surface);
  // Takes over an ARGB32 image surface nobody draws into any more (no copy); answers null
  // (and lets the surface go) for any other surface.
  static ImageRef adoptSurface(base::gfx::Surface surface);

  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  // Read-only: never draw into it.
  cairo_surface_t* surface() const { return surface_.get(); }

  // The box of the pixels that are not clear (all four components zero), in pixels from the
  // top-left corner; empty when all are. Found anew on each call.
  base::Rect inkBounds() const;
  // Where the picture holds anything: inkBounds(), whether its outermost pixels are all
  // clear, and, for such a picture, a copy of just that box with a clear pixel around it,
  // which draws the same at the box's place at less cost. Found on first use and kept.
  struct Ink {
    base::Rect bounds;
    bool clearEdges = false;
    ImageRef trimmed;  // null unless clearEdges and the box leaves pixels out
  };
  Ink ink() const;

  // The picture as GraphicsContext last drew it turned: where (the picture-to-device matrix
  // and the alpha), how often in a row, and its pixels there when they were kept (a sleeping
  // pet under a rising "z" is drawn at one place frame after frame). Forgotten with the ink.
  // Only the main thread keeps and changes one.
  struct TurnedDrawing {
    std::array<double, 6> matrix{};
    double alpha = 0;
    int x = 0, y = 0;  // the device pixel of the pixels' top-left corner
    base::gfx::Surface pixels;
    int draws = 0;  // at this place, in a row
  };
  std::shared_ptr<TurnedDrawing> turnedDrawing() const;
  void setTurnedDrawing(std::shared_ptr<TurnedDrawing> drawing) const;

  // One pixel, premultiplied, as 0xAARRGGBB; 0 outside the image.
  std::uint32_t pixel(int x, int y) const;
  // Premultiplied RGBA rows (stride width*4), the layout of base::png.
  std::string premultipliedRGBA() const;
  std::optional<std::string> pngData() const;

 private:
  friend class platform::ca::Layer;  // patches contents it alone holds, and forgets the ink
  Image(base::gfx::Surface surface, int width, int height);
  void forgetInk() const;

  base::gfx::Surface surface_;
  int width_;
  int height_;
  mutable std::mutex inkMutex_;
  mutable std::unique_ptr<const Ink> ink_;
  mutable std::shared_ptr<TurnedDrawing> turnedDrawing_;
};

}  // namespace platform::appkit
