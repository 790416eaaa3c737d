// The real programs' windows in pictures of the desktop: what a program publishes shows at
// its window's place, in front of or behind the other windows and the menu bar as its
// level and order say.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "base/util.h"
#include "platform/Desktop.h"
#include "platform/appkit/DesktopWindows.h"
#include "platform/render/DesktopPainter.h"
#include "platform/render/WorldPicture.h"
#include "support/Desktops.h"
#include "support/TempDir.h"

namespace desktop_render {
namespace {

namespace desk = platform::appkit::desktop;
using platform::appkit::ImageRef;

// All three have alpha 0xFF, so the premultiplied value equals the plain one and a probed pixel
// can be compared with them exactly.
constexpr std::uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

// Makes a w by h picture of a single colour with rows of w * 4 bytes and no padding. A picture of
// one colour keeps that colour inside a window of any size, so a tiny one such as 4x2 is enough to
// fill 100x50 points.
ImageRef solid(int w, int h, std::uint32_t argb) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h * 4);
  // The word is copied in the machine's byte order, which agrees with the little-endian format
  // given below on a little-endian host: kRed is stored as 00 00 FF FF.
  for (std::size_t i = 0; i < bytes.size(); i += 4) std::memcpy(&bytes[i], &argb, 4);
  return platform::appkit::Image::create(w, h, 8, 32, static_cast<std::size_t>(w) * 4,
                                         platform::appkit::bitmap_info::kAlphaPremultipliedFirst |
                                             platform::appkit::bitmap_info::kByteOrder32Little,
                                         bytes);
}

std::shared_ptr<platform::sim::World> sceneWorld() {
  return support::sceneWorld("two_windows.json");
}

// A program window as the window layer makes one: registered, ordered in, picture published.
desk::WindowNumber showProgramWindow(std::int64_t level, base::Rect bounds, const ImageRef& image,
                                     desk::Ordering ordering = desk::Ordering::kAbove,
                                     desk::WindowNumber relativeTo = 0, double alpha = 1) {
  desk::WindowRecord r;
  r.level = level;
  r.bounds = bounds;
  r.alpha = alpha;
  // The number is given at registration, and ordering and publishing both need it, so this step
  // comes first. 0 counts as a failed registration.
  const auto number = desk::registerWindow(r);
  EXPECT_NE(number, 0);
  desk::orderWindow(number, ordering, relativeTo);
  desk::publishSurface(number, image);
  return number;
}

// The whole 800x600 screen of the scene at `scale` pixels per point.
struct Shot {
  // The surface is owned here, so the pixels stay readable for as long as the Shot lives.
  SurfacePtr surface;
  double scale;
  // Premultiplied 0xAARRGGBB under a point.
  std::uint32_t at(double x, double y) const {
    // Points become pixels by scaling and cutting off the fraction: (248, 198) at scale 2 reads
    // pixel (496, 396). There is no range check, so the point must lie within the 800x600 screen.
    const int px = static_cast<int>(x * scale), py = static_cast<int>(y * scale);
    std::uint32_t v;
    // The stride is in bytes and may exceed the visible row, so rows are stepped by it and not by
    // width * 4.
    std::memcpy(&v,
                cairo_image_surface_get_data(surface.get()) +
                    py * cairo_image_surface_get_stride(surface.get()) + px * 4,
                4);
    return v;
  }
};

// Takes a fresh snapshot on each call, so windows must be shown before it is called. The pointer
// is hidden so that it cannot cover a probed pixel.
Shot screenshot(const platform::sim::World& world, double scale) {
  DesktopPicture picture = pictureOfWorld(world.snapshot(), &world);
  auto s = renderArea(picture, {0, 0, 800, 600}, scale, PointerMode::kHidden);
  EXPECT_TRUE(s);
  return {std::move(*s), scale};
}

class ProgramWindowPicture : public ::testing::TestWithParam<double> {};

TEST_P(ProgramWindowPicture, InFrontOfItsLevelItCoversTheAppWindowOnlyWithinItsBounds) {
  auto world = sceneWorld();
  // The desk calls in showProgramWindow are given no world, so the scene has to be made the
  // current desktop before them.
  platform::ScopedDesktop scoped(world);
  // Covers 150..250 by 150..200, wholly inside window 12 (100..400 x 100..300) and left of window
  // 11, which starts at x = 300.
  showProgramWindow(0, {150, 150, 100, 50}, solid(4, 2, kRed));
  Shot shot = screenshot(*world, GetParam());
  // The two red probes lie just inside opposite corners, and the two after them lie 2 points past
  // the right and bottom edges. A picture drawn at the wrong scale or place fails at least one of
  // them.
  EXPECT_EQ(shot.at(151, 151), kRed);
  EXPECT_EQ(shot.at(248, 198), kRed);
  EXPECT_NE(shot.at(252, 175), kRed) << "window 12 shows right of the program window";
  EXPECT_NE(shot.at(200, 202), kRed) << "window 12 shows below the program window";
}

// At scale 1 the 4x2 picture has to fill 100x50 pixels, at scale 2 it has to fill 200x100, with
// the same points probed.
INSTANTIATE_TEST_SUITE_P(Scales, ProgramWindowPicture, ::testing::Values(1.0, 2.0));

TEST(ProgramWindowPictureOrder, OrderedBelowAWindowItShowsOnlyWhereThatWindowIsNot) {
  auto world = sceneWorld();
  platform::ScopedDesktop scoped(world);
  // Between window 11 (front, 300..600 x 150..350) and window 12 (100..400 x 100..300).
  showProgramWindow(0, {250, 60, 100, 100}, solid(10, 10, kGreen), desk::Ordering::kBelow, 11);
  Shot shot = screenshot(*world, 1);
  // The green window spans 250..350 x 60..160. (320, 155) is also inside window 11, (275, 130) is
  // inside window 12 but left of window 11, and (275, 80) is above both, so the three probes cover
  // each neighbour in the stack.
  EXPECT_NE(shot.at(320, 155), kGreen) << "window 11 lies in front";
  EXPECT_EQ(shot.at(275, 130), kGreen) << "in front of window 12";
  EXPECT_EQ(shot.at(275, 80), kGreen) << "over the wallpaper";
}

TEST(ProgramWindowPictureOrder, LevelsDecideAgainstTheMenuBar) {
  auto world = sceneWorld();
  platform::ScopedDesktop scoped(world);
  showProgramWindow(25, {0, 0, 60, 10}, solid(6, 1, kBlue));   // above the menu bar
  showProgramWindow(3, {100, 0, 60, 10}, solid(6, 1, kBlue));  // floating, below it
  showProgramWindow(3, {200, 200, 20, 20}, solid(2, 2, kGreen));
  Shot shot = screenshot(*world, 2);
  EXPECT_EQ(shot.at(30, 5), kBlue);
  // (130, 5) is inside the second window's 100..160 x 0..10, so a colour other than blue means
  // that something was painted over it.
  EXPECT_NE(shot.at(130, 5), kBlue) << "the menu bar covers a floating window";
  EXPECT_EQ(shot.at(210, 210), kGreen) << "a floating window lies in front of window 12";
}

TEST(ProgramWindowPictureOrder, AlphaAndUnpublishedWindows) {
  auto world = sceneWorld();
  platform::ScopedDesktop scoped(world);
  // Placed at y 400..450, below the bottom edge of window 11 at 350, so that the wallpaper is what
  // shines through.
  const auto translucent =
      showProgramWindow(30, {500, 400, 50, 50}, solid(5, 5, kRed), desk::Ordering::kAbove, 0, 0.5);
  desk::WindowRecord r;
  r.level = 30;
  r.bounds = {600, 400, 50, 50};
  // Registered and ordered in as showProgramWindow does, but publishSurface is left out on
  // purpose.
  const auto blank = desk::registerWindow(r);
  desk::orderWindow(blank, desk::Ordering::kAbove, 0);

  // The window list is checked before any pixels, because a pixel of bare wallpaper could not tell
  // a missing window from an empty one.
  DesktopPicture picture = pictureOfWorld(world->snapshot(), world.get());
  bool sawTranslucent = false;
  for (const DrawWindow& w : picture.windows) {
    EXPECT_NE(w.number, blank) << "a window without a picture shows nothing";
    if (w.number == translucent) sawTranslucent = true;
  }
  EXPECT_TRUE(sawTranslucent);
  Shot shot = screenshot(*world, 1);
  const std::uint32_t p = shot.at(525, 425);
  EXPECT_NE(p, kRed);
  // Half of 0xFF is about 0x80, and the wallpaper's own red adds to it. A result above 0x80 but
  // different from kRed shows that the two were blended.
  EXPECT_GT((p >> 16) & 0xFF, 0x80u) << "half the red over the wallpaper";
}

// A shared desktop: the picture travels through the desktop directory, as from a
// separate program to simdesk.
TEST(ProgramWindowPictureShared, PublishedFileShowsInTheScreenshot) {
  // Declared first so that it is destroyed last, after the world that was opened on a directory
  // inside it.
  support::TempDir dir("nerolet-progwin");
  ASSERT_TRUE(support::makeDesktopDirectory(dir.file("d"), "two_windows.json"));
  std::string error;
  auto world = platform::sim::World::openDirectory(dir.file("d"), "", &error);
  ASSERT_TRUE(world) << error;
  platform::ScopedDesktop scoped(world);
  // An 80x80 picture on 40x40 points at scale 2 gives one picture pixel for each screen pixel.
  showProgramWindow(25, {700, 500, 40, 40}, solid(80, 80, kRed));
  Shot shot = screenshot(*world, 2);
  EXPECT_EQ(shot.at(701, 501), kRed);
  // The window ends at 740, so 739 is in its last point and 741 is outside.
  EXPECT_EQ(shot.at(739, 539), kRed);
  EXPECT_NE(shot.at(741, 520), kRed);
}

}  // namespace
}  // namespace desktop_render
