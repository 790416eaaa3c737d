// Pictures of program windows in a shared desktop directory: windows draw their frames in
// place into a mapped file that readers copy from; a frame under way is never taken for a
// whole one; damaged files read as nothing. Time is virtual: a reader that waits for a
// frame to end waits on the test's clock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "BlockWindow.h"
#include "base/clock.h"
#include "base/png.h"
#include "base/util.h"
#include "platform/Desktop.h"
#include "platform/appkit/DesktopWindows.h"
#include "platform/appkit/Layer.h"
#include "platform/appkit/SharedSurface.h"
#include "platform/appkit/Window.h"

namespace platform::appkit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ImageRef imageOf(int w, int h, const std::vector<std::uint32_t>& argb) {
  std::vector<std::uint8_t> bytes(argb.size() * 4);
  std::memcpy(bytes.data(), argb.data(), bytes.size());
  return Image::create(w, h, 8, 32, static_cast<std::size_t>(w) * 4,
                       bitmap_info::kAlphaPremultipliedFirst | bitmap_info::kByteOrder32Little,
                       bytes);
}

ImageRef solid(std::uint32_t argb) {
  return imageOf(2, 2, {argb, argb, argb, argb});
}

void fill(cairo_surface_t* s, double r, double g, double b, base::Rect area) {
  cairo_t* cr = cairo_create(s);
  cairo_rectangle(cr, area.x(), area.y(), area.width(), area.height());
  cairo_set_source_rgba(cr, r, g, b, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
}

class PublishSurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nerolet-publish-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    std::string error;
    world_ = sim::World::openDirectory((dir_ / "d").string(),
                                       R"({"screens":[{"frame":[0,0,400,300]}]})", &error);
    ASSERT_TRUE(world_) << error;
    scoped_ = std::make_unique<ScopedDesktop>(world_);
    desktop::WindowRecord r;
    r.bounds = {10, 10, 2, 2};
    number_ = desktop::registerWindow(r);
    ASSERT_NE(number_, 0);
    desktop::orderWindow(number_, desktop::Ordering::kAbove, 0);
  }
  void TearDown() override {
    scoped_.reset();
    world_.reset();
    fs::remove_all(dir_);
  }

  sim::Window window(desktop::WindowNumber n = 0) const {
    return *world_->snapshot().window(n ? n : number_);
  }
  ImageRef readBack(desktop::WindowNumber n = 0) const {
    return desktop::publishedSurface(*world_, window(n));
  }
  std::string file(desktop::WindowNumber n = 0) const { return world_->surfacePath(window(n)); }

  base::VirtualClock clock_;
  base::ScopedClock scopedClock_{clock_};
  fs::path dir_;
  std::shared_ptr<sim::World> world_;
  std::unique_ptr<ScopedDesktop> scoped_;
  desktop::WindowNumber number_ = 0;
};

TEST_F(PublishSurfaceTest, ReaderGetsEveryPixelBack) {
  const std::vector<std::uint32_t> pixels = {0xFFFF0000, 0x80400000, 0x00000000,
                                             0xFF00FF00, 0x10101010, 0xFF0000FF};
  desktop::publishSurface(number_, imageOf(3, 2, pixels));
  auto back = readBack();
  ASSERT_TRUE(back);
  ASSERT_EQ(back->width(), 3);
  ASSERT_EQ(back->height(), 2);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(back->pixel(i % 3, i / 3), pixels[static_cast<std::size_t>(i)]) << i;
}

// A window's frames change its file in place: no new file, no copy through the file system,
// one more frame on the counter each time, and the newest frame is what a reader gets.
TEST_F(PublishSurfaceTest, WindowFramesLandInPlaceAndCount) {
  ca::ScopedTransaction noActions(ca::ScopedTransaction::Actions::kDisabled);
  const auto [w, dot] = showBlockWindow({0, 0, 40, 20}, {0, 0, 4, 4}, Color::rgba(1, 0, 0));
  const std::string path = file(w->windowNumber());
  struct stat first {};
  ASSERT_EQ(::stat(path.c_str(), &first), 0);
  ASSERT_EQ(desktop::surfaceFileFrames(path), 1u);

  const int scale = w->picture()->width() / 40;
  for (int i = 1; i <= 5; ++i) {
    dot->setPosition({i * 6.0, 4});
    w->display();
    EXPECT_EQ(desktop::surfaceFileFrames(path), static_cast<std::uint64_t>(i + 1));
    auto back = readBack(w->windowNumber());
    ASSERT_TRUE(back);
    // Rows count from the top: window y 4..8 of 20 is rows 12..16.
    EXPECT_EQ(back->pixel((i * 6 + 1) * scale, 13 * scale), 0xFFFF0000u) << "frame " << i;
    EXPECT_EQ(back->pixel(((i - 1) * 6 + 1) * scale, 13 * scale), 0u)
        << "frame " << i << " leaves nothing behind";
  }
  struct stat last {};
  ASSERT_EQ(::stat(path.c_str(), &last), 0);
  EXPECT_EQ(last.st_ino, first.st_ino) << "the same file throughout";
  w->display();
  EXPECT_EQ(desktop::surfaceFileFrames(path), 6u) << "nothing changed: no frame";
  w->close();
  EXPECT_FALSE(fs::exists(path)) << "a closed window leaves no file behind";
}

TEST_F(PublishSurfaceTest, NoPictureBeforeTheFirstFrame) {
  auto surface = desktop::SharedSurface::create(number_, 4, 4);
  ASSERT_TRUE(surface);
  ASSERT_TRUE(surface->isShared());
  EXPECT_FALSE(readBack());
  surface->beginFrame();
  fill(surface->surface(), 0, 0, 1, {0, 0, 4, 4});
  surface->endFrame();
  auto back = readBack();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixel(3, 3), 0xFF0000FFu);
}

// A reader that meets a frame under way waits (on the clock) for it to end, and then takes
// the whole new frame, never the half-drawn one.
TEST_F(PublishSurfaceTest, AFrameUnderWayIsWaitedFor) {
  auto surface = desktop::SharedSurface::create(number_, 4, 2);
  ASSERT_TRUE(surface);
  surface->beginFrame();
  fill(surface->surface(), 1, 0, 0, {0, 0, 4, 2});
  surface->endFrame();
  surface->beginFrame();
  fill(surface->surface(), 0, 1, 0, {0, 0, 2, 2});  // the left half of a green frame
  clock_.scheduleAfter(5ms, [&] {
    fill(surface->surface(), 0, 1, 0, {2, 0, 2, 2});
    surface->endFrame();
  });
  const auto before = clock_.now();
  auto back = readBack();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixel(0, 0), 0xFF00FF00u);
  EXPECT_EQ(back->pixel(3, 1), 0xFF00FF00u) << "the right half of the same frame";
  EXPECT_GE(clock_.now() - before, 5ms);
}

TEST_F(PublishSurfaceTest, ANewSizeIsANewSurface) {
  desktop::publishSurface(number_, solid(0xFF00FF00));
  desktop::publishSurface(number_, imageOf(3, 1, {0xFF0000FF, 0xFF0000FF, 0xFF0000FF}));
  auto back = readBack();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width(), 3);
  EXPECT_EQ(back->height(), 1);
  EXPECT_EQ(back->pixel(2, 0), 0xFF0000FFu);
  // No temporary files are left beside it.
  int files = 0;
  for (const auto& e : fs::directory_iterator(fs::path(file()).parent_path()))
    files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

TEST_F(PublishSurfaceTest, RemovedWindowLeavesNoFileBehind) {
  desktop::publishSurface(number_, solid(0xFF00FF00));
  const std::string path = file();
  ASSERT_TRUE(fs::exists(path));
  desktop::removeWindow(number_);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(PublishSurfaceTest, DamagedFilesReadAsNothing) {
  desktop::publishSurface(number_, solid(0xFF00FF00));
  auto good = base::readFile(file());
  ASSERT_TRUE(good);
  ASSERT_TRUE(readBack());
  auto patched = [&](std::size_t offset, std::uint32_t value) {
    std::string s = *good;
    std::memcpy(s.data() + offset, &value, 4);
    return s;
  };
  // The header: magic (8 bytes), byte order, width, height, stride (4 bytes each), then the
  // frame counter.
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"one byte short", good->substr(0, good->size() - 1)},
      {"one byte too many", *good + "x"},
      {"header only", good->substr(0, desktop::kSurfaceHeaderSize)},
      {"other magic", patched(0, 0x4E4E4E4E)},
      {"other byte order", patched(8, 0x42475241)},
      {"huge width", patched(12, 0x7FFFFFFF)},
      {"negative height", patched(16, 0xFFFFFFFF)},
      {"rows shorter than the width", patched(20, 4)},
      {"no frame yet", patched(24, 0)},
      {"not a picture at all", std::string("hello, world")},
      {"empty", std::string()},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(base::writeFileAtomically(file(), c.bytes, base::FileMode::kPrivate));
    EXPECT_FALSE(readBack()) << c.what;
  }
}

TEST_F(PublishSurfaceTest, PremultipliedOverflowIsClampedOnRead) {
  desktop::publishSurface(number_, solid(0xFF00FF00));
  auto bytes = base::readFile(file());
  ASSERT_TRUE(bytes);
  // Red 0xFF over alpha 0x40 cannot come from a real premultiplied picture.
  const std::uint32_t bad = 0x40FF0000;
  std::memcpy(bytes->data() + desktop::kSurfaceHeaderSize, &bad, 4);
  ASSERT_TRUE(base::writeFileAtomically(file(), *bytes, base::FileMode::kPrivate));
  auto back = readBack();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixel(0, 0), 0x40400000u);
}

TEST_F(PublishSurfaceTest, ScenePngPicturesStillRead) {
  base::png::Image png;
  png.width = 1;
  png.height = 1;
  png.pixels = {0, 0, 255, 255};
  auto encoded = base::png::encode(png);
  ASSERT_TRUE(encoded);
  ASSERT_TRUE(base::writeFileAtomically((dir_ / "d" / "scene.png").string(), *encoded,
                                        base::FileMode::kPrivate));
  world_->modify([&](sim::WorldState& s) { s.window(number_)->surface = "scene.png"; });
  auto back = readBack();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixel(0, 0), 0xFF0000FFu);
}

// The surfaces of an in-memory desktop's windows belong to that desktop: a later desktop
// sees none of them, and they go once the desktop has ended.
TEST(MemorySurfaces, AnEndedDesktopTakesItsSurfacesAlong) {
  base::VirtualClock clock;
  base::ScopedClock scopedClock(clock);
  std::weak_ptr<desktop::SharedSurface> left;
  {
    auto world = sim::World::inMemory();
    ScopedDesktop scoped(world);
    auto surface = desktop::SharedSurface::create(7, 4, 4);
    ASSERT_TRUE(surface);
    EXPECT_FALSE(surface->isShared());
    EXPECT_EQ(desktop::memorySurface(*world, 7), surface);
    left = surface;
  }
  auto next = sim::World::inMemory();
  ScopedDesktop scoped(next);
  EXPECT_FALSE(desktop::memorySurface(*next, 7));
  ASSERT_TRUE(desktop::SharedSurface::create(8, 4, 4));
  EXPECT_TRUE(left.expired()) << "the ended desktop's surface is still kept";
  desktop::removeSurface(*next, 8);
}

}  // namespace
}  // namespace platform::appkit
