// Off-screen drawing probes: paint a hand-built desktop into an image and look at pixels.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/render/DesktopPainter.h"
#include "platform/render/DrawingKit.h"

namespace desktop_render {
namespace {

// Channels run from 0 to 255. They are signed ints so that the difference of two channels can be
// negative before abs is taken.
struct Rgba {
  int r, g, b, a;
};

// The pixel under a point of the area the surface shows (premultiplied values).
Rgba pixelAt(cairo_surface_t* s, const base::Rect& area, double scale, double x, double y) {
  // The point is in desktop coordinates and must lie inside the area. With an area starting at
  // (100, 100) and scale 2, the point (250, 200) becomes pixel (300, 200), and (100.2, 100.2)
  // becomes pixel (0, 0).
  int px = static_cast<int>((x - area.x()) * scale), py = static_cast<int>((y - area.y()) * scale);
  EXPECT_GE(px, 0);
  EXPECT_GE(py, 0);
  EXPECT_LT(px, cairo_image_surface_get_width(s));
  EXPECT_LT(py, cairo_image_surface_get_height(s));
  const unsigned char* data = cairo_image_surface_get_data(s);
  // Rows are found by the stride, which is in bytes and may be more than width times 4. Cairo
  // keeps such a pixel as one native 32-bit word with alpha on top, so reading the whole word
  // makes the shifts right on either byte order.
  auto word = *reinterpret_cast<const std::uint32_t*>(
      data + py * cairo_image_surface_get_stride(s) + px * 4);
  return {static_cast<int>((word >> 16) & 0xFF), static_cast<int>((word >> 8) & 0xFF),
          static_cast<int>(word & 0xFF), static_cast<int>(word >> 24)};
}

bool isDark(Rgba p) {
  // The alpha test matters: a fully transparent pixel reads as 0 in each channel and would
  // otherwise count as black.
  return p.a > 200 && p.r < 110 && p.g < 110 && p.b < 110;
}
bool isAccentBlue(Rgba p) {
  // No alpha test is needed, because a premultiplied channel does not exceed alpha: blue above 200
  // already means a nearly opaque pixel.
  return p.b > 200 && p.r < 80 && p.g > 80 && p.g < 160;
}
// A Color holds fractions from 0 to 1. A channel of 0.5 becomes 127, so the default tolerance
// accepts 121 to 133. Alpha is not compared.
bool isNear(Rgba p, Color c, int tolerance = 6) {
  return std::abs(p.r - static_cast<int>(c.r * 255)) <= tolerance &&
         std::abs(p.g - static_cast<int>(c.g * 255)) <= tolerance &&
         std::abs(p.b - static_cast<int>(c.b * 255)) <= tolerance;
}

// Counts samples, not pixels: it steps by half a unit both ways, so at scale 1 a pixel is counted
// four times and a result above 20 means more than five pixels. The right and bottom edges are
// excluded.
int countPixels(cairo_surface_t* s, const base::Rect& area, double scale, const base::Rect& where,
                bool (*test)(Rgba)) {
  int count = 0;
  for (double y = where.y(); y < where.maxY(); y += 0.5) {
    for (double x = where.x(); x < where.maxX(); x += 0.5)
      count += test(pixelAt(s, area, scale, x, y));
  }
  return count;
}

DrawElement element(std::string role, base::Rect bounds, std::string title = {}) {
  DrawElement e;
  e.role = std::move(role);
  e.bounds = bounds;
  e.title = std::move(title);
  return e;
}

// Children are given in desktop coordinates, not relative to the window. The root element takes
// the window's own bounds and title.
DrawWindow window(std::int64_t number, base::Rect bounds, std::vector<DrawElement> children) {
  DrawWindow w;
  w.number = number;
  w.bounds = bounds;
  w.title = "Window " + std::to_string(number);
  DrawElement root = element("AXWindow", bounds, w.title);
  root.children = std::move(children);
  w.tree = std::move(root);
  return w;
}

// Windows are listed from back to front, so a later one covers an earlier one in the same layer.
// The mouse position set here is the one the pointer test probes.
DesktopPicture desktop(std::vector<DrawWindow> windows) {
  DesktopPicture p;
  p.screens.push_back({{0, 0, 800, 600}, 0, std::nullopt});
  p.windows = std::move(windows);
  p.menuBar.appName = "Finder";
  p.mouse = {700, 500};
  p.clockText = "Mon 9:41";
  return p;
}

const base::Rect kScreen{0, 0, 800, 600};

// The pointer is hidden by default, so its dark outline cannot add to the counts of dark samples.
SurfacePtr render(const DesktopPicture& p, double scale = 1,
                  PointerMode pointer = PointerMode::kHidden) {
  auto s = renderArea(p, kScreen, scale, pointer);
  EXPECT_TRUE(s.has_value());
  return std::move(*s);
}

TEST(DesktopPainter, ButtonBoundsShowItsTitle) {
  base::Rect titled{150, 150, 90, 24}, untitled{150, 200, 90, 24};
  auto s = render(
      desktop({window(1, {100, 100, 400, 300},
                      {element("AXButton", titled, "Save"), element("AXButton", untitled)})}));
  EXPECT_GT(countPixels(s.get(), kScreen, 1, titled, isDark), 10);
  // The untitled button is the control: no dark sample in it shows that border and fill do not
  // count, so the ones in the other button come from its title.
  EXPECT_EQ(countPixels(s.get(), kScreen, 1, untitled, isDark), 0);
}

TEST(DesktopPainter, WindowIsDrawnAtItsBounds) {
  auto s = render(desktop({window(1, {100, 100, 400, 300}, {})}));
  // Inside, below the title bar: the window's background. Just outside: the wallpaper.
  EXPECT_TRUE(isNear(pixelAt(s.get(), kScreen, 1, 300, 300), theme::kWindowBackground));
  // This point is 14 units below the window's top edge, inside the title bar.
  EXPECT_TRUE(isNear(pixelAt(s.get(), kScreen, 1, 480, 114), theme::kTitleBar));
  // The window ends at x 500 and y 400, so this point and the next lie 20 units outside. With
  // tolerance 30, at least one channel has to differ clearly from the background.
  EXPECT_FALSE(isNear(pixelAt(s.get(), kScreen, 1, 300, 420), theme::kWindowBackground, 30));
  EXPECT_FALSE(isNear(pixelAt(s.get(), kScreen, 1, 520, 300), theme::kWindowBackground, 30));
}

TEST(DesktopPainter, WindowBehindAnotherIsCovered) {
  DrawElement check = element("AXCheckBox", {260, 200, 120, 18}, "Shared");
  check.valueNumber = 1;
  DrawElement visibleCheck = element("AXCheckBox", {110, 200, 120, 18}, "Visible");
  visibleCheck.valueNumber = 1;
  DrawWindow back = window(1, {100, 100, 300, 200}, {check, visibleCheck});
  // Covers x 250 to 550 and y 150 to 350, which takes in the whole "Shared" box. The "Visible" one
  // ends at x 230 and stays clear of it.
  DrawWindow front = window(2, {250, 150, 300, 200}, {});
  auto s = render(desktop({back, front}));
  EXPECT_EQ(countPixels(s.get(), kScreen, 1, {260, 200, 14, 18}, isAccentBlue), 0);
  EXPECT_GT(countPixels(s.get(), kScreen, 1, {110, 200, 14, 18}, isAccentBlue), 20);
  // Reversing the order brings the back window's box into view.
  auto reversed = render(desktop({front, back}));
  EXPECT_GT(countPixels(reversed.get(), kScreen, 1, {260, 200, 14, 18}, isAccentBlue), 20);
}

TEST(DesktopPainter, CheckBoxShowsItsValue) {
  DrawElement on = element("AXCheckBox", {120, 150, 140, 18}, "On");
  on.valueNumber = 1;
  DrawElement off = element("AXCheckBox", {120, 180, 140, 18}, "Off");
  off.valueNumber = 0;
  auto s = render(desktop({window(1, {100, 100, 400, 300}, {on, off})}));
  // The probe is just the left 16 units, where the box is drawn, so the label beside it has no
  // part in the count.
  EXPECT_GT(countPixels(s.get(), kScreen, 1, {120, 150, 16, 18}, isAccentBlue), 20);
  EXPECT_EQ(countPixels(s.get(), kScreen, 1, {120, 180, 16, 18}, isAccentBlue), 0);
}

TEST(DesktopPainter, SliderFillFollowsItsValue) {
  auto slider = [](double value, double y) {
    DrawElement e = element("AXSlider", {120, y, 200, 20});
    e.valueNumber = value;
    e.minValue = 0;
    e.maxValue = 100;
    return e;
  };
  auto s = render(desktop({window(1, {100, 100, 400, 300}, {slider(80, 150), slider(20, 200)})}));
  // 60% along the track: filled for 80, empty for 20.
  double x = 120 + 10 + 0.6 * 180;
  EXPECT_TRUE(isAccentBlue(pixelAt(s.get(), kScreen, 1, x, 160)));
  EXPECT_FALSE(isAccentBlue(pixelAt(s.get(), kScreen, 1, x, 210)));
}

TEST(DesktopPainter, TextFieldShowsValueNotPlaceholder) {
  DrawElement empty = element("AXTextField", {120, 150, 200, 22});
  empty.placeholder = "Search";
  DrawElement filled = element("AXTextField", {120, 190, 200, 22});
  filled.valueText = "hello world";
  filled.placeholder = "Search";
  auto s = render(desktop({window(1, {100, 100, 400, 300}, {empty, filled})}));
  // A placeholder may be drawn in the empty field, but not as dark as a value; the field below has
  // both and must show dark text.
  EXPECT_EQ(countPixels(s.get(), kScreen, 1, {120, 150, 200, 22}, isDark), 0);
  EXPECT_GT(countPixels(s.get(), kScreen, 1, {120, 190, 200, 22}, isDark), 10);
}

TEST(DesktopPainter, MenuBarLiesOverLayerZeroWindows) {
  auto s = render(desktop({window(1, {0, 0, 800, 600}, {})}));
  // The bar is light and translucent; the title bar under it would be plain grey.
  Rgba bar = pixelAt(s.get(), kScreen, 1, 400, 5);
  EXPECT_GT(bar.r, 200);
  EXPECT_GT(countPixels(s.get(), kScreen, 1, {40, 0, 80, 24}, isDark), 5) << "app name drawn";
}

TEST(DesktopPainter, PointerIsDrawnOnlyWhenAsked) {
  DesktopPicture p = desktop({});
  auto with = render(p, 1, PointerMode::kDrawn);
  auto without = render(p, 1, PointerMode::kHidden);
  // A small box just below and to the right of the mouse at (700, 500), where the pointer's
  // outline falls.
  base::Rect tip{701, 505, 2, 4};
  EXPECT_GT(countPixels(with.get(), kScreen, 1, tip, isDark), 0);
  EXPECT_EQ(countPixels(without.get(), kScreen, 1, tip, isDark), 0);
}

TEST(DesktopPainter, AreaIsRenderedAtBackingScale) {
  DesktopPicture p = desktop({window(1, {100, 100, 400, 300}, {})});
  auto s = renderArea(p, {100, 100, 400, 300}, 2, PointerMode::kHidden);
  ASSERT_TRUE(s);
  EXPECT_EQ(cairo_image_surface_get_width(s->get()), 800);
  EXPECT_EQ(cairo_image_surface_get_height(s->get()), 600);
  // The area passed here must be the one that was rendered, since it is the origin of the image:
  // the desktop point (300, 300) is pixel (400, 400).
  EXPECT_TRUE(
      isNear(pixelAt(s->get(), {100, 100, 400, 300}, 2, 300, 300), theme::kWindowBackground));
}

TEST(DesktopPainter, RejectsEmptyOrHugeAreas) {
  DesktopPicture p = desktop({});
  // An area is refused for zero width, negative height, excessive size or zero scale. The wide one
  // would need 200000 pixels in a row, and a cairo image surface holds at most 32767.
  EXPECT_FALSE(renderArea(p, {0, 0, 0, 10}, 2, PointerMode::kHidden));
  EXPECT_FALSE(renderArea(p, {0, 0, 10, -5}, 2, PointerMode::kHidden));
  EXPECT_FALSE(renderArea(p, {0, 0, 100000, 10}, 2, PointerMode::kHidden));
  EXPECT_FALSE(renderArea(p, {0, 0, 10, 10}, 0, PointerMode::kHidden));
}

TEST(DesktopPainter, WindowAloneHasTransparentCornersAndNoNeighbours) {
  DrawWindow w = window(1, {100, 100, 300, 200}, {});
  auto s = renderWindow(w, 2);
  ASSERT_TRUE(s);
  EXPECT_EQ(cairo_image_surface_get_width(s->get()), 600);
  EXPECT_EQ(cairo_image_surface_get_height(s->get()), 400);
  base::Rect area = w.bounds;
  // The sample falls on pixel (0, 0), which the rounded corner leaves out. Alpha 0 there also
  // shows that no wallpaper was painted behind the window.
  EXPECT_EQ(pixelAt(s->get(), area, 2, 100.2, 100.2).a, 0);
  EXPECT_EQ(pixelAt(s->get(), area, 2, 250, 200).a, 255);
  EXPECT_TRUE(isNear(pixelAt(s->get(), area, 2, 250, 200), theme::kWindowBackground));
}

TEST(DesktopPainter, RegisteredSurfaceIsCompositedAtWindowBounds) {
  DrawWindow overlay;
  overlay.number = 7;
  overlay.layer = 100;
  overlay.bounds = {200, 200, 100, 50};
  // Four pixels in two rows of 8 bytes. Under the little-endian, alpha-first layout given below,
  // the bytes run blue, green, red, alpha, so 0, 0, 255, 255 is opaque red.
  const std::vector<std::uint8_t> red = {0, 0, 255, 255, 0, 0, 255, 255,
                                         0, 0, 255, 255, 0, 0, 255, 255};
  overlay.surface =
      platform::appkit::Image::create(2, 2, 8, 32, 8,
                                      platform::appkit::bitmap_info::kAlphaPremultipliedFirst |
                                          platform::appkit::bitmap_info::kByteOrder32Little,
                                      red);
  ASSERT_TRUE(overlay.surface);
  auto s = render(desktop({window(1, {100, 100, 400, 300}, {}), overlay}));
  // The centre of the overlay. The picture of 2 by 2 pixels has to be stretched over the full 100
  // by 50 bounds for red to show here.
  Rgba inside = pixelAt(s.get(), kScreen, 1, 250, 225);
  EXPECT_GT(inside.r, 240);
  EXPECT_LT(inside.g, 20);
  // Ten units right of the overlay's edge at x 300 but still inside the window behind it, so red
  // here would mean the picture spills over its bounds.
  EXPECT_FALSE(pixelAt(s.get(), kScreen, 1, 310, 225).r > 240 &&
               pixelAt(s.get(), kScreen, 1, 310, 225).g < 20);
}

TEST(DesktopPainter, WritePngLeavesNoFileOnFailure) {
  DesktopPicture p = desktop({});
  auto s = renderArea(p, {0, 0, 40, 30}, 2, PointerMode::kHidden);
  ASSERT_TRUE(s);
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory, which matters for the file count below.
  auto dir = std::filesystem::temp_directory_path() / ("desk-png-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string good = (dir / "ok.png").string();
  // The result holds an error when writing failed, so an empty one means success.
  EXPECT_FALSE(writePng(s->get(), good).has_value());
  cairo_surface_t* back = cairo_image_surface_create_from_png(good.c_str());
  // The area of 40 by 30 at scale 2 gives 80 by 60 pixels; reading the file back shows that it is
  // a complete PNG.
  EXPECT_EQ(cairo_image_surface_get_width(back), 80);
  EXPECT_EQ(cairo_image_surface_get_height(back), 60);
  cairo_surface_destroy(back);

  // The parent directory "missing" is not created, so this write has to fail.
  std::string bad = (dir / "missing" / "x.png").string();
  EXPECT_TRUE(writePng(s->get(), bad).has_value());
  EXPECT_FALSE(std::filesystem::exists(bad));
  std::size_t files = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1u) << "no temporary file left behind";
  std::filesystem::remove_all(dir);
}

// Fonts loaded ahead leave every pixel of what is drawn after as it would be: each picture is
// drawn on a thread of its own, which starts with no text loaded.
TEST(DesktopPainter, TextPreparedAheadDrawsTheSamePixels) {
  DrawWindow w = window(5, {20, 40, 320, 180},
                        {element("AXButton", {40, 60, 90, 24}, "Open"),
                         element("AXStaticText", {40, 90, 200, 20}, "Heading"),
                         element("AXStaticText", {40, 120, 260, 20}, "Plain text, Ag")});
  for (const double scale : {1.0, 2.0, 3.0}) {
    auto pixels = [&](bool prepared) {
      std::vector<unsigned char> bytes;
      // The thread is joined in the same statement, so the references it captures stay valid while
      // it runs.
      std::thread([&] {
        if (prepared) prepareText(2);
        auto s = renderWindow(w, scale);
        // Inside the lambda this returns from the lambda alone. The bytes then stay empty, which
        // the check for an empty plain picture or the final comparison turns into a failure.
        ASSERT_TRUE(s);
        cairo_surface_t* surface = s->get();
        // Cairo requires a flush before the pixel memory is read directly, so that pending drawing
        // has reached it.
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        // Copies whole rows, stride times height, because the surface is gone once the thread
        // ends.
        bytes.assign(data,
                     data + static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) *
                                cairo_image_surface_get_height(surface));
      }).join();
      return bytes;
    };
    const std::vector<unsigned char> plain = pixels(false);
    ASSERT_FALSE(plain.empty()) << scale;
    EXPECT_TRUE(plain == pixels(true)) << "at scale " << scale;
  }
}

}  // namespace
}  // namespace desktop_render
