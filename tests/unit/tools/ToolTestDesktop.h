// Helpers of the desktop tools' tests: a desktop directory per test and PNG probes.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Desktop.h"
#include "support/Desktops.h"
#include "support/TempDir.h"

namespace tooltest {

// A desktop directory of its own for each test, made from tests/scenes/two_windows.json, and
// the tools' settings naming it.
class DesktopFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = dir_.file("desktop");
    ASSERT_TRUE(support::makeDesktopDirectory(desktop_, "two_windows.json"));
    settings_.desktopDirectory = desktop_;
  }

  std::string path(const std::string& name) const { return dir_.file(name); }

  support::TempDir dir_{"nerolet-tools-test"};
  std::string desktop_;
  platform::Settings settings_;
};

struct PngSize {
  int width = -1;
  int height = -1;
};

inline PngSize pngSize(const std::string& file) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
  PngSize size;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    size = {cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
  }
  cairo_surface_destroy(s);
  return size;
}

// Counts pixels of a PNG inside a rectangle of pixels that pass `test` (r, g, b, a
// unpremultiplied-ish).
template <typename Test>
int countPngPixels(const std::string& file, int x0, int y0, int w, int h, Test test) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
  int count = 0;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = y0; y < y0 + h && y < cairo_image_surface_get_height(s); ++y) {
      for (int x = x0; x < x0 + w && x < cairo_image_surface_get_width(s); ++x) {
        std::uint32_t word = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
        count += test(static_cast<int>((word >> 16) & 0xFF), static_cast<int>((word >> 8) & 0xFF),
                      static_cast<int>(word & 0xFF), static_cast<int>(word >> 24));
      }
    }
  }
  cairo_surface_destroy(s);
  return count;
}

inline bool accentBlue(int r, int g, int b, int a) {
  return a > 200 && b > 200 && r < 80 && g > 80 && g < 160;
}

}  // namespace tooltest
