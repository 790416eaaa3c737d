// One frame of the heads-up display while it thinks: the outline pulses and the pill's dots run,
// 60 frames a second on a screen-sized panel at backing scale 2. Measured in this process on
// the virtual clock, warm, so that the figure is the display's own work per frame without the
// wake-up (hud_process_bench gives the real process beside its floor).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "base/clock.h"
#include "hud/HUDView.h"
#include "platform/Desktop.h"
#include "platform/appkit/Window.h"
#include "platform/sim/World.h"

namespace {

namespace ak = platform::appkit;
using namespace std::chrono_literals;

void BM_HudThinkingFrame(benchmark::State& bench) {
  base::VirtualClock clock;
  base::ScopedClock scoped(clock);
  platform::sim::WorldState s;
  s.addScreen({0, 0, 1440, 900}, 2);
  platform::ScopedDesktop desktop(platform::sim::World::inMemory(s));
  auto window = ak::Window::make({0, 0, 1440, 900}, ak::style_mask::kBorderless);
  window->setOpaque(false);
  window->setBackgroundColor(ak::Color::clear());
  auto view = std::make_shared<hud::HUDView>(base::Rect{0, 0, 1440, 900});
  window->setContentView(view);
  window->orderFront();
  view->fieldRect = base::Rect{400, 564, 320, 36};
  view->fieldLabel = "Search";
  view->thinking = true;
  // The outline settles on the field before the frames are counted.
  for (int i = 0; i < 120; ++i) {
    clock.advance(16667us);
    view->invalidateChanges();
    window->display();
  }
  std::chrono::steady_clock::duration spent{};
  for (auto _ : bench) {
    const auto start = std::chrono::steady_clock::now();
    clock.advance(16667us);
    view->invalidateChanges();
    window->display();
    benchmark::ClobberMemory();
    spent += std::chrono::steady_clock::now() - start;
  }
  // At 60 frames a second, the share of one core the display's own work takes.
  if (bench.iterations() > 0)
    bench.counters["core_share_at_60Hz"] =
        60 * std::chrono::duration<double>(spent).count() / static_cast<double>(bench.iterations());
  window->close();
}
BENCHMARK(BM_HudThinkingFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
