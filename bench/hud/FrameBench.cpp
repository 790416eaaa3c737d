// One frame of the heads-up display while it thinks: the outline pulses and the pill's dots run,
// 60 frames a second on a screen-sized panel at backing scale 2. Measured in this process on
// the virtual clock, warm, so that the figure is the display's own work per frame without the
// wake-up (hud_process_bench gives the real process beside its floor); and the same frame cold,
// as the real process runs it after each sleep.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <thread>

#include "base/clock.h"
#include "hud/HUDView.h"
#include "platform/Desktop.h"
#include "platform/appkit/Window.h"
#include "platform/sim/World.h"

namespace {

namespace ak = platform::appkit;
using namespace std::chrono_literals;

// A screen-sized thinking HUD whose outline has settled on its field.
struct ThinkingHud {
  base::VirtualClock clock;
  base::ScopedClock scoped{clock};
  platform::ScopedDesktop desktop{platform::sim::World::inMemory([] {
    platform::sim::WorldState s;
    s.addScreen({0, 0, 1440, 900}, 2);
    return s;
  }())};
  std::shared_ptr<ak::Window> window =
      ak::Window::make({0, 0, 1440, 900}, ak::style_mask::kBorderless);
  std::shared_ptr<hud::HUDView> view = std::make_shared<hud::HUDView>(base::Rect{0, 0, 1440, 900});

  ThinkingHud() {
    window->setOpaque(false);
    window->setBackgroundColor(ak::Color::clear());
    window->setContentView(view);
    window->orderFront();
    view->fieldRect = base::Rect{400, 564, 320, 36};
    view->fieldLabel = "Search";
    view->thinking = true;
    for (int i = 0; i < 120; ++i) frame();
  }
  ~ThinkingHud() { window->close(); }

  void frame() {
    clock.advance(16667us);
    view->invalidateChanges();
    window->display();
  }
};

void BM_HudThinkingFrame(benchmark::State& bench) {
  ThinkingHud hud;
  std::chrono::steady_clock::duration spent{};
  for (auto _ : bench) {
    const auto start = std::chrono::steady_clock::now();
    hud.frame();
    benchmark::ClobberMemory();
    spent += std::chrono::steady_clock::now() - start;
  }
  // At 60 frames a second, the share of one core the display's own work takes.
  if (bench.iterations() > 0)
    bench.counters["core_share_at_60Hz"] =
        60 * std::chrono::duration<double>(spent).count() / static_cast<double>(bench.iterations());
}
BENCHMARK(BM_HudThinkingFrame)->Unit(benchmark::kMicrosecond);

double threadCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The same frame as the real process runs it: after sleeping out the rest of a 60 Hz period,
// when what it touches has left the caches. The thread's own CPU time per frame.
void BM_HudThinkingFrameAfterSleep(benchmark::State& bench) {
  ThinkingHud hud;
  double spent = 0;
  for (auto _ : bench) {
    std::this_thread::sleep_for(15ms);
    const double start = threadCpuSeconds();
    hud.frame();
    benchmark::ClobberMemory();
    spent += threadCpuSeconds() - start;
  }
  if (bench.iterations() > 0)
    bench.counters["cpu_us_per_frame"] = 1e6 * spent / static_cast<double>(bench.iterations());
}
BENCHMARK(BM_HudThinkingFrameAfterSleep)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
