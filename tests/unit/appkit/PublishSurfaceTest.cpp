// Pictures of program windows in a shared desktop directory: what a reader gets back,
// that the newest picture always lands, and that damaged files read as nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/png.h"
#include "base/util.h"
#include "platform/Desktop.h"
#include "platform/appkit/DesktopWindows.h"

namespace platform::appkit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ImageRef imageOf(int w, int h, const std::vector<std::uint32_t>& argb) {
  std::vector<std::uint8_t> bytes(argb.size() * 4);
  std::memcpy(bytes.data(), argb.data(), bytes.size());
  return Image::create(w, h, 8, 32, static_cast<std::size_t>(w) * 4,
                       bitmap_info::kAlphaPremultipliedFirst | bitmap_info::kByteOrder32Little, bytes);
}

ImageRef solid(std::uint32_t argb) { return imageOf(2, 2, {argb, argb, argb, argb}); }

class PublishSurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nerolet-publish-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    std::string error;
    world_ = sim::World::openDirectory((dir_ / "d").string(), R"({"screens":[{"frame":[0,0,400,300]}]})", &error);
    ASSERT_TRUE(world_) << error;
    scoped_ = std::make_unique<ScopedDesktop>(world_);
    desktop::WindowRecord r;
    r.bounds = {10, 10, 2, 2};
    number_ = desktop::registerWindow(r);
    ASSERT_NE(number_, 0);
    desktop::orderWindow(number_, desktop::Ordering::kAbove, 0);
  }
  void TearDown() override {
    desktop::flushPublishedSurfaces();
    scoped_.reset();
    world_.reset();
    fs::remove_all(dir_);
  }

  sim::Window window() const { return *world_->snapshot().window(number_); }
  ImageRef readBack() const { return desktop::publishedSurface(*world_, window()); }
  std::string file() const { return world_->surfacePath(window()); }

  fs::path dir_;
  std::shared_ptr<sim::World> world_;
  std::unique_ptr<ScopedDesktop> scoped_;
  desktop::WindowNumber number_ = 0;
};

TEST_F(PublishSurfaceTest, ReaderGetsEveryPixelBack) {
  const std::vector<std::uint32_t> pixels = {0xFFFF0000, 0x80400000, 0x00000000,
                                             0xFF00FF00, 0x10101010, 0xFF0000FF};
  desktop::publishSurface(number_, imageOf(3, 2, pixels));
  desktop::flushPublishedSurfaces();
  auto back = readBack();
  ASSERT_TRUE(back);
  ASSERT_EQ(back->width(), 3);
  ASSERT_EQ(back->height(), 2);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(back->pixel(i % 3, i / 3), pixels[static_cast<std::size_t>(i)]) << i;
}

TEST_F(PublishSurfaceTest, NewestPictureLandsWithoutAFlush) {
  // Far more pictures than the writer may write in that time: most are skipped, never the last.
  for (std::uint32_t i = 1; i <= 200; ++i) desktop::publishSurface(number_, solid(0xFF000000 | i));
  ImageRef back;
  for (int tries = 0; tries < 500; ++tries) {
    back = readBack();
    if (back && back->pixel(0, 0) == 0xFF0000C8) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixel(0, 0), 0xFF0000C8u);
}

TEST_F(PublishSurfaceTest, RemovedWindowLeavesNoFileBehind) {
  desktop::publishSurface(number_, solid(0xFF00FF00));
  desktop::flushPublishedSurfaces();
  const std::string path = file();
  ASSERT_TRUE(fs::exists(path));
  // A picture still waiting for the writer must not bring the file back after removal.
  desktop::publishSurface(number_, solid(0xFFFF0000));
  desktop::publishSurface(number_, solid(0xFF0000FF));
  desktop::removeWindow(number_);
  desktop::flushPublishedSurfaces();
  std::this_thread::sleep_for(desktop::kPublishInterval * 2);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(PublishSurfaceTest, DamagedFilesReadAsNothing) {
  desktop::publishSurface(number_, solid(0xFF00FF00));
  desktop::flushPublishedSurfaces();
  auto good = base::readFile(file());
  ASSERT_TRUE(good);
  ASSERT_TRUE(readBack());
  auto patched = [&](std::size_t offset, std::uint32_t value) {
    std::string s = *good;
    std::memcpy(s.data() + offset, &value, 4);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"one byte short", good->substr(0, good->size() - 1)},
      {"one byte too many", *good + "x"},
      {"header only", good->substr(0, 24)},
      {"other byte order", patched(8, 0x42475241)},
      {"huge width", patched(12, 0x7FFFFFFF)},
      {"negative height", patched(16, 0xFFFFFFFF)},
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
  desktop::flushPublishedSurfaces();
  auto bytes = base::readFile(file());
  ASSERT_TRUE(bytes);
  // Red 0xFF over alpha 0x40 cannot come from a real premultiplied picture.
  const std::uint32_t bad = 0x40FF0000;
  std::memcpy(bytes->data() + 24, &bad, 4);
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
  ASSERT_TRUE(base::writeFileAtomically((dir_ / "d" / "scene.png").string(), *encoded, base::FileMode::kPrivate));
  world_->modify([&](sim::WorldState& s) { s.window(number_)->surface = "scene.png"; });
  auto back = readBack();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixel(0, 0), 0xFF0000FFu);
}

}  // namespace
}  // namespace platform::appkit
