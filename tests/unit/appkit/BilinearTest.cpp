#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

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

// How the picture is placed on the target: scaled (and mirrored), sheared and turned about its
// centre, which goes to (cx, cy).
struct Placing {
  const char* name;
  double angle, sx, sy, shear;
  double cx = kTarget / 2.0 + 0.37, cy = kTarget / 2.0 - 0.21;

  cairo_matrix_t matrix() const {
    cairo_matrix_t m;
    cairo_matrix_init_translate(&m, cx, cy);
    cairo_matrix_rotate(&m, angle);
    const cairo_matrix_t shearing{1, 0, shear, 1, 0, 0};
    cairo_matrix_multiply(&m, &shearing, &m);
    cairo_matrix_scale(&m, sx, sy);
    cairo_matrix_translate(&m, -kPicture / 2.0, -kPicture / 2.0);
    return m;
  }
};

const Placing kPlacings[] = {
    {"turned a little", 0.12, 1.0, 1.0, 0}, {"breathing", 0.12, 1.03, 0.97, 0},
    {"turned back", -0.7, 1.0, 1.0, 0},     {"enlarged", 0.3, 1.7, 1.4, 0},
    {"shrunk to 0.8", 0.2, 0.8, 0.8, 0},    {"mirrored", 0.12, -1.0, 1.0, 0},
    {"upside down", 3.0, 1.0, -1.1, 0},     {"sheared", 0, 1.0, 1.0, 0.4},
    {"a fraction along", 0, 1.0, 1.0, 0},
};

// Turned, scaled, mirrored and sheared, the picture shows as cairo draws it (up to two levels
// from the rounding of sample positions), its border and its clear margins included.
TEST(BilinearTest, DrawsWhatCairoDraws) {
  const base::gfx::Surface picture = testPicture();
  for (const Placing& c : kPlacings) {
    const cairo_matrix_t m = c.matrix();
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

// The wide path draws every pixel as the narrow one does: inside the picture, along its border,
// beyond it and at the end of a row, for a picture whose rows are longer than it is wide (their
// tails hold colour it must never pick up), and where the picture leaves the target.
TEST(BilinearTest, WidePathDrawsWhatTheNarrowOneDraws) {
  if (!detail::hasWideBilinear()) GTEST_SKIP() << "this processor has no wide path";
  // Beyond the placings above: the sleeping pet's, and the picture leaving each side.
  std::vector<Placing> cases(std::begin(kPlacings), std::end(kPlacings));
  cases.insert(cases.end(), {
                                {"asleep", 0.12, 1.02, 0.98, 0},
                                {"asleep, mirrored", 0.12, -1.02, 0.98, 0},
                                {"off the left", 0.12, 1.02, 0.98, 0, 6.6, 40.3},
                                {"off the right", 0.12, -1.02, 0.98, 0, kTarget - 9.2, 51.7},
                                {"off the top", -0.12, 0.98, 1.02, 0, 47.1, 4.4},
                                {"off the bottom", 0.12, 1.02, 0.98, 0, 45.8, kTarget - 7.3},
                            });

  const base::gfx::Surface plain = testPicture();
  // The same picture in rows longer than it is wide, their tails opaque.
  constexpr int kLongRow = kPicture + 9;
  std::vector<std::uint32_t> rows(kLongRow * kPicture, 0xFF40C080);
  for (int y = 0; y < kPicture; ++y) {
    std::memcpy(
        &rows[y * kLongRow],
        cairo_image_surface_get_data(plain.get()) + y * cairo_image_surface_get_stride(plain.get()),
        kPicture * 4);
  }
  const base::gfx::Surface longRows{
      cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(rows.data()),
                                          CAIRO_FORMAT_ARGB32, kPicture, kPicture, kLongRow * 4)};
  const struct {
    const char* name;
    cairo_surface_t* surface;
  } pictures[] = {{"plain", plain.get()}, {"long rows", longRows.get()}};

  // Widths of a whole number of steps and with each of a few leftovers.
  for (const int width : {kTarget, kTarget - 1, kTarget - 3, kTarget - 6}) {
    for (const auto& picture : pictures) {
      for (const Placing& c : cases) {
        const std::string name =
            std::string(c.name) + ", " + picture.name + ", " + std::to_string(width) + " wide";
        const cairo_matrix_t m = c.matrix();

        base::gfx::Surface narrow = base::gfx::makeImageSurface(width, kTarget);
        base::gfx::Surface wide = base::gfx::makeImageSurface(width, kTarget);
        ASSERT_TRUE(
            detail::drawBilinear(picture.surface, m, narrow.get(), detail::BilinearPath::kNarrow))
            << name;
        ASSERT_TRUE(
            detail::drawBilinear(picture.surface, m, wide.get(), detail::BilinearPath::kWide))
            << name;
        int differ = 0, shown = 0;
        std::string first;
        for (int y = 0; y < kTarget; ++y) {
          for (int x = 0; x < width; ++x) {
            const std::uint32_t a = pixel(wide.get(), x, y), b = pixel(narrow.get(), x, y);
            shown += b != 0;
            if (a != b && differ++ == 0) first = std::to_string(x) + "," + std::to_string(y);
          }
        }
        EXPECT_EQ(differ, 0) << name << ", the first at " << first;
        EXPECT_GT(shown, 300) << name << ": the picture shows";
      }
    }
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
