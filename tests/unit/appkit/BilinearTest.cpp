#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/graphics_handles.h"
#include "platform/appkit/Bilinear.h"
#include "support/Pixels.h"

namespace platform::appkit {
namespace {

constexpr int kPicture = 40;
constexpr int kTarget = 96;

// Colours that change from pixel to pixel, translucent in places, opaque up to the border on
// the left and top (so that the border's own filtering shows) and clear beyond a margin on the
// right and bottom.
base::gfx::Surface testPicture() {
  base::gfx::Surface s = base::gfx::makeImageSurface(kPicture, kPicture);
  cairo_surface_flush(s.get());
  auto* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  for (int y = 0; y < kPicture - 6; ++y) {
    for (int x = 0; x < kPicture - 4; ++x) {
      const std::uint32_t a = (x + y) % 5 == 0 ? 128 : 255;
      const std::uint32_t r = (a * ((x * 37) % 256)) / 255, g = (a * ((y * 53) % 256)) / 255;
      const std::uint32_t b = (a * (((x + y) * 11) % 256)) / 255;
      reinterpret_cast<std::uint32_t*>(data + y * stride)[x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  cairo_surface_mark_dirty(s.get());
  return s;
}

base::gfx::Surface byCairo(cairo_surface_t* picture, const cairo_matrix_t& m) {
  base::gfx::Surface out = base::gfx::makeImageSurface(kTarget, kTarget);
  base::gfx::Context cr = base::gfx::makeContext(out.get());
  cairo_set_matrix(cr.get(), &m);
  cairo_set_source_surface(cr.get(), picture, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
  cairo_paint(cr.get());
  cairo_surface_flush(out.get());
  return out;
}

std::uint32_t pixel(cairo_surface_t* s, int x, int y) {
  return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s) +
                                                y * cairo_image_surface_get_stride(s))[x];
}

// Turned, scaled, mirrored and sheared, the picture shows as cairo draws it (up to two levels
// from the rounding of sample positions), its border and its clear margins included.
TEST(BilinearTest, DrawsWhatCairoDraws) {
  struct Case {
    const char* name;
    double angle, sx, sy, shear;
  };
  const Case cases[] = {
      {"turned a little", 0.12, 1.0, 1.0, 0}, {"breathing", 0.12, 1.03, 0.97, 0},
      {"turned back", -0.7, 1.0, 1.0, 0},     {"enlarged", 0.3, 1.7, 1.4, 0},
      {"shrunk to 0.8", 0.2, 0.8, 0.8, 0},    {"mirrored", 0.12, -1.0, 1.0, 0},
      {"upside down", 3.0, 1.0, -1.1, 0},     {"sheared", 0, 1.0, 1.0, 0.4},
      {"a fraction along", 0, 1.0, 1.0, 0},
  };
  const base::gfx::Surface picture = testPicture();
  for (const Case& c : cases) {
    cairo_matrix_t m;
    cairo_matrix_init_translate(&m, kTarget / 2.0 + 0.37, kTarget / 2.0 - 0.21);
    cairo_matrix_rotate(&m, c.angle);
    const cairo_matrix_t shear{1, 0, c.shear, 1, 0, 0};
    cairo_matrix_multiply(&m, &shear, &m);
    cairo_matrix_scale(&m, c.sx, c.sy);
    cairo_matrix_translate(&m, -kPicture / 2.0, -kPicture / 2.0);

    const base::gfx::Surface expected = byCairo(picture.get(), m);
    base::gfx::Surface drawn = base::gfx::makeImageSurface(kTarget, kTarget);
    ASSERT_TRUE(drawBilinear(picture.get(), m, drawn.get())) << c.name;
    int differ = 0, shown = 0;
    for (int y = 0; y < kTarget; ++y) {
      for (int x = 0; x < kTarget; ++x) {
        const std::uint32_t a = pixel(drawn.get(), x, y), b = pixel(expected.get(), x, y);
        shown += (b >> 24) != 0;
        differ += support::pixelsDiffer(a, b, 2);
      }
    }
    EXPECT_GT(shown, 600) << c.name << ": the picture shows";
    EXPECT_EQ(differ, 0) << c.name;
  }
}

// Where cairo would not filter bilinearly, or nothing sensible can be drawn, nothing is drawn.
TEST(BilinearTest, RefusesWhatItCannotDrawAsCairoWould) {
  const base::gfx::Surface picture = testPicture();
  struct Case {
    const char* name;
    cairo_matrix_t m;
  };
  const Case cases[] = {
      {"shrunk to 0.7 across", {0.7, 0, 0, 1, 10, 10}},
      {"shrunk to 0.5 down", {1, 0, 0, 0.5, 10, 10}},
      {"flat", {1, 0, 1, 0, 10, 10}},
      {"nowhere", {1, 0, 0, 1, 1e30, 10}},
  };
  for (const Case& c : cases) {
    base::gfx::Surface target = base::gfx::makeImageSurface(kTarget, kTarget);
    EXPECT_FALSE(drawBilinear(picture.get(), c.m, target.get())) << c.name;
    cairo_surface_flush(target.get());
    EXPECT_EQ(pixel(target.get(), kTarget / 2, kTarget / 2), 0u) << c.name;
  }
  base::gfx::Surface mask{cairo_image_surface_create(CAIRO_FORMAT_A8, kTarget, kTarget)};
  const cairo_matrix_t plain{1, 0, 0, 1, 0, 0};
  EXPECT_FALSE(drawBilinear(picture.get(), plain, mask.get())) << "a target of another format";
}

}  // namespace
}  // namespace platform::appkit
