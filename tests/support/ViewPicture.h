// A view drawn off screen for a test: a transparent picture whose coordinates grow upward from
// the bottom-left corner, as a view's do, read back by view points.
#pragma once

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

namespace support {

class ViewPicture {
 public:
  // A picture of `width` x `height` view points at `scale` (whole pixels, rounded up) that
  // `draw` paints into in view points.
  ViewPicture(double width, double height, const std::function<void(cairo_t*)>& draw,
              double scale = 1)
      : width_(static_cast<int>(std::ceil(width * scale))),
        height_(static_cast<int>(std::ceil(height * scale))),
        scale_(scale) {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
    cairo_t* cr = cairo_create(surface_);
    cairo_translate(cr, 0, height_);
    cairo_scale(cr, scale, -scale);
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
  }
  ~ViewPicture() { cairo_surface_destroy(surface_); }
  ViewPicture(const ViewPicture&) = delete;
  ViewPicture& operator=(const ViewPicture&) = delete;

  // In pixels.
  int width() const { return width_; }
  int height() const { return height_; }

  // The premultiplied pixel covering the view point (x, y), as 0xAARRGGBB; 0 outside.
  std::uint32_t at(double x, double y) const {
    return pixel(static_cast<int>(std::floor(x * scale_)),
                 height_ - 1 - static_cast<int>(std::floor(y * scale_)));
  }
  // The premultiplied pixel in column `px` and row `py` counted from the top-left corner, as
  // 0xAARRGGBB; 0 outside.
  std::uint32_t pixel(int px, int py) const {
    if (px < 0 || py < 0 || px >= width_ || py >= height_) return 0;
    std::uint32_t v;
    std::memcpy(&v,
                cairo_image_surface_get_data(surface_) +
                    py * cairo_image_surface_get_stride(surface_) + px * 4,
                4);
    return v;
  }

 private:
  int width_;
  int height_;
  double scale_;
  cairo_surface_t* surface_;
};

}  // namespace support
