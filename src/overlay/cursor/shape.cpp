/*
 * Turns SVG bytes into a small square image: librsvg parses the document and draws it on a cairo
 * surface, and the result is copied out as straight RGBA bytes. The built-in teardrop takes the
 * same path once and is then converted back to premultiplied pixels for painting. Both teardrop
 * accessors read one shared cache, so whichever is called first builds both forms. A bad document
 * comes back to the caller as an error text, but a failure on the built-in one ends the process.
 */
#include "overlay/cursor/shape.h"

#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/graphics_handles.h"

namespace overlay::cursor {

// Tip: an arc of radius 2 about (12, 4). Sides run straight to two rounded rear corners, with a
// notch between them at (12, 18.57). Drawn counter-clockwise on screen, so every corner arc turns
// with decreasing angle (sweep flag 0).
const std::string_view kTeardropSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)svg"
    R"svg(<defs><linearGradient id="cursorGrad" x1="1" y1="0" x2="0" y2="1">)svg"
    R"svg(<stop offset="0" stop-color="#F0FBFF"/><stop offset="0.55" stop-color="#66D9FF"/>)svg"
    R"svg(<stop offset="1" stop-color="#35C6D8"/></linearGradient></defs>)svg"
    R"svg(<path d="M13.87 3.29A2 2 0 0 0 10.13 3.29L4.13 19.21A2 2 0 0 0 4.78 21.51)svg"
    R"svg(A2.24 2.24 0 0 0 6.17 22A2 2 0 0 0 7.4 21.63L12 18.57L16.6 21.63A2 2 0 0 0 17.83 22)svg"
    R"svg(A2.22 2.22 0 0 0 19.22 21.51A2 2 0 0 0 19.87 19.21L13.87 3.29Z" fill="url(#cursorGrad)")svg"
    R"svg( stroke="#FFFFFF" stroke-width="1.5" stroke-linejoin="round" stroke-linecap="round"/>)svg"
    R"svg(</svg>)svg";

namespace {

constexpr int kShapePixels = 48;

// Takes ownership of the error. The message is copied before the free, since it belongs to the
// error; a null error gives the fallback.
std::string takeError(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

// The document's own size in pixels: its width and height attributes, else its view box.
bool documentSize(RsvgHandle* handle, double& width, double& height) {
  // A document sized in percentages has no pixel size and falls through to the view box. Zero or
  // non-finite sizes are refused because the caller divides by them.
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height) && width > 0 &&
      height > 0 && std::isfinite(width) && std::isfinite(height)) {
    return true;
  }
  gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
  RsvgLength w{}, h{};
  RsvgRectangle viewBox{};
  rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &w, &hasHeight, &h, &hasViewBox,
                                       &viewBox);
  if (hasViewBox && viewBox.width > 0 && viewBox.height > 0 && std::isfinite(viewBox.width) &&
      std::isfinite(viewBox.height)) {
    width = viewBox.width;
    height = viewBox.height;
    return true;
  }
  return false;
}

// The same picture twice: straight bytes in shape, premultiplied words in surface.
struct TeardropCache {
  CursorShape shape;
  // Immortal on purpose: the render thread may still paint while the process exits.
  cairo_surface_t* surface = nullptr;
};

const TeardropCache& teardropCache() {
  // A function-local static is initialised once, and other threads arriving meanwhile wait for it.
  // Every failure inside aborts, so no caller sees a half-built cache.
  static const TeardropCache cache = [] {
    auto loaded = CursorShape::load_svg_bytes(kTeardropSvg);
    if (!loaded.shape) {
      std::fprintf(stderr, "embedded teardrop SVG should parse: %s\n", loaded.error.c_str());
      std::abort();
    }
    TeardropCache c;
    c.shape = std::move(*loaded.shape);
    // Painting wants premultiplied pixels; converting once here keeps the glyph's anti-aliased
    // rim from being over-bright.
    c.surface = base::gfx::makeImageSurface(static_cast<int>(c.shape.width),
                                            static_cast<int>(c.shape.height))
                    .release();
    if (c.surface == nullptr) {
      std::fputs("no memory for the teardrop\n", stderr);
      std::abort();
    }
    // Cairo requires a flush before its pixels are touched directly, and mark_dirty after they are
    // written.
    cairo_surface_flush(c.surface);
    unsigned char* data = cairo_image_surface_get_data(c.surface);
    const int stride = cairo_image_surface_get_stride(c.surface);
    for (std::uint32_t row = 0; row < c.shape.height; ++row) {
      // The stride counts bytes and may exceed width * 4, so the row is located before the cast to
      // 32-bit words.
      auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(row) * stride);
      for (std::uint32_t col = 0; col < c.shape.width; ++col) {
        const std::uint8_t* px = &c.shape.pixels[(row * c.shape.width + col) * 4];
        const std::uint32_t a = px[3];
        // Adding 127 rounds to nearest: channel 217 at alpha 128 gives 27903 / 255 = 109, where
        // plain division would give 108. The result never exceeds alpha.
        auto pre = [a](std::uint32_t ch) { return (ch * a + 127) / 255; };
        out[col] = (a << 24) | (pre(px[0]) << 16) | (pre(px[1]) << 8) | pre(px[2]);
      }
    }
    cairo_surface_mark_dirty(c.surface);
    return c;
  }();
  return cache;
}

}  // namespace

ShapeLoadResult CursorShape::load_svg_bytes(std::string_view bytes) {
  ShapeLoadResult result;
  GError* error = nullptr;
  const base::gfx::GObject<RsvgHandle> handle(rsvg_handle_new_from_data(
      reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &error));
  if (!handle) {
    result.error = takeError(error, "SVG could not be parsed");
    return result;
  }
  double docWidth = 0, docHeight = 0;
  if (!documentSize(handle.get(), docWidth, docHeight)) {
    result.error = "SVG has no size";
    return result;
  }

  const base::gfx::Surface surface = base::gfx::makeImageSurface(kShapePixels, kShapePixels);
  if (!surface) {
    result.error = "no memory for the shape";
    return result;
  }
  bool rendered = false;
  {
    const base::gfx::Context cr(cairo_create(surface.get()));
    // Each axis has its own factor, so a document that is not square is stretched: 24 x 24 scales
    // by 2 and 2, 48 x 24 by 1 and 2. The viewport below stays in document units.
    cairo_scale(cr.get(), kShapePixels / docWidth, kShapePixels / docHeight);
    const RsvgRectangle viewport{0, 0, docWidth, docHeight};
    rendered = rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error);
  }
  if (!rendered) {
    // The error pointer is still null from the successful parse, so it can be reused here.
    result.error = takeError(error, "SVG could not be rendered");
    return result;
  }

  cairo_surface_flush(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  CursorShape shape;
  shape.width = kShapePixels;
  shape.height = kShapePixels;
  shape.pixels.resize(static_cast<std::size_t>(kShapePixels) * kShapePixels * 4);
  for (int row = 0; row < kShapePixels; ++row) {
    const auto* in =
        reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(row) * stride);
    for (int col = 0; col < kShapePixels; ++col) {
      const std::uint32_t p = in[col];
      const std::uint32_t a = p >> 24;
      std::uint32_t rgb[3] = {(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF};
      // Undoes premultiplication: 109 at alpha 128 becomes 27795 / 128 = 217. Alpha 0 would divide
      // by zero and 255 needs no change. The cap keeps a channel larger than its alpha from
      // wrapping when narrowed to a byte.
      if (a >= 1 && a <= 254) {
        for (auto& ch : rgb) ch = std::min<std::uint32_t>(255, ch * 255 / a);
      }
      // Output rows are packed without stride padding: row 1, column 2 starts at byte (48 + 2) * 4
      // = 200.
      std::uint8_t* out = &shape.pixels[(static_cast<std::size_t>(row) * kShapePixels + col) * 4];
      out[0] = static_cast<std::uint8_t>(rgb[0]);
      out[1] = static_cast<std::uint8_t>(rgb[1]);
      out[2] = static_cast<std::uint8_t>(rgb[2]);
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  result.shape = std::move(shape);
  return result;
}

const CursorShape& CursorShape::teardrop() {
  return teardropCache().shape;
}

// Hands out the cache's own pointer without adding a reference.
cairo_surface_t* CursorShape::teardrop_surface() {
  return teardropCache().surface;
}

}  // namespace overlay::cursor
