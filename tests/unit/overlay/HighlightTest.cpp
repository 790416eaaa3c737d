// The render loop under a virtual clock, with a host that records what would reach the
// windows: highlight life, tracking, pinning, repaint economy.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <set>

#include "TestCells.h"
#include "base/clock.h"
#include "overlay/cursor/paint.h"
#include "overlay/render_loop.h"
#include "platform/Desktop.h"
#include "platform/sim/World.h"
#include "support/Desktops.h"

namespace overlay {
namespace {

namespace cur = overlay::cursor;
using namespace std::chrono_literals;

// Every call is appended and nothing is drawn or merged, so a test can tell "posted again with the
// same look" from "not posted at all". The target in each record is the screen's index in the list
// given to the loop.
class RecordingHost : public Host {
 public:
  struct Contents {
    std::size_t target;
    platform::appkit::ImageRef image;
  };
  struct Highlight {
    std::size_t target;
    Payload payload;
  };
  struct Patch {
    std::size_t target;
    platform::appkit::ImageRef image;
    int x, y;
  };
  std::vector<Contents> contents;
  std::vector<Patch> patches;
  std::vector<Highlight> highlights;
  // Each entry pairs a screen index with the number of the window it was ordered above, so one
  // ordering of two screens adds two entries.
  std::vector<std::pair<std::size_t, std::uint64_t>> pins;

  void set_contents(std::size_t t, platform::appkit::ImageRef image) override {
    contents.push_back({t, std::move(image)});
  }
  void update_contents(std::size_t t, platform::appkit::ImageRef patch, int x, int y) override {
    patches.push_back({t, std::move(patch), x, y});
  }
  void update_highlight(std::size_t t, Payload p) override {
    highlights.push_back({t, std::move(p)});
  }
  void pin_above(std::size_t t, std::uint64_t w) override { pins.emplace_back(t, w); }
  void went_idle(const std::vector<bool>& clear) override { idle.push_back(clear); }
  // One entry per report of going idle, holding one flag per screen; the size of the outer vector
  // is therefore the number of times the loop has stopped.
  std::vector<std::vector<bool>> idle;

  // Counts posts that carried a picture; a payload may also come without one. Tests take the
  // difference of two readings to get the number of repaints in a stretch of time.
  std::size_t highlightImages() const {
    std::size_t n = 0;
    for (const auto& h : highlights) n += h.payload.image ? 1 : 0;
    return n;
  }
};

// The members are built in the order they are declared, and the later ones refer to the earlier:
// clock to desktop, cells and rx to fresh, loop to host, cells and clock. Loop stands last so that
// everything it was given exists before it and is destroyed after it. Moving a line up would bind
// a reference to something not yet built.
class LoopTest : public ::testing::Test {
 protected:
  // Sends, then runs one iteration as the render thread would after waking (or while active).
  void frame() {
    std::optional<cur::OverlayMsg> first;
    // An active loop gets no message by hand; whatever was sent stays in rx, which iterate is
    // given as well. An idle one is handed the message that would have woken it, or an empty
    // optional when nothing was sent, and then it draws no frame.
    if (!loop.active()) first = rx.try_recv();
    loop.iterate(rx, std::move(first));
    // Time moves after the iteration, so the first frame after a send runs at the very time of the
    // send, and n frames end with the last iteration at (n - 1) * 16 ms.
    clock.advance(16ms);
  }
  // Runs frames until `seconds` of virtual time have passed.
  void run_for(double seconds) {
    // The time is rounded up to whole frames: 0.2 s is 12.5 frames, so 13 run and 208 ms pass.
    // Tests that check near a deadline have to count with this.
    const auto end = clock.now() + std::chrono::duration_cast<base::Duration>(
                                       std::chrono::duration<double>(seconds));
    while (clock.now() < end) frame();
  }
  // Returns a copy made under the lock, so expectations can read it while later frames change the
  // map. The result of the lookup is dereferenced at once: the instance must already exist, which
  // means a frame has to take up a command for it first.
  cur::RenderState state(const std::string& key = "default") {
    std::lock_guard lock(cells.RENDER.mutex);
    return *cells.RENDER.value->instances.find(key);
  }
  void send(cur::OverlayCommand cmd) { cur::send_command_default(cells, std::move(cmd)); }

  // The desktop's clock is the loop's: one virtual time for both.
  support::TestDesktop desktop;
  base::VirtualClock& clock = desktop.clock;
  testing::TestCells fresh;
  cur::Cells& cells = fresh.cells;
  cur::CommandReceiver& rx = fresh.rx;
  RecordingHost host;
  // The screens lie side by side: the first covers x 0 to 1440 at scale 1, the second 1440 to 2720
  // at scale 2, so a whole picture of the second is 2560 by 1600 pixels.
  RenderLoop loop{{ScreenFrame{0, 0, 1440, 900, 1}, ScreenFrame{1440, 0, 1280, 800, 2}},
                  host,
                  Services{cells, clock}};
};

TEST_F(LoopTest, HighlightLivesTenSecondsThenFadesOverAThird) {
  send(cur::FocusRect{true, 100, 100, 400, 300, 0xFFFF8C4A});
  frame();
  ASSERT_TRUE(state().focus_shown);
  ASSERT_FALSE(host.highlights.empty());
  EXPECT_TRUE(host.highlights.back().payload.image) << "painted in the first frame";

  // One frame and 622 more have run by the end of this, the last at 9.952 s, just short of the ten
  // seconds, so the fade must not have begun.
  run_for(9.95);
  EXPECT_TRUE(state().focus_shown);
  EXPECT_EQ(state().focus_fade, 0);
  run_for(0.2);  // about 10.16 s
  EXPECT_TRUE(state().focus_shown);
  EXPECT_GT(state().focus_fade, 0);
  EXPECT_LT(state().focus_fade, 1);
  // Thirteen more frames put the last iteration at 10.368 s, beyond the end of the fade.
  run_for(0.2);  // past 10.32 s
  EXPECT_FALSE(state().focus_shown);
  EXPECT_TRUE(host.highlights.back().payload.hidden);

  // Nothing else moves: the loop goes idle and draws no more frames.
  EXPECT_FALSE(loop.active());
  // The queue is empty, so each of the 50 calls passes no message to an idle loop; the frame
  // counter must not move even though iterate is still called.
  const auto frames = loop.frames();
  for (int i = 0; i < 50; ++i) frame();
  EXPECT_EQ(loop.frames(), frames);
}

// A highlight's picture buffers are given back once it has faded: the next one may come
// minutes later, at another size.
TEST_F(LoopTest, FadedHighlightKeepsNoPictureBuffers) {
  send(cur::FocusRect{true, 100, 100, 700, 450, 0xFFFF8C4A});
  run_for(1.0);
  EXPECT_GT(loop.highlight_buffers(), 0u) << "kept while it breathes";
  // The last iteration is now at about 10.5 s, after the ten seconds of life and the fade that
  // follows them.
  run_for(9.5);
  ASSERT_FALSE(state().focus_shown);
  EXPECT_EQ(loop.highlight_buffers(), 0u);

  send(cur::FocusRect{true, 200, 150, 300, 200, 0xFFFF8C4A});
  frame();
  EXPECT_TRUE(host.highlights.back().payload.image) << "the next highlight is painted anew";
}

TEST_F(LoopTest, HighlightIsRepaintedOnlyWhenItsLookChanges) {
  send(cur::FocusRect{true, 100, 100, 400, 300, 0xFFFF8C4A});
  frame();
  // Past the appear boost, only the breathing clock (1/20 s steps) changes the picture.
  run_for(1.0);
  const std::size_t before = host.highlightImages();
  const std::size_t posts = host.highlights.size();
  // 63 frames run in this stretch, 1.008 s of time. That crosses 20 or 21 steps of 1/20 s, hence
  // the upper bound of 21, where a repaint in each frame would give 63.
  run_for(1.0);
  const std::size_t painted = host.highlightImages() - before;
  EXPECT_GE(painted, 15u);
  EXPECT_LE(painted, 21u) << "at most once per 1/20 s step, not once per frame";
  // Equal counts mean that each post in this stretch carried a new picture; one sent without a
  // picture, or for an unchanged look, would make the left side larger.
  EXPECT_EQ(host.highlights.size() - posts, painted)
      << "an unchanged highlight in place posts nothing";
}

TEST_F(LoopTest, HighlightSpanningTwoScreensIsDrawnOnBothWithinEachScreen) {
  // The rectangle spans x 1300 to 1700 and y 100 to 400. The expected numbers include 8 points
  // around it for the drawing, giving 1292 to 1708 and 92 to 408, a layer of 416 by 316 points.
  send(cur::FocusRect{true, 1300, 100, 400, 300, 0xFFFF8C4A});
  frame();
  std::vector<const Payload*> latest(2, nullptr);
  // A later post overwrites an earlier one, leaving the last for each screen. The pointers reach
  // into host.highlights, so no frame may run while they are in use: a new post could move the
  // vector's elements.
  for (const auto& h : host.highlights) latest[h.target] = &h.payload;
  ASSERT_TRUE(latest[0] && latest[1]);
  // Screen 0 ends at x 1440: the part 1292..1440 is drawn there, bottom-left corner in the
  // content view's upward coordinates.
  EXPECT_DOUBLE_EQ(latest[0]->x, 1292);
  EXPECT_DOUBLE_EQ(latest[0]->width, 148);
  // The lower edge of the drawing is at 92 + 316 = 408 counted from the top, which is 900 - 408 =
  // 492 counted from the bottom.
  EXPECT_DOUBLE_EQ(latest[0]->y, 900 - 92 - 316);
  ASSERT_TRUE(latest[0]->image);
  EXPECT_EQ(latest[0]->image->width(), 148);
  EXPECT_DOUBLE_EQ(latest[1]->x, 0);
  EXPECT_DOUBLE_EQ(latest[1]->width, 1708 - 1440);
  ASSERT_TRUE(latest[1]->image);
  EXPECT_EQ(latest[1]->image->width(), 2 * (1708 - 1440)) << "backing scale 2";
}

TEST_F(LoopTest, HugeHighlightAllocatesOnlyTheVisiblePart) {
  // The rectangle runs from -1,000,000 to 3,000,000 both ways and so covers both screens entirely.
  // A picture of its full size would need 16 million million pixels; the limits below are each
  // screen's own size in pixels.
  send(cur::FocusRect{true, -1e6, -1e6, 4e6, 4e6, 0xFFFF8C4A});
  frame();
  ASSERT_FALSE(host.highlights.empty());
  for (const auto& h : host.highlights) {
    ASSERT_TRUE(h.payload.image);
    EXPECT_LE(h.payload.image->width(), h.target == 0 ? 1440 : 2560);
    EXPECT_LE(h.payload.image->height(), h.target == 0 ? 900 : 1600);
  }
}

TEST_F(LoopTest, CursorIsPaintedNearItsScreenAndClearedOnceWhenItLeaves) {
  // Which screens got new pixels in the last frame.
  auto repainted = [&] {
    std::set<std::size_t> screens;
    for (const auto& c : host.contents) screens.insert(c.target);
    for (const auto& p : host.patches) screens.insert(p.target);
    host.contents.clear();
    host.patches.clear();
    return screens;
  };
  send(cur::JumpTo{100, 100, std::nullopt});
  frame();
  ASSERT_EQ(host.contents.size(), 1u) << "only the screen the cursor is near, whole at first";
  EXPECT_EQ(host.contents[0].target, 0u);
  EXPECT_NE(host.contents[0].image->pixel(100, 100), 0u);
  // Called only to empty the records, so that the next check does not see the first image again.
  repainted();

  // Within reach of both screens, but no longer over the first: its old place is cleared.
  send(cur::JumpTo{1700, 300, std::nullopt});
  frame();
  std::size_t cleared = 0;
  // The single patch for the first screen has to span column 100, where the cursor stood, and be
  // zero in all its pixels, alpha included.
  for (const auto& p : host.patches) {
    if (p.target != 0) continue;
    ++cleared;
    EXPECT_LE(p.x, 100);
    EXPECT_GE(p.x + p.image->width(), 100);
    for (int y = 0; y < p.image->height(); ++y) {
      for (int x = 0; x < p.image->width(); ++x)
        ASSERT_EQ(p.image->pixel(x, y), 0u) << "a transparent patch clears the screen";
    }
  }
  EXPECT_EQ(cleared, 1u);
  EXPECT_EQ(repainted(), (std::set<std::size_t>{0, 1}));
  // This is 1060 points from the first screen. The clearing was already done by the previous
  // frame, so a second patch there would be wasted work.
  send(cur::JumpTo{2500, 300, std::nullopt});
  frame();
  EXPECT_EQ(repainted(), (std::set<std::size_t>{1})) << "nothing more to clear on the first screen";
  frame();
  EXPECT_TRUE(repainted().empty()) << "a cursor at rest costs no pixels";
}

// What a screen shows: its whole images with the later patches laid over them.
class MirrorHost : public RecordingHost {
 public:
  explicit MirrorHost(std::vector<std::pair<int, int>> sizes) {
    for (auto [w, h] : sizes) screens.push_back(base::gfx::makeImageSurface(w, h));
  }
  void set_contents(std::size_t t, platform::appkit::ImageRef image) override {
    // The copy comes first because the next line moves the reference away; after that there is no
    // image left here to read.
    copy(t, *image, 0, 0);
    RecordingHost::set_contents(t, std::move(image));
  }
  void update_contents(std::size_t t, platform::appkit::ImageRef patch, int x, int y) override {
    copy(t, *patch, x, y);
    RecordingHost::update_contents(t, std::move(patch), x, y);
  }
  std::vector<base::gfx::Surface> screens;

 private:
  void copy(std::size_t t, const platform::appkit::Image& image, int x, int y) {
    cairo_t* cr = cairo_create(screens[t].get());
    // SOURCE replaces the pixels, alpha too. With cairo's default OVER a transparent patch would
    // change nothing, and a cursor that had left would stay visible in the mirror.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, image.surface(), x, y);
    // The fill is bounded to the patch's own area. Painting without this limit would, with SOURCE,
    // also clear the rest of the screen, since the source is transparent outside its image.
    cairo_rectangle(cr, x, y, image.width(), image.height());
    cairo_fill(cr);
    cairo_destroy(cr);
  }
};

// Largest channel difference between what a screen shows and a whole paint of every cursor.
int differenceFromWholePaint(cairo_surface_t* shown, const cur::RenderMap& map,
                             const ScreenFrame& f) {
  base::gfx::Surface whole = base::gfx::makeImageSurface(cairo_image_surface_get_width(shown),
                                                         cairo_image_surface_get_height(shown));
  for (const auto& [key, s] : map.instances)
    cur::paint_cursor(whole.get(), s.core, std::nullopt, f.x, f.y, f.scale);
  // Cairo may hold drawing back, so both surfaces are flushed before their bytes are read
  // directly.
  cairo_surface_flush(whole.get());
  cairo_surface_flush(shown);
  int worst = 0;
  for (int y = 0; y < cairo_image_surface_get_height(shown); ++y) {
    // Rows are found by stride, in bytes, as a row may be longer than its visible pixels.
    const auto* a = reinterpret_cast<const std::uint32_t*>(
        cairo_image_surface_get_data(shown) + y * cairo_image_surface_get_stride(shown));
    const auto* b =
        reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(whole.get()) +
                                               y * cairo_image_surface_get_stride(whole.get()));
    for (int x = 0; x < cairo_image_surface_get_width(shown); ++x) {
      // Takes the four bytes of a pixel in turn. For 0x80402010 against 0x80412010 only shift 16
      // differs, 0x40 against 0x41, giving 1. The casts to int come before the subtraction, which
      // in unsigned arithmetic would wrap round to a huge number.
      for (int shift = 0; shift < 32; shift += 8) {
        worst = std::max(worst, std::abs(static_cast<int>((a[x] >> shift) & 0xFF) -
                                         static_cast<int>((b[x] >> shift) & 0xFF)));
      }
    }
  }
  return worst;
}

// Two small screens whose layers start with a transparent image, as the program's do.
class PatchTest : public ::testing::Test {
 protected:
  void frame() {
    std::optional<cur::OverlayMsg> first;
    if (!loop.active()) first = rx.try_recv();
    loop.iterate(rx, std::move(first));
    clock.advance(16ms);
  }
  void send(cur::OverlayCommand cmd) { cur::send_command_default(cells, std::move(cmd)); }
  // A copy of all instances taken under the lock, for painting the reference after the lock is
  // released.
  cur::RenderMap map() {
    std::lock_guard lock(cells.RENDER.mutex);
    return *cells.RENDER.value;
  }

  base::VirtualClock clock;
  testing::TestCells fresh;
  cur::Cells& cells = fresh.cells;
  cur::CommandReceiver& rx = fresh.rx;
  // The last field, true, sets these screens apart from those of LoopTest. There the first drawing
  // arrives as a whole image through set_contents; here the host gets patches from the start.
  std::vector<ScreenFrame> frames{ScreenFrame{0, 0, 400, 300, 1, true},
                                  ScreenFrame{400, 0, 300, 200, 2, true}};
  // Sizes in pixels, in the order of frames: the second screen is 300 by 200 points at scale 2,
  // hence 600 by 400. They must be kept in step with frames, or the comparison is made at the
  // wrong size.
  MirrorHost host{{{400, 300}, {600, 400}}};
  RenderLoop loop{frames, host, Services{cells, clock}};
};

TEST_F(PatchTest, PatchedScreensShowWhatAWholePaintShows) {
  send(cur::JumpTo{100, 100, std::nullopt});
  send(cur::SetEmphasis{true});
  // The second and fourth points lie on the second screen, which starts at x 400, so the cursor
  // crosses the edge between the screens four times, and old places have to be cleared on both.
  const base::Point clicks[] = {{350, 150}, {520, 90}, {80, 250}, {690, 190}, {120, 40}};
  for (const auto& c : clicks) {
    send(cur::Click{c.x, c.y});
    for (int i = 0; i < 40; ++i) {
      frame();
      const cur::RenderMap m = map();
      for (std::size_t t = 0; t < frames.size(); ++t) {
        // Checked after each frame, not just at the end, because a trail left by one patch could
        // be covered by a later one. A difference of 2 in a channel is allowed.
        ASSERT_LE(differenceFromWholePaint(host.screens[t].get(), m, frames[t]), 2)
            << "screen " << t << " on the way to " << c.x << "," << c.y << ", frame " << i;
      }
    }
  }
  EXPECT_TRUE(host.contents.empty()) << "the screens' images are only ever patched";
  double patched = 0;
  for (const auto& p : host.patches)
    patched += static_cast<double>(p.image->width()) * p.image->height();
  // The pixels that would be painted if both screens were drawn whole in each of the 200 frames:
  // 200 * 360,000 = 72 million. The patches together must stay under a fifth, 14.4 million.
  const double painted = 5.0 * 40 * (400 * 300 + 600 * 400);
  EXPECT_LT(patched, 0.2 * painted) << "patches are a cursor's size, not a screen's";
}

TEST_F(PatchTest, ACursorAtRestUnderABreathingHighlightIsNotRepainted) {
  send(cur::JumpTo{100, 100, std::nullopt});
  send(cur::FocusRect{true, 50, 50, 250, 200, 0xFFFF8C4A});
  frame();
  frame();
  // Counted after two frames, when the cursor has been drawn, so any patch added later is a
  // repaint of a cursor that did not move.
  const std::size_t patches = host.patches.size();
  const std::size_t highlights = host.highlightImages();
  // Sixty frames are 0.96 s, about 19 steps of the breathing clock, comfortably above the 10
  // pictures asked for below.
  for (int i = 0; i < 60; ++i) frame();
  EXPECT_TRUE(loop.active()) << "the highlight keeps frames coming";
  EXPECT_GT(host.highlightImages(), highlights + 10) << "and breathes";
  EXPECT_EQ(host.patches.size(), patches) << "while the cursor's pixels stay as they are";
}

// The breathing highlight is redrawn only along its ring: the inside that it always leaves
// clear is not among the changed pixels.
TEST_F(PatchTest, BreathingHighlightChangesOnlyAlongItsRing) {
  send(cur::FocusRect{true, 20, 20, 300, 240, 0xFFFF8C4A});
  for (int i = 0; i < 60; ++i) frame();
  std::size_t checked = 0;
  for (const auto& h : host.highlights) {
    // Posts that name no changed areas are passed over; there is nothing to check about where they
    // changed.
    if (h.target != 0 || !h.payload.image || h.payload.changed.empty()) continue;
    ++checked;
    // One pixel at the centre of the picture. The whole highlight fits on the first screen, so its
    // picture is 316 by 256 and this is the pixel at 158, 128, well inside the ring.
    const base::Rect middle(h.payload.image->width() / 2.0, h.payload.image->height() / 2.0, 1, 1);
    double area = 0;
    for (const auto& r : h.payload.changed) {
      EXPECT_FALSE(r.intersects(middle));
      // Areas are simply added, so overlapping ones count twice, which makes the limit below
      // stricter, not looser.
      area += r.area();
    }
    EXPECT_LT(area, 0.9 * h.payload.image->width() * h.payload.image->height());
  }
  // Without this the test would pass if all posts had been skipped above.
  EXPECT_GT(checked, 10u);
}

// Keeps only the newest highlight picture of each screen, as the screen's layer does, so that
// the render loop gets its picture buffers back.
class LatestHost : public Host {
 public:
  void set_contents(std::size_t, platform::appkit::ImageRef) override {}
  void update_contents(std::size_t, platform::appkit::ImageRef, int, int) override {}
  void pin_above(std::size_t, std::uint64_t) override {}
  void update_highlight(std::size_t t, Payload p) override {
    if (t == 0 && p.image) {
      // The assignment lets go of the picture held before. RecordingHost keeps them all, so with
      // it no buffer would ever come free for reuse.
      latest = std::move(p.image);
      ++pictures;
    }
  }
  platform::appkit::ImageRef latest;
  // Grows with each new picture for the first screen, which lets a test notice whether the last
  // iteration painted one.
  int pictures = 0;
};

// Pictures painted into buffers used before are the pictures a fresh buffer would get, for
// a highlight anywhere: a window partly off screen is ordinary, and then only the part on the
// screen has a picture, whose clear inside is cut off by the screen's edge.
// A picture buffer of its own mapping starts clear, takes drawing like any other, and gives its
// memory back to the system when the picture made of it is let go, not before.
TEST(HighlightBuffers, MappedSurfaceIsClearAndItsMemoryGoesWithItsLastHolder) {
  base::gfx::Surface surface = make_mapped_surface(1200, 900);
  ASSERT_TRUE(surface);
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  ASSERT_NE(data, nullptr);
  // A grid of samples, 129 rows by 93 columns, stands for the whole surface.
  for (int y = 0; y < 900; y += 7) {
    for (int x = 0; x < 1200; x += 13)
      ASSERT_EQ(reinterpret_cast<const std::uint32_t*>(data + y * stride)[x], 0u);
  }
  cairo_t* cr = cairo_create(surface.get());
  cairo_set_source_rgba(cr, 1, 0, 0, 1);
  cairo_rectangle(cr, 10, 20, 30, 40);
  cairo_fill(cr);
  cairo_destroy(cr);
  // Whole pages of the mapping, as the system hands them out.
  const long page = ::sysconf(_SC_PAGESIZE);
  // mincore accepts only an address at the start of a page, so the pointer is rounded down: with
  // pages of 4096 bytes, an address ending in 0x1040 becomes one ending in 0x1000. It is worked
  // out before the surface is moved into the image below.
  void* first = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(data) & ~(page - 1));
  unsigned char resident = 0;
  // Only the return value matters: the call fails for an address that is not mapped. The resident
  // flag it fills in is not looked at, as a mapped page may well be out of memory.
  auto mapped = [&] { return ::mincore(first, 1, &resident) == 0; };

  platform::appkit::ImageRef image = platform::appkit::Image::adoptSurface(std::move(surface));
  ASSERT_TRUE(image);
  // The red rectangle covers x 10 to 40 and y 20 to 60, so 25, 40 lies inside and 50, 40 outside.
  EXPECT_EQ(image->pixel(25, 40), 0xFFFF0000u);
  EXPECT_EQ(image->pixel(50, 40), 0u);
  // A second holder, so that dropping the first shows the mapping outliving it.
  platform::appkit::ImageRef shown = image;
  image.reset();
  EXPECT_TRUE(mapped()) << "still held";
  shown.reset();
  EXPECT_FALSE(mapped()) << "given back with the last holder";

  // An empty size yields no surface, and neither does a height of 2^31, one more than a signed
  // 32-bit int can hold.
  EXPECT_FALSE(make_mapped_surface(0, 10));
  EXPECT_FALSE(make_mapped_surface(10, 0x80000000u));
}

TEST(HighlightBuffers, ReusedBuffersPaintWhatFreshOnesDo) {
  struct Case {
    const char* name;
    double x, y, w, h;
    double scale;
  };
  // The screen is 400 by 300 points. Each case except the first cuts the ring at one edge or more;
  // the one larger than the screen, from -100 to 600 and -100 to 500, leaves no side of it
  // visible.
  const Case cases[] = {
      {"inside", 50, 40, 260, 200, 1},
      {"past the left edge", -100, 100, 400, 150, 1},
      {"past the right edge", 250, 40, 260, 200, 1},
      {"past the top edge", 50, -100, 260, 250, 1},
      {"past the bottom edge", 50, 120, 260, 250, 1},
      {"larger than the screen", -100, -100, 700, 600, 1},
      {"past the left edge, scale 2", -150, 60, 400, 200, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::VirtualClock clock;
    testing::TestCells fresh;
    LatestHost host;
    const ScreenFrame screen{0, 0, 400, 300, c.scale, true};
    RenderLoop loop{{screen}, host, Services{fresh.cells, clock}};
    cur::send_command_default(fresh.cells, cur::FocusRect{true, c.x, c.y, c.w, c.h, 0xFFFF8C4A});
    // The same kept strokes as the loop's, so that only the buffers differ.
    cur::FocusTemplates templates;
    int compared = 0, seen = 0;
    for (int i = 0; i < 60; ++i) {
      std::optional<cur::OverlayMsg> first;
      if (!loop.active()) first = fresh.rx.try_recv();
      loop.iterate(fresh.rx, std::move(first));
      clock.advance(16ms);
      // Most of what follows is costly and only makes sense for a new picture; in iterations
      // between two breathing steps the host still holds the one already compared.
      if (host.pictures == seen) continue;
      seen = host.pictures;
      // Read right after the iteration, before another can change it, so the fade, clock and
      // appear values are those the new picture was painted with.
      cur::RenderState s = [&] {
        std::lock_guard lock(fresh.cells.RENDER.mutex);
        return *fresh.cells.RENDER.value->instances.find("default");
      }();
      // Repeats the loop's own placement, clipping to the screen included, so that the fresh
      // surface has the size of the picture to be compared. Each case overlaps the screen, so a
      // placement must exist.
      const auto placement = cur::place_focus_layer(
          s.focus_rect, base::Rect(screen.x, screen.y, screen.w, screen.h), screen.scale,
          s.focus_fade, s.focus_clock, s.focus_appear, s.focus_colour);
      ASSERT_TRUE(placement);
      base::gfx::Surface want = base::gfx::makeImageSurface(
          static_cast<int>(placement->pixel_width), static_cast<int>(placement->pixel_height));
      cur::paint_focus_rect(want.get(), placement->highlight, screen.scale, &templates);
      const auto got = platform::appkit::Image::fromSurface(want.get());
      ASSERT_EQ(host.latest->width(), got->width());
      ASSERT_EQ(host.latest->height(), got->height());
      // Exact equality: a single pixel left over from an earlier use of a buffer is a failure.
      ASSERT_EQ(host.latest->premultipliedRGBA(), got->premultipliedRGBA()) << "picture " << seen;
      ++compared;
    }
    // About 19 breathing steps fall into the 0.96 s. The lower limit makes sure that enough
    // pictures were compared for buffers to have gone round.
    EXPECT_GT(compared, 12);
  }
}

// The idle time is shortened: the default 20 s would only cost test time.
cur::Tuning quickFade() {
  cur::Tuning t = cur::kDefaultTuning;
  t[cur::kTuningIdleFadeMs] = 1000;
  return t;
}

TEST_F(LoopTest, IdleCursorFadesAndThenCostsNoFrames) {
  send(cur::SetTuning{quickFade()});
  send(cur::Click{500, 400});
  frame();
  // The last iteration is at 1.008 s, only just past the idle time of 1 s, so the fade is not
  // finished and the loop has to keep going.
  run_for(1.0);
  EXPECT_TRUE(loop.active()) << "a fade is still to come";
  run_for(0.5);
  // 0.004 is about one step of an 8-bit channel (0.004 * 255 = 1.02), so what is left of the
  // cursor cannot really be seen.
  EXPECT_LT(state().core.alpha, 0.004);
  EXPECT_FALSE(loop.active());
  const auto frames = loop.frames();
  frame();
  frame();
  EXPECT_EQ(loop.frames(), frames);
}

// Once it stops drawing, the loop tells the host so, once, and which screens were cleared of
// their cursors since it last told: their pictures' memory may be given back.
TEST_F(LoopTest, GoingIdleIsToldOnceWithTheScreensLeftClear) {
  send(cur::SetTuning{quickFade()});
  send(cur::Click{500, 400});
  frame();
  run_for(1.0);
  EXPECT_TRUE(host.idle.empty()) << "still fading";
  run_for(1.0);
  ASSERT_FALSE(loop.active());
  EXPECT_EQ(host.idle, (std::vector<std::vector<bool>>{{true, false}}))
      << "faded where it was drawn; the other screen was never drawn into";
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_EQ(host.idle.size(), 1u) << "idle frames tell nothing more";

  // A cursor that does not fade stays on its screen; a highlight's end stops the frames.
  cur::Tuning stays = cur::kDefaultTuning;
  stays[cur::kTuningIdleFadeMs] = 0;
  send(cur::SetTuning{stays});
  // 60 points right of the edge between the screens, near enough to the first that the cursor is
  // drawn on both.
  send(cur::JumpTo{1500, 300, std::nullopt});
  send(cur::FocusRect{true, 100, 100, 300, 200, 0xFFFF8C4A});
  frame();
  run_for(10.0);
  EXPECT_EQ(host.idle.size(), 1u) << "the highlight still breathes";
  // The last iteration moves from 10.0 s to about 10.5 s, past the highlight's fade; with the
  // cursor's own fade switched off, nothing else asks for frames.
  run_for(0.5);
  ASSERT_FALSE(loop.active());
  ASSERT_EQ(host.idle.size(), 2u);
  EXPECT_EQ(host.idle.back(), (std::vector<bool>{false, false}))
      << "a cursor within reach of both screens";

  // A message that starts no frames is drawn in one iteration, which ends idle as well.
  send(cur::JumpTo{300, 300, std::nullopt});
  frame();
  frame();
  ASSERT_EQ(host.idle.size(), 3u);
  EXPECT_EQ(host.idle.back(), (std::vector<bool>{false, true})) << "cleared on the screen it left";
  // The cursor stays on the first screen, so nothing is cleared there for good, and the second
  // screen's flag must not be repeated from the report before.
  send(cur::JumpTo{320, 300, std::nullopt});
  frame();
  ASSERT_EQ(host.idle.size(), 4u);
  EXPECT_EQ(host.idle.back(), (std::vector<bool>{false, false})) << "told once of each clearing";
}

TEST_F(LoopTest, FirstFrameAfterIdleHasNoTimeStep) {
  send(cur::SetTuning{quickFade()});
  send(cur::JumpTo{100, 100, std::nullopt});
  frame();
  run_for(1.5);  // faded, idle
  ASSERT_FALSE(loop.active());
  // The loop does not run during these five seconds. Were they taken as the time step of the next
  // frame, the glide would start far along its path instead of at 0.
  clock.advance(5s);
  send(cur::MoveTo{400, 400, cur::kRestingHeading});
  frame();
  const auto s = state().core;
  ASSERT_TRUE(s.gliding());
  EXPECT_EQ(s.progress, 0) << "dt = 0 in the waking iteration";
}

// The scene is installed after the loop has been built, since the base class's members come first.
// The tests therefore rely on windows being looked up during frames, not when the loop is
// constructed.
class TrackingTest : public LoopTest {
 protected:
  static platform::sim::WorldState scene() {
    platform::sim::WorldState s;
    s.addScreen({0, 0, 1440, 900}, 1);
    s.addApp(300, "Notes");
    s.addWindow(42, 300, {200, 150, 600, 400});
    return s;
  }
  platform::sim::World& world = desktop.install(scene());
};

TEST_F(TrackingTest, FollowsTheWindowHidesWhileOffScreenAndVanishesWhenItCloses) {
  // The small rectangle is only a placeholder: the pin that follows an existing highlight makes it
  // take the window's bounds in the same frame. The order of the two commands decides this, as the
  // next test shows from the other side.
  send(cur::FocusRect{true, 0, 0, 10, 10, 0xFFFEDD39});
  send(cur::PinAbove{42});
  frame();
  EXPECT_EQ(state().focus_rect, base::Rect(200, 150, 600, 400));
  ASSERT_FALSE(host.pins.empty());
  EXPECT_EQ(host.pins.front().second, 42u);

  world.moveWindow(42, {260, 180, 600, 400});
  frame();
  EXPECT_EQ(state().focus_rect, base::Rect(260, 180, 600, 400));

  // The window still exists but is not on screen, so the highlight remains shown in the state and
  // only its payload is hidden; this is what lets it return later without a new command.
  world.modify([](platform::sim::WorldState& s) { s.window(42)->onScreen = false; });
  frame();
  EXPECT_TRUE(state().focus_shown);
  EXPECT_TRUE(state().focus_off_screen);
  EXPECT_TRUE(host.highlights.back().payload.hidden)
      << "a minimised window's highlight is not drawn";

  world.modify([](platform::sim::WorldState& s) { s.window(42)->onScreen = true; });
  frame();
  EXPECT_FALSE(host.highlights.back().payload.hidden) << "comes back when restored";

  // With the window gone from the list there is nothing to return to, so one frame ends the
  // highlight, where running out of time takes a fade of about a third of a second.
  world.modify([](platform::sim::WorldState& s) { s.windows.clear(); });
  frame();
  EXPECT_FALSE(state().focus_shown) << "gone at once, without fading";
  EXPECT_EQ(state().focus_fade, 1);
  EXPECT_TRUE(host.highlights.back().payload.hidden);
}

TEST_F(TrackingTest, PinBeforeHighlightDoesNotFollowButStillOrders) {
  send(cur::PinAbove{42});
  send(cur::FocusRect{true, 10, 20, 30, 40, 0xFFFEDD39});
  frame();
  EXPECT_EQ(state().focus_rect, base::Rect(10, 20, 30, 40));
  EXPECT_FALSE(state().track_active);
  // Both screens are ordered above window 42 at once, then once every 60 iterations.
  EXPECT_EQ(host.pins.size(), 2u);
  // These are iterations 2 to 60 and must add nothing; the 61st, below, orders both screens once
  // more and brings the count from 2 to 4.
  for (int i = 0; i < 59; ++i) frame();
  EXPECT_EQ(host.pins.size(), 2u);
  frame();
  EXPECT_EQ(host.pins.size(), 4u);
}

TEST(ParseWindowDict, NeedsReadableBoundsAndATrueOnScreenFlag) {
  namespace cf = platform::cf;
  // Y is an integer among reals, so the first check also shows that both kinds of number are read
  // as coordinates.
  auto bounds = cf::Value::dictionary({{"X", cf::Value::real(1)},
                                       {"Y", cf::Value::integer(2)},
                                       {"Width", cf::Value::real(3)},
                                       {"Height", cf::Value::real(4)}});
  auto w = parse_window_dict(cf::Value::dictionary(
      {{"kCGWindowBounds", bounds}, {"kCGWindowIsOnscreen", cf::Value::boolean(true)}}));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->bounds, base::Rect(1, 2, 3, 4));
  EXPECT_TRUE(w->on_screen);
  w = parse_window_dict(cf::Value::dictionary(
      {{"kCGWindowBounds", bounds}, {"kCGWindowIsOnscreen", cf::Value::integer(1)}}));
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->on_screen) << "only a boolean true counts";
  // Bounds of the wrong type, bounds without a width and height, and a coordinate that is not a
  // number each make the whole result empty, instead of giving a window with a partly filled
  // rectangle.
  EXPECT_FALSE(
      parse_window_dict(cf::Value::dictionary({{"kCGWindowBounds", cf::Value::string("{}")}})));
  EXPECT_FALSE(parse_window_dict(cf::Value::dictionary(
      {{"kCGWindowBounds",
        cf::Value::dictionary({{"X", cf::Value::real(1)}, {"Y", cf::Value::real(1)}})}})));
  EXPECT_FALSE(parse_window_dict(cf::Value::dictionary(
      {{"kCGWindowBounds", cf::Value::dictionary({{"X", cf::Value::real(NAN)},
                                                  {"Y", cf::Value::real(1)},
                                                  {"Width", cf::Value::real(1)},
                                                  {"Height", cf::Value::real(1)}})}})));
}

}  // namespace
}  // namespace overlay
