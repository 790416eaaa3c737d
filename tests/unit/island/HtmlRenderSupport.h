// Renders the island's HTML view into an image surface and reads its pixels back.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "island/MarkdownWebView.h"

namespace island::testing {

struct Pixel {
  int r = 0, g = 0, b = 0, a = 0;
};

class Rendering {
 public:
  // The view drawn over the island's black background at `scale` pixels per point.
  Rendering(MarkdownWebView& view, double scale = 1) : scale_(scale) {
    const base::Size size = view.frameSize();
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(size.width * scale),
                                          static_cast<int>(size.height * scale));
    cairo_t* cr = cairo_create(surface_);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    view.draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
    // A picture to look at while writing a test: NEROLET_ISLAND_HTML_DUMP=/tmp/x.png
    if (const char* dump = std::getenv("NEROLET_ISLAND_HTML_DUMP"))
      cairo_surface_write_to_png(surface_, dump);
  }
  ~Rendering() { cairo_surface_destroy(surface_); }
  Rendering(const Rendering&) = delete;
  Rendering& operator=(const Rendering&) = delete;

  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  // The pixel at (x, y) in points.
  Pixel at(double x, double y) const {
    const int px = static_cast<int>(x * scale_), py = static_cast<int>(y * scale_);
    const unsigned char* row =
        cairo_image_surface_get_data(surface_) + py * cairo_image_surface_get_stride(surface_);
    const std::uint32_t v = reinterpret_cast<const std::uint32_t*>(row)[px];
    return {static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
            static_cast<int>(v & 0xFF), static_cast<int>(v >> 24)};
  }
  // How many pixels in the rectangle (points) are lit: brighter than `threshold` in any channel.
  int lit(double x, double y, double w, double h, int threshold = 40) const {
    int count = 0;
    for (int py = static_cast<int>(y * scale_);
         py < static_cast<int>((y + h) * scale_) && py < height(); ++py) {
      for (int px = static_cast<int>(x * scale_);
           px < static_cast<int>((x + w) * scale_) && px < width(); ++px) {
        const Pixel p = at(px / scale_, py / scale_);
        if (p.r > threshold || p.g > threshold || p.b > threshold) ++count;
      }
    }
    return count;
  }
  // The rows (points) that hold lit pixels anywhere in the column range, top to bottom.
  double firstLitRow(double x, double w, double from = 0) const {
    for (double y = from; y < height() / scale_; y += 1 / scale_) {
      if (lit(x, y, w, 1 / scale_) > 0) return y;
    }
    return -1;
  }

 private:
  double scale_;
  cairo_surface_t* surface_ = nullptr;
};

}  // namespace island::testing
