// Off-screen surfaces and pixel probes for the drawing tests.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace overlay::cursor::testing {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

inline Surface makeSurface(int w, int h) {
  return Surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
}

// Premultiplied channels, as stored.
struct Pixel {
  int a = 0, r = 0, g = 0, b = 0;
};

// Reads without flushing; callers flush once after cairo has drawn.
inline Pixel rawPixel(cairo_surface_t* s, double x, double y) {
  const int px = static_cast<int>(std::floor(x)), py = static_cast<int>(std::floor(y));
  if (px < 0 || py < 0 || px >= cairo_image_surface_get_width(s) ||
      py >= cairo_image_surface_get_height(s)) {
    return {};
  }
  const auto* row = cairo_image_surface_get_data(s) + py * cairo_image_surface_get_stride(s);
  const std::uint32_t v = reinterpret_cast<const std::uint32_t*>(row)[px];
  return {static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF),
          static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)};
}

inline Pixel pixelAt(cairo_surface_t* s, double x, double y) {
  cairo_surface_flush(s);
  return rawPixel(s, x, y);
}

// Number of pixels with alpha above the threshold.
inline int countAbove(cairo_surface_t* s, int threshold) {
  cairo_surface_flush(s);
  int n = 0;
  for (int y = 0; y < cairo_image_surface_get_height(s); ++y) {
    for (int x = 0; x < cairo_image_surface_get_width(s); ++x) {
      if (rawPixel(s, x, y).a > threshold) ++n;
    }
  }
  return n;
}

struct Box {
  int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
  int width() const { return maxX - minX + 1; }
  int height() const { return maxY - minY + 1; }
};

// Bounding box of the pixels with alpha above the threshold.
inline Box boxAbove(cairo_surface_t* s, int threshold) {
  cairo_surface_flush(s);
  Box box;
  for (int y = 0; y < cairo_image_surface_get_height(s); ++y) {
    for (int x = 0; x < cairo_image_surface_get_width(s); ++x) {
      if (rawPixel(s, x, y).a <= threshold) continue;
      box.minX = std::min(box.minX, x);
      box.maxX = std::max(box.maxX, x);
      box.minY = std::min(box.minY, y);
      box.maxY = std::max(box.maxY, y);
    }
  }
  return box;
}

// Largest channel difference between a w x h block of `a` at (ax, ay) and of `b` at (bx, by).
inline int maxDifference(cairo_surface_t* a, cairo_surface_t* b, int ax, int ay, int bx, int by,
                         int w, int h) {
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  int worst = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Pixel p = rawPixel(a, ax + x, ay + y), q = rawPixel(b, bx + x, by + y);
      worst = std::max({worst, std::abs(p.a - q.a), std::abs(p.r - q.r), std::abs(p.g - q.g),
                        std::abs(p.b - q.b)});
    }
  }
  return worst;
}

}  // namespace overlay::cursor::testing
