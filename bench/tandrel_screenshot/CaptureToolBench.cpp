// What one window screenshot costs: a `screencapture -x -o -l <window>` process against the
// demo desktop, as a snapshot with a screenshot runs it, alone and with a full-screen program
// window beside the captured one (the virtual cursor's overlay). Each figure is given as a
// ratio to starting and waiting for a process that does nothing (/bin/true), measured in the
// same run, because this machine's absolute times swing several-fold; the CPU time the tool's
// process used (user and system) is given beside it, as it swings less with the machine's load.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Desktop.h"
#include "platform/appkit/DesktopWindows.h"
#include "platform/appkit/SharedSurface.h"
#include "platform/sim/World.h"
#include "support/TimedRun.h"

namespace {

namespace desktop = platform::appkit::desktop;
using bench::median;
using bench::RunTimes;
using bench::timedRun;

// The demo desktop in a directory of its own, with the window to capture (the frontmost
// application's first window) and, when asked, a full-screen program window whose picture is
// a surface file, as the overlay's is.
struct Desktop {
  std::string dir;
  std::string shot;
  std::uint32_t window = 0;

  explicit Desktop(bool overlay) {
    char pattern[] = "/tmp/nerolet-capture-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    shot = dir + "/shot.png";
    std::string error;
    platform::sim::World::initDirectory(dir + "/desktop", platform::builtInDemoScene(), &error);
    auto world = platform::sim::World::openDirectory(dir + "/desktop", "{}", &error);
    if (!world) return;
    platform::installDesktop(world);
    const auto state = world->snapshot();
    for (const auto& w : state.windows)
      if (w.ownerPid == state.frontmost && w.axWindow != 0 && w.onScreen) {
        window = w.number;
        break;
      }
    if (overlay && !state.screens.empty()) {
      const base::Rect frame = state.screens.front().frame;
      const double scale = state.screens.front().backingScaleFactor;
      // This process stands for the overlay: its window lives while the benchmark runs.
      desktop::WindowRecord record{102, frame, 1, true, true};
      const auto number = desktop::registerWindow(record);
      desktop::orderWindow(number, desktop::Ordering::kAbove, 0);
      surface = desktop::SharedSurface::create(number, static_cast<int>(frame.width() * scale),
                                               static_cast<int>(frame.height() * scale));
      if (surface) {
        surface->beginFrame();
        surface->endFrame();
      }
    }
    ::setenv("NEROLET_SIM_DESKTOP", (dir + "/desktop").c_str(), 1);
  }
  ~Desktop() {
    surface.reset();
    platform::installDesktop(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::shared_ptr<desktop::SharedSurface> surface;
};

void captureWindow(benchmark::State& state, bool overlay) {
  Desktop desk(overlay);
  if (desk.window == 0) {
    state.SkipWithError("the demo desktop has no window to capture");
    return;
  }
  // $NEROLET_SCREENCAPTURE names another build of the tool, or several separated by ':' to
  // compare them: each iteration runs each once, in turn, so they share the machine's moods.
  std::vector<std::string> tools;
  const char* named = std::getenv("NEROLET_SCREENCAPTURE");
  for (std::string_view rest = named ? named : ""; !rest.empty();) {
    const std::size_t colon = std::min(rest.find(':'), rest.size());
    if (colon > 0) tools.emplace_back(rest.substr(0, colon));
    rest.remove_prefix(std::min(colon + 1, rest.size()));
  }
  if (tools.empty()) tools.emplace_back(NEROLET_BIN_DIR "/screencapture");
  const double reference = bench::processFloorSeconds();
  std::vector<std::vector<double>> runs(tools.size());
  std::vector<std::vector<double>> cpu(tools.size());
  for (auto _ : state) {
    for (std::size_t t = 0; t < tools.size(); ++t) {
      const RunTimes times =
          timedRun({tools[t], "-x", "-o", "-l", std::to_string(desk.window), desk.shot});
      if (times.wallSeconds < 0) {
        state.SkipWithError("screencapture failed");
        return;
      }
      runs[t].push_back(times.wallSeconds);
      cpu[t].push_back(times.cpuSeconds);
    }
  }
  state.counters["reference_ms"] = reference * 1e3;
  for (std::size_t t = 0; t < tools.size(); ++t) {
    // The first build's figures keep their plain names; the others' are numbered.
    const std::string suffix = t == 0 ? "" : "_" + std::to_string(t + 1);
    state.counters["median_ms" + suffix] = median(runs[t]) * 1e3;
    state.counters["cpu_ms" + suffix] = median(cpu[t]) * 1e3;
    state.counters["x_reference" + suffix] = reference > 0 ? median(runs[t]) / reference : 0;
  }
}

void BM_CaptureOneWindow(benchmark::State& state) {
  captureWindow(state, false);
}
void BM_CaptureOneWindowBesideTheOverlay(benchmark::State& state) {
  captureWindow(state, true);
}
BENCHMARK(BM_CaptureOneWindow)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_CaptureOneWindowBesideTheOverlay)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
