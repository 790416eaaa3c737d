// What showing a full-screen program window's picture costs (2880x1800 pixels, the demo
// screen at backing scale 2, mostly transparent like the cursor overlay): making a surface
// and putting a whole picture on it, and the screenshot that reads it back. Windows draw
// their frames into their surface in place (appkit_display measures that). The PNG rows
// measure the earlier way (encode and write a PNG per frame) for comparison.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <unistd.h>

#include <filesystem>

#include "base/util.h"
#include "platform/Desktop.h"
#include "platform/appkit/DesktopWindows.h"

namespace {

namespace fs = std::filesystem;
namespace appkit = platform::appkit;
namespace desktop = platform::appkit::desktop;

appkit::ImageRef overlayFrame(int frame) {
  base::gfx::Surface s = base::gfx::makeImageSurface(2880, 1800);
  {
    const base::gfx::Context context(cairo_create(s.get()));
    cairo_t* cr = context.get();
    cairo_set_source_rgba(cr, 0.2, 0.5, 1, 0.8);
    cairo_set_line_width(cr, 8);
    cairo_rectangle(cr, 700 + frame % 50, 400, 1400, 1000);
    cairo_stroke(cr);
    cairo_arc(cr, 1200 + frame % 300, 900, 30, 0, 6.283);
    cairo_fill(cr);
  }
  return appkit::Image::adoptSurface(std::move(s));
}

struct SharedDesk {
  fs::path dir =
      fs::temp_directory_path() / ("nerolet-publish-bench-" + std::to_string(::getpid()));
  std::shared_ptr<platform::sim::World> world;
  std::unique_ptr<platform::ScopedDesktop> scoped;
  desktop::WindowNumber number = 0;
  SharedDesk() {
    fs::remove_all(dir);
    world = platform::sim::World::openDirectory((dir / "d").string(),
                                                R"({"screens":[{"frame":[0,0,1440,900]}]})");
    scoped = std::make_unique<platform::ScopedDesktop>(world);
    desktop::WindowRecord r;
    r.bounds = {0, 0, 1440, 900};
    number = desktop::registerWindow(r);
    desktop::orderWindow(number, desktop::Ordering::kAbove, 0);
  }
  ~SharedDesk() {
    scoped.reset();
    world.reset();
    fs::remove_all(dir);
  }
};

// A new surface file with a whole picture on it.
void BM_PublishWholePicture(benchmark::State& state) {
  SharedDesk desk;
  auto frames = std::vector{overlayFrame(0), overlayFrame(1)};
  int i = 0;
  for (auto _ : state)
    desktop::publishSurface(desk.number, frames[static_cast<std::size_t>(i++ & 1)]);
}
BENCHMARK(BM_PublishWholePicture)->Unit(benchmark::kMillisecond);

// The earlier way, per frame and on the caller's thread: PNG encode and a synced atomic write.
void BM_PublishWritePng(benchmark::State& state) {
  SharedDesk desk;
  auto frame = overlayFrame(0);
  const std::string path = (desk.dir / "d" / "frame.png").string();
  for (auto _ : state) {
    auto png = frame->pngData();
    base::writeFileAtomically(path, *png, base::FileMode::kPrivate);
  }
}
BENCHMARK(BM_PublishWritePng)->Unit(benchmark::kMillisecond);

// A screenshot's read of the picture: a copy out of the mapped file.
void BM_ReadShared(benchmark::State& state) {
  SharedDesk desk;
  desktop::publishSurface(desk.number, overlayFrame(0));
  const auto window = *desk.world->snapshot().window(desk.number);
  for (auto _ : state) benchmark::DoNotOptimize(desktop::publishedSurface(*desk.world, window));
}
BENCHMARK(BM_ReadShared)->Unit(benchmark::kMillisecond);

void BM_ReadPng(benchmark::State& state) {
  auto png = overlayFrame(0)->pngData();
  for (auto _ : state) benchmark::DoNotOptimize(appkit::Image::fromPNGData(*png));
}
BENCHMARK(BM_ReadPng)->Unit(benchmark::kMillisecond);

}  // namespace
