// One frame of the overlay on a 1440 x 900 screen at backing scale 2: the screen-sized cursor
// image (made transparent, painted) and the highlight image of a large window. The frame budget
// is 16 ms; the goal is well below 4 ms.
#include <benchmark/benchmark.h>

#include <cstring>

#include "overlay/cursor/paint.h"
#include "overlay/cursor/render_state.h"

namespace overlay::cursor {
namespace {

// Pixels per point. The screen-sized image is therefore 2880 x 1800 pixels, about 20.7 MB at four
// bytes each.
constexpr double kScale = 2;
const base::Rect kScreen(0, 0, 1440, 900);
const base::Rect kWindow(200, 100, 1000, 700);

// Emphasis and a pulse are both switched on, with the click point 10 points away from the cursor
// on each axis, so the two don't share a centre.
RenderStateCore busyCursor() {
  RenderStateCore core{CursorConfig{}};
  core.x = 700;
  core.y = 460;
  core.emphasis = true;
  core.pulse_active = true;
  core.pulse_t = 0.3;
  core.click_point = base::Point{690, 450};
  return core;
}

// Allocates a new surface per call, so allocation and clearing are part of the figure; cairo hands
// out image surfaces already zeroed, that is, transparent.
void paintCursorFrame(const RenderStateCore& core) {
  cairo_surface_t* screen =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(kScreen.size.width * kScale),
                                 static_cast<int>(kScreen.size.height * kScale));
  paint_cursor(screen, core, std::nullopt, kScreen.origin.x, kScreen.origin.y, kScale);
  // Cairo requires a flush before the pixels are accessed directly; passing the pointer to
  // DoNotOptimize then keeps the result in use.
  cairo_surface_flush(screen);
  benchmark::DoNotOptimize(cairo_image_surface_get_data(screen));
  cairo_surface_destroy(screen);
}

void paintHighlightFrame(double clock) {
  // The layer takes its size from the placement, not from the screen. The result is dereferenced
  // directly, so the fixed rectangles must be ones that yield a placement.
  const auto placement = place_focus_layer(kWindow, kScreen, kScale, 0, clock, 0.4, 0xFFFF8C4A);
  cairo_surface_t* layer =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(placement->pixel_width),
                                 static_cast<int>(placement->pixel_height));
  paint_focus_rect(layer, placement->highlight, kScale);
  cairo_surface_flush(layer);
  benchmark::DoNotOptimize(cairo_image_surface_get_data(layer));
  cairo_surface_destroy(layer);
}

void BM_CursorFrame(benchmark::State& state) {
  const RenderStateCore core = busyCursor();
  for (auto _ : state) paintCursorFrame(core);
}
BENCHMARK(BM_CursorFrame)->Unit(benchmark::kMillisecond);

void BM_HighlightFrame(benchmark::State& state) {
  double clock = 0;
  for (auto _ : state) {
    paintHighlightFrame(clock);
    // Moves the highlight's clock on, so successive iterations paint different moments: 0, 0.05,
    // 0.1 and so on.
    clock += 0.05;
  }
}
BENCHMARK(BM_HighlightFrame)->Unit(benchmark::kMillisecond);

// The render loop's way: one buffer used again (cleared), strokes kept between frames.
void BM_HighlightFrameKept(benchmark::State& state) {
  // Only the size of this placement is used. The sixth argument is 0 here and in the loop, but 0.4
  // in paintHighlightFrame, so the two highlight figures differ by more than the reuse.
  const auto first = place_focus_layer(kWindow, kScreen, kScale, 0, 0, 0, 0xFFFF8C4A);
  cairo_surface_t* layer =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(first->pixel_width),
                                 static_cast<int>(first->pixel_height));
  FocusTemplates templates;
  double clock = 0;
  for (auto _ : state) {
    const auto placement = place_focus_layer(kWindow, kScreen, kScale, 0, clock, 0, 0xFFFF8C4A);
    cairo_surface_flush(layer);
    // Clears whole rows by stride. The buffer was sized from the first placement, so later ones
    // must not be taller, or this would write past its end.
    std::memset(
        cairo_image_surface_get_data(layer), 0,
        static_cast<std::size_t>(cairo_image_surface_get_stride(layer)) * placement->pixel_height);
    // Tells cairo that the pixels changed behind its back; it has to come after the memset and
    // before the next drawing.
    cairo_surface_mark_dirty(layer);
    paint_focus_rect(layer, placement->highlight, kScale, &templates, FocusTarget::kClear);
    cairo_surface_flush(layer);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(layer));
    clock += 0.05;
  }
  cairo_surface_destroy(layer);
}
BENCHMARK(BM_HighlightFrameKept)->Unit(benchmark::kMillisecond);

// Paints both images in one iteration, each into its own new surface, for comparison with the
// whole frame's budget.
void BM_CursorAndHighlightFrame(benchmark::State& state) {
  const RenderStateCore core = busyCursor();
  double clock = 0;
  for (auto _ : state) {
    paintHighlightFrame(clock);
    paintCursorFrame(core);
    clock += 0.05;
  }
}
BENCHMARK(BM_CursorAndHighlightFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace overlay::cursor
