// What one Window::display() costs for a full-screen window of the demo screen (1440x900
// points at backing scale 2, i.e. 2880x1800 pixels) that is clear but for a little content,
// like the cursor overlay: a small layer that moves every frame, a frame where nothing
// changed, a full-screen picture patched where a cursor moved (what the overlay does), and
// a full-screen picture swapped whole every frame (the most a frame can cost). Also what
// turning a sleeping pet's picture costs, the way a window keeps it, along each path.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/Desktop.h"
#include "platform/appkit/Bilinear.h"
#include "platform/appkit/DesktopWindows.h"
#include "platform/appkit/Layer.h"
#include "platform/appkit/Window.h"
#include "platform/sim/World.h"

namespace {

namespace appkit = platform::appkit;
namespace ca = platform::ca;

appkit::ImageRef picture(int width, int height, int shift) {
  base::gfx::Surface s = base::gfx::makeImageSurface(width, height);
  {
    const base::gfx::Context context(cairo_create(s.get()));
    cairo_t* cr = context.get();
    cairo_set_source_rgba(cr, 0.2, 0.5, 1, 0.8);
    cairo_arc(cr, width / 3.0 + shift, height / 2.0, std::min(width, height) / 4.0, 0, 6.283);
    cairo_fill(cr);
  }
  return appkit::Image::adoptSurface(std::move(s));
}

// In memory, or on a shared desktop where the window's picture is a mapped file (the real
// overlay).
struct OverlayDesk {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("nerolet-display-bench-" + std::to_string(::getpid()));
  platform::ScopedDesktop desk;
  explicit OverlayDesk(bool shared = false)
      : desk([&] {
          if (shared) {
            std::filesystem::remove_all(dir);
            return platform::sim::World::openDirectory(
                (dir / "d").string(), R"({"screens":[{"frame":[0,0,1440,900],"backingScale":2}]})");
          }
          platform::sim::WorldState s;
          s.addScreen({0, 0, 1440, 900}, 2);
          return platform::sim::World::inMemory(s);
        }()) {}
  ~OverlayDesk() { std::filesystem::remove_all(dir); }
  std::shared_ptr<appkit::Window> window = [] {
    auto w = appkit::Window::make({0, 0, 1440, 900}, appkit::style_mask::kBorderless);
    w->setOpaque(false);
    w->setBackgroundColor(appkit::Color::clear());
    w->orderFrontRegardless();
    return w;
  }();
  std::shared_ptr<ca::Layer> root = window->contentView()->layerRef();
};

void BM_DisplaySmallMovingLayer(benchmark::State& state) {
  OverlayDesk d(state.range(0) != 0);
  auto dot = ca::Layer::make();
  dot->setContentsScale(2);
  dot->setContents(picture(64, 64, 0));
  dot->setBounds({0, 0, 32, 32});
  d.root->addSublayer(dot);
  int i = 0;
  for (auto _ : state) {
    {
      ca::ScopedTransaction t(ca::ScopedTransaction::Actions::kDisabled);
      dot->setPosition({100.0 + (i % 1200), 100.0 + (i % 700)});
    }
    ++i;
    d.window->display();
  }
}
BENCHMARK(BM_DisplaySmallMovingLayer)
    ->ArgName("shared")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_DisplayUnchanged(benchmark::State& state) {
  OverlayDesk d;
  auto dot = ca::Layer::make();
  dot->setContents(picture(64, 64, 0));
  dot->setFrame({100, 100, 32, 32});
  d.root->addSublayer(dot);
  d.window->display();
  for (auto _ : state) d.window->display();
}
BENCHMARK(BM_DisplayUnchanged)->Unit(benchmark::kMillisecond);

// The overlay's cursors live in one full-screen picture; each frame patches the part where a
// cursor was and is (a 120-pixel square here).
void BM_DisplayPatchedFullScreenPicture(benchmark::State& state) {
  OverlayDesk d(state.range(0) != 0);
  d.root->setContentsScale(2);
  d.root->setContentsGravity(ca::ContentsGravity::kTopLeft);
  d.root->setContents(picture(2880, 1800, 0));
  d.window->display();
  const appkit::ImageRef patches[] = {picture(120, 120, 0), picture(120, 120, 20)};
  int i = 0;
  for (auto _ : state) {
    {
      ca::ScopedTransaction t(ca::ScopedTransaction::Actions::kDisabled);
      d.root->updateContents(*patches[i & 1], 400 + (i * 7) % 2000, 300 + (i * 3) % 1200);
      ++i;
    }
    d.window->display();
  }
}
BENCHMARK(BM_DisplayPatchedFullScreenPicture)
    ->ArgName("shared")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// The overlay's breathing window highlight: a picture of a 700 x 450 point window (with its
// 8-point margin) replaced 20 times a second, changed only along its ring.
void BM_DisplayHighlightRing(benchmark::State& state) {
  OverlayDesk d(true);
  auto ring = ca::Layer::make();
  ring->setContentsScale(2);
  ring->setContentsGravity(ca::ContentsGravity::kTopLeft);
  ring->setAnchorPoint({0, 0});
  ring->setBounds({0, 0, 716, 466});
  ring->setPosition({292, 242});
  {
    ca::ScopedTransaction t(ca::ScopedTransaction::Actions::kDisabled);
    d.root->addSublayer(ring);
  }
  const appkit::ImageRef pictures[] = {picture(1432, 932, 0), picture(1432, 932, 20)};
  const base::Rect changed[] = {
      {0, 0, 1432, 94}, {0, 838, 1432, 94}, {0, 94, 94, 744}, {1338, 94, 94, 744}};
  int i = 0;
  for (auto _ : state) {
    {
      ca::ScopedTransaction t(ca::ScopedTransaction::Actions::kDisabled);
      if (state.range(0) != 0) {
        ring->setContents(pictures[i++ & 1], changed);
      } else {
        ring->setContents(pictures[i++ & 1]);
      }
    }
    d.window->display();
  }
  double area = 0;
  for (const auto& r : d.window->lastFrameDamage()) area += r.area();
  state.counters["redrawn_pixels"] = area;
}
BENCHMARK(BM_DisplayHighlightRing)
    ->ArgName("ring_only")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// A full-screen picture swapped whole every frame: everything is redrawn.
void BM_DisplayFullScreenPicture(benchmark::State& state) {
  OverlayDesk d(state.range(0) != 0);
  d.root->setContentsScale(2);
  d.root->setContentsGravity(ca::ContentsGravity::kTopLeft);
  const appkit::ImageRef frames[] = {picture(2880, 1800, 0), picture(2880, 1800, 40)};
  int i = 0;
  for (auto _ : state) {
    {
      ca::ScopedTransaction t(ca::ScopedTransaction::Actions::kDisabled);
      d.root->setContents(frames[i++ & 1]);
    }
    d.window->display();
  }
}
BENCHMARK(BM_DisplayFullScreenPicture)
    ->ArgName("shared")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// A sleeping pet redraws its whole picture through its breathing turn several times a second:
// a 320-pixel square picture (a 2x sprite) with an opaque rounded body, translucent edges and
// clear margins, drawn into the box its ink covers on the device, as Window keeps it.
void BM_DrawSleepingPet(benchmark::State& state) {
  constexpr int kSize = 320;
  constexpr double kInk[] = {40, 48, 280, 272};  // x0, y0, x1, y1 of the body and its shade
  base::gfx::Surface picture = base::gfx::makeImageSurface(kSize, kSize);
  {
    const base::gfx::Context context(cairo_create(picture.get()));
    cairo_t* cr = context.get();
    cairo_set_source_rgba(cr, 0.1, 0.1, 0.2, 0.35);  // the shade under the body
    cairo_save(cr);
    cairo_translate(cr, kSize / 2.0, 240);
    cairo_scale(cr, 110, 24);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    cairo_fill(cr);
    cairo_new_sub_path(cr);  // the body: a rounded box, its edges antialiased
    constexpr double r = 60, x0 = 60, y0 = 56, x1 = 260, y1 = 236;
    cairo_arc(cr, x1 - r, y0 + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x1 - r, y1 - r, r, 0, M_PI / 2);
    cairo_arc(cr, x0 + r, y1 - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0.95, 0.6, 0.3, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.5);
    cairo_set_line_width(cr, 6);
    cairo_stroke(cr);
  }
  const bool mirrored = state.range(1) != 0;
  cairo_matrix_t m;
  cairo_matrix_init_translate(&m, kSize / 2.0, kSize / 2.0);
  cairo_matrix_rotate(&m, 0.12);
  cairo_matrix_scale(&m, mirrored ? -1.02 : 1.02, 0.98);
  cairo_matrix_translate(&m, -kSize / 2.0, -kSize / 2.0);
  double xs[] = {kInk[0], kInk[2], kInk[0], kInk[2]}, ys[] = {kInk[1], kInk[1], kInk[3], kInk[3]};
  for (int i = 0; i < 4; ++i) cairo_matrix_transform_point(&m, &xs[i], &ys[i]);
  const double x0 = std::floor(*std::min_element(xs, xs + 4)) - 1;
  const double y0 = std::floor(*std::min_element(ys, ys + 4)) - 1;
  const int width = static_cast<int>(std::ceil(*std::max_element(xs, xs + 4)) + 1 - x0);
  const int height = static_cast<int>(std::ceil(*std::max_element(ys, ys + 4)) + 1 - y0);
  m.x0 -= x0;
  m.y0 -= y0;
  const auto path = state.range(0) != 0 ? appkit::detail::BilinearPath::kWide
                                        : appkit::detail::BilinearPath::kNarrow;
  if (path == appkit::detail::BilinearPath::kWide && !appkit::detail::hasWideBilinear()) {
    state.SkipWithError("this processor has no wide path");
    return;
  }
  base::gfx::Surface target = base::gfx::makeImageSurface(width, height);
  // Drawing over what the last round drew costs what drawing into a clear target does.
  for (auto _ : state) {
    if (!appkit::detail::drawBilinear(picture.get(), m, target.get(), path)) {
      state.SkipWithError("not drawn");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * width * height);
  state.counters["target_pixels"] = width * height;
}
BENCHMARK(BM_DrawSleepingPet)->ArgNames({"wide", "mirrored"})->ArgsProduct({{0, 1}, {0, 1}});

}  // namespace
