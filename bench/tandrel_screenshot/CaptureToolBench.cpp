// What one window screenshot costs: a `screencapture -x -o -l <window>` process against the
// demo desktop, as a snapshot with a screenshot runs it, alone and with a full-screen program
// window beside the captured one (the virtual cursor's overlay). Each figure is given as a
// ratio to starting and waiting for a process that does nothing (/bin/true), measured in the
// same run, because this machine's absolute times swing several-fold; the CPU time the tool's
// process used (user and system) is given beside it, as it swings less with the machine's load.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

extern char** environ;

namespace {

namespace desktop = platform::appkit::desktop;

struct RunTimes {
  double wallSeconds = -1;  // negative when the program failed
  double cpuSeconds = 0;
};

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// Runs argv to its end.
RunTimes timedRun(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return {};
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {};
  RunTimes times;
  times.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  times.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return times;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The floor: a process that does nothing, started and waited for the same way.
double referenceSeconds() {
  static const double seconds = [] {
    std::vector<double> runs;
    for (int i = 0; i < 40; ++i) runs.push_back(timedRun({"/bin/true"}).wallSeconds);
    return median(runs);
  }();
  return seconds;
}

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
  const double reference = referenceSeconds();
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
