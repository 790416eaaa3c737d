/*
 * Checks that makeMappedSurface gives a cairo image surface that starts transparent and can be
 * drawn on up to its last pixel, with normal and with huge pages. The parameterized test runs the
 * same steps for each size; a separate test covers sizes that must yield no surface.
 */
#include "base/mapped_surface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

using base::gfx::makeMappedSurface;
using base::gfx::PageSize;

struct Size {
  int width, height;
  PageSize pages;
};

class MappedSurfaceTest : public ::testing::TestWithParam<Size> {};

// A new surface is wholly transparent, every pixel can be drawn and read back, and huge pages
// start on their 2 MB boundary.
TEST_P(MappedSurfaceTest, StartsClearAndHoldsWhatIsDrawn) {
  const Size size = GetParam();
  base::gfx::Surface surface = makeMappedSurface(size.width, size.height, size.pages);
  ASSERT_TRUE(surface);
  cairo_surface_t* s = surface.get();
  ASSERT_EQ(cairo_image_surface_get_width(s), size.width);
  ASSERT_EQ(cairo_image_surface_get_height(s), size.height);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  if (size.pages == PageSize::kHuge) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % (std::uintptr_t{2} << 20), 0u);
  }
  for (int y = 0; y < size.height; ++y) {
    // Rows start a stride apart, which may be more than width * 4; the padding between them is not
    // checked.
    for (int x = 0; x < size.width * 4; ++x)
      ASSERT_EQ(data[y * stride + x], 0) << x / 4 << "," << y;
  }
  {
    // The inner scope ends the context before the pixels are read.
    base::gfx::Context cr(cairo_create(s));
    cairo_set_source_rgba(cr.get(), 1, 0, 0, 1);
    cairo_paint(cr.get());
  }
  // Cairo asks for a flush before pixels are read directly, as drawing may still be pending.
  cairo_surface_flush(s);
  // The last row's last pixel, the one nearest the mapping's end.
  std::uint32_t last = 0;
  std::memcpy(&last, data + (size.height - 1) * stride + (size.width - 1) * 4, 4);
  // Opaque red with alpha in the highest byte, read as one native 32-bit number.
  EXPECT_EQ(last, 0xFFFF0000u);
}

// The pixels of 1025 x 513 take at least 2,103,300 bytes, just over one huge page of 2,097,152,
// while 1 x 1 uses almost nothing of its page.
INSTANTIATE_TEST_SUITE_P(Sizes, MappedSurfaceTest,
                         ::testing::Values(Size{1, 1, PageSize::kNormal},
                                           Size{333, 77, PageSize::kNormal},
                                           Size{1, 1, PageSize::kHuge},
                                           Size{1200, 900, PageSize::kHuge},
                                           Size{1025, 513, PageSize::kHuge}));

// At four bytes per pixel a width of 2^30 needs 2^32 bytes per row, more than a 32-bit int can
// count.
TEST(MappedSurface, RefusesSizesNoPictureHas) {
  for (const PageSize pages : {PageSize::kNormal, PageSize::kHuge}) {
    EXPECT_FALSE(makeMappedSurface(0, 10, pages));
    EXPECT_FALSE(makeMappedSurface(10, 0, pages));
    EXPECT_FALSE(makeMappedSurface(-4, 10, pages));
    // Wider than cairo draws.
    EXPECT_FALSE(makeMappedSurface(1 << 30, 1, pages));
  }
}

}  // namespace
