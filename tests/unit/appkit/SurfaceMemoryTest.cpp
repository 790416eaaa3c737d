// A window's picture gives back the memory of what it no longer shows: the pages a frame
// leaves transparent are released (holes in a shared desktop's file, fresh zero pages in
// memory), read back as transparent, stay released when cleared again, and take pixels again
// when a later frame draws there. Both kinds of desktop: a shared directory and memory.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <vector>

#include "BlockWindow.h"
#include "base/clock.h"
#include "platform/Desktop.h"
#include "platform/RunLoop.h"
#include "platform/appkit/DesktopWindows.h"
#include "platform/appkit/Layer.h"
#include "platform/appkit/SharedSurface.h"
#include "platform/appkit/Window.h"

namespace platform::appkit {
namespace {

namespace fs = std::filesystem;

// 512 pixels a row: two rows to a page of 4096 bytes, 128 pages of pixels in all.
constexpr int kWidth = 512;
constexpr int kHeight = 256;

void fill(cairo_surface_t* s, double r, double g, double b, base::Rect area) {
  cairo_t* cr = cairo_create(s);
  cairo_rectangle(cr, area.x(), area.y(), area.width(), area.height());
  cairo_set_source_rgba(cr, r, g, b, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
}

std::size_t pageSize() {
  return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The pages wholly inside a surface's pixels that are in memory.
std::size_t residentPages(const desktop::SharedSurface& surface) {
  cairo_surface_t* s = surface.surface();
  const auto data = reinterpret_cast<std::uintptr_t>(cairo_image_surface_get_data(s));
  const std::size_t bytes = static_cast<std::size_t>(cairo_image_surface_get_stride(s)) *
                            static_cast<std::size_t>(surface.height());
  const std::size_t page = pageSize();
  const std::uintptr_t first = (data + page - 1) / page * page, end = (data + bytes) / page * page;
  if (end <= first) return 0;
  std::vector<unsigned char> in((end - first) / page);
  if (::mincore(reinterpret_cast<void*>(first), end - first, in.data()) != 0) return SIZE_MAX;
  std::size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

std::size_t pagesOfRows(int rows) {
  return static_cast<std::size_t>(rows) * kWidth * 4 / pageSize();
}

struct Desk {
  bool shared;
  const char* name;
};
void PrintTo(const Desk& d, std::ostream* os) {
  *os << d.name;
}

class SurfaceMemoryTest : public ::testing::TestWithParam<Desk> {
 protected:
  void SetUp() override {
    if (GetParam().shared) {
      dir_ = fs::temp_directory_path() / ("nerolet-surfmem-" + std::to_string(::getpid()));
      fs::remove_all(dir_);
      std::string error;
      world_ = sim::World::openDirectory((dir_ / "d").string(),
                                         R"({"screens":[{"frame":[0,0,400,300]}]})", &error);
      ASSERT_TRUE(world_) << error;
    } else {
      world_ = sim::World::inMemory();
    }
    scoped_ = std::make_unique<ScopedDesktop>(world_);
    desktop::WindowRecord r;
    r.bounds = {10, 10, 2, 2};
    number_ = desktop::registerWindow(r);
    ASSERT_NE(number_, 0);
    surface_ = desktop::SharedSurface::create(number_, kWidth, kHeight);
    ASSERT_TRUE(surface_);
    ASSERT_EQ(surface_->isShared(), GetParam().shared);
  }
  void TearDown() override {
    surface_.reset();
    scoped_.reset();
    world_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // What a reader in another process gets, or in memory the surface's own copy.
  ImageRef readBack() const {
    const auto state = world_->snapshot();
    const auto* window = state.window(number_);
    return window ? desktop::publishedSurface(*world_, *window) : nullptr;
  }
  // The bytes the file keeps on its disk; the resident pages in memory.
  std::size_t storedPages() const {
    if (!GetParam().shared) return residentPages(*surface_);
    struct stat st {};
    const auto state = world_->snapshot();
    const auto* window = state.window(number_);
    if (!window || ::stat(world_->surfacePath(*window).c_str(), &st) != 0) return SIZE_MAX;
    return static_cast<std::size_t>(st.st_blocks) * 512 / pageSize();
  }

  // A frame that clears `area` and then draws `dots` in red, and the release after it.
  void clearFrame(base::Rect area, std::vector<base::Rect> dots = {}) {
    surface_->beginFrame();
    ASSERT_TRUE(surface_->clearRect(area));
    for (const auto& d : dots) fill(surface_->surface(), 1, 0, 0, d);
    const base::Rect drawn[] = {area};
    surface_->endFrame(drawn);
    surface_->releaseBlankPages();
  }

  base::VirtualClock clock_;
  base::ScopedClock scopedClock_{clock_};
  fs::path dir_;
  std::shared_ptr<sim::World> world_;
  std::unique_ptr<ScopedDesktop> scoped_;
  desktop::WindowNumber number_ = 0;
  std::shared_ptr<desktop::SharedSurface> surface_;
};

TEST_P(SurfaceMemoryTest, ClearedPagesAreGivenBackAndReadTransparent) {
  const base::Rect whole(0, 0, kWidth, kHeight);
  surface_->beginFrame();
  fill(surface_->surface(), 0, 0, 1, whole);
  surface_->endFrame();
  const std::size_t all = pagesOfRows(kHeight);
  ASSERT_GE(residentPages(*surface_), all);
  const std::size_t drawnStored = storedPages();
  ASSERT_GE(drawnStored, all);

  // The top 200 rows cleared but for a dot: every page of them but the dot's goes.
  const base::Rect cleared(0, 0, kWidth, 200), dot(100, 50, 4, 4);
  surface_->beginFrame();
  ASSERT_TRUE(surface_->clearRect(cleared));
  fill(surface_->surface(), 1, 0, 0, dot);
  const base::Rect drawn[] = {cleared};
  surface_->endFrame(drawn);
  EXPECT_TRUE(surface_->takeReleaseRequest());
  EXPECT_FALSE(surface_->takeReleaseRequest()) << "asked for once";
  surface_->releaseBlankPages();
  const std::size_t released = pagesOfRows(200) - 3;
  EXPECT_LE(residentPages(*surface_), all - released);
  EXPECT_LE(storedPages(), drawnStored - released);

  auto back = readBack();
  ASSERT_TRUE(back);
  for (int y = 0; y < kHeight; y += 3) {
    for (int x = 0; x < kWidth; x += 7) {
      const std::uint32_t want = y >= 200                           ? 0xFF0000FFu
                                 : dot.contains({x + 0.5, y + 0.5}) ? 0xFFFF0000u
                                                                    : 0u;
      ASSERT_EQ(back->pixel(x, y), want) << x << "," << y;
    }
  }
  EXPECT_EQ(back->pixel(101, 51), 0xFFFF0000u);
}

// Clearing what is already empty writes nothing: the released pages stay out of memory, not
// brought back by every frame to be released again.
TEST_P(SurfaceMemoryTest, ClearingEmptyPagesAgainKeepsThemReleased) {
  surface_->beginFrame();
  fill(surface_->surface(), 0, 1, 0, {0, 0, kWidth, kHeight});
  surface_->endFrame();
  clearFrame({0, 0, kWidth, kHeight});
  const std::size_t after = residentPages(*surface_);
  EXPECT_LE(after, 1u);
  surface_->beginFrame();
  ASSERT_TRUE(surface_->clearRect({0, 0, kWidth, kHeight}));
  EXPECT_EQ(residentPages(*surface_), after) << "brought back to be cleared";
  const base::Rect drawn[] = {{0, 0, kWidth, kHeight}};
  surface_->endFrame(drawn);
  surface_->releaseBlankPages();
  EXPECT_EQ(residentPages(*surface_), after);
}

// Pages brought back into memory without being drawn in (read by this process, or read
// ahead by the kernel around pages a frame wrote) are given back too.
TEST_P(SurfaceMemoryTest, PagesReadBackAreGivenBackAgain) {
  surface_->beginFrame();
  fill(surface_->surface(), 0, 1, 0, {0, 0, kWidth, kHeight});
  surface_->endFrame();
  clearFrame({0, 0, kWidth, kHeight});
  const std::size_t released = residentPages(*surface_);
  ASSERT_LE(released, 1u);
  ASSERT_TRUE(surface_->picture());
  ASSERT_GT(residentPages(*surface_), released + 10) << "reading brings pages back";
  surface_->releaseBlankPages();
  EXPECT_LE(residentPages(*surface_), released);
}

// Pages that were out of memory when frames let them be, and are read in later without being
// drawn in (by this process, or by the kernel reading ahead of it), are given back then.
TEST_P(SurfaceMemoryTest, PagesReadInAfterAReleaseAreGivenBack) {
  // Drawn anywhere, with pixels only in the top rows: most pages were never in memory.
  surface_->beginFrame();
  fill(surface_->surface(), 0, 1, 0, {0, 0, kWidth, 8});
  surface_->endFrame();
  surface_->releaseBlankPages();
  const std::size_t before = residentPages(*surface_);
  ASSERT_TRUE(surface_->picture());
  ASSERT_GT(residentPages(*surface_), before + 10) << "reading brings pages in";
  surface_->releaseBlankPages();
  EXPECT_LE(residentPages(*surface_), before);
  EXPECT_EQ(readBack()->pixel(20, 4), 0xFF00FF00u);
}

// A released page takes pixels again, whether a frame draws only in the rectangles it names
// or anywhere at all; and a page drawn anywhere is cleared for real afterwards.
TEST_P(SurfaceMemoryTest, ReleasedPagesDrawAgain) {
  surface_->beginFrame();
  fill(surface_->surface(), 0, 1, 0, {0, 0, kWidth, kHeight});
  surface_->endFrame();
  clearFrame({0, 0, kWidth, kHeight});

  // Drawn inside the named rectangle.
  clearFrame({0, 100, kWidth, 20}, {{10, 105, 300, 10}});
  auto back = readBack();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixel(20, 110), 0xFFFF0000u);
  EXPECT_EQ(back->pixel(400, 110), 0u);
  EXPECT_EQ(back->pixel(20, 50), 0u);

  // Drawn anywhere: every page may hold pixels now, and a later clear must reach them all.
  surface_->beginFrame();
  fill(surface_->surface(), 0, 0, 1, {0, 0, kWidth, 60});
  surface_->endFrame();
  back = readBack();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixel(300, 30), 0xFF0000FFu);
  clearFrame({0, 0, kWidth, kHeight});
  back = readBack();
  ASSERT_TRUE(back);
  for (int y = 0; y < kHeight; y += 5)
    for (int x = 0; x < kWidth; x += 9) ASSERT_EQ(back->pixel(x, y), 0u) << x << "," << y;
  EXPECT_EQ(surface_->frames(), 5u);
}

// A frame clears and draws rectangle by rectangle, and rectangles may overlap: a released
// page the first one drew into is cleared for real by the second, not drawn over twice.
TEST_P(SurfaceMemoryTest, OverlappingRectanglesOfAFrameDrawOnce) {
  surface_->beginFrame();
  fill(surface_->surface(), 0, 1, 0, {0, 0, kWidth, kHeight});
  surface_->endFrame();
  clearFrame({0, 0, kWidth, kHeight});

  const base::Rect rects[] = {{0, 10, 300, 40}, {100, 20, 300, 40}};
  surface_->beginFrame();
  for (const base::Rect& r : rects) {
    ASSERT_TRUE(surface_->clearRect(r));
    cairo_t* cr = cairo_create(surface_->surface());
    cairo_rectangle(cr, r.x(), r.y(), r.width(), r.height());
    cairo_clip(cr);
    // Everything under the rectangle, as a window draws its layers under each one.
    cairo_rectangle(cr, 0, 0, kWidth, 100);
    cairo_set_source_rgba(cr, 1, 0, 0, 0.5);
    cairo_fill(cr);
    cairo_destroy(cr);
  }
  surface_->endFrame(rects);
  auto back = readBack();
  ASSERT_TRUE(back);
  const std::uint32_t once = back->pixel(50, 15);
  EXPECT_EQ(once >> 24, 0x80u);
  EXPECT_EQ(back->pixel(200, 30), once) << "where both rectangles drew";
  EXPECT_EQ(back->pixel(350, 55), once);
  EXPECT_EQ(back->pixel(450, 30), 0u);
}

INSTANTIATE_TEST_SUITE_P(Desktops, SurfaceMemoryTest,
                         ::testing::Values(Desk{true, "Shared"}, Desk{false, "InMemory"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A window whose content goes away gives back the pages of its picture that held it.
TEST(WindowSurfaceMemory, AWindowThatShowsNothingKeepsNoPages) {
  base::VirtualClock clock;
  base::ScopedClock scopedClock(clock);
  ScopedDesktop scoped(sim::World::inMemory());
  ca::ScopedTransaction noActions(ca::ScopedTransaction::Actions::kDisabled);
  const auto [w, block] =
      showBlockWindow({0, 0, 300, 200}, {0, 0, 300, 200}, Color::rgba(0, 0.5, 1));
  auto surface = desktop::memorySurface(*installedDesktop(), w->windowNumber());
  ASSERT_TRUE(surface);
  const std::size_t shown = residentPages(*surface);
  ASSERT_GT(shown, 20u);

  block->removeFromSuperlayer();
  w->display();
  RunLoop::main().runFor(std::chrono::seconds(1));
  EXPECT_LE(residentPages(*surface), 1u) << "of " << shown;
  auto back = w->picture();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixel(back->width() / 2, back->height() / 2), 0u);
  w->close();
}

}  // namespace
}  // namespace platform::appkit
