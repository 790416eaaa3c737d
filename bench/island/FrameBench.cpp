// One animation frame of the island: while the island moves (a spring, the indicator's steps)
// it is drawn and composed every 16 ms, so a frame must stay far below that. Idle, it draws no
// frames at all (tested, not measured).
#include <benchmark/benchmark.h>

#include <memory>

#include "base/clock.h"
#include "island/ExpandedContent.h"
#include "island/IslandView.h"
#include "platform/Desktop.h"
#include "platform/RunLoop.h"
#include "platform/appkit/Window.h"
#include "platform/sim/World.h"

namespace {

namespace ak = platform::appkit;

// Runs work on the main run loop; the benchmark never lets time pass, so nothing fires.
class LoopScheduler final : public island::Scheduler {
 public:
  WorkId after(double, std::function<void()>) override { return ++next_; }
  WorkId every(double, std::function<void()>) override { return ++next_; }
  void cancel(WorkId) override {}

 private:
  WorkId next_ = 0;
};

struct Island {
  Island() {
    platform::sim::WorldState s;
    s.addScreen({0, 0, 1512, 982}, 2);
    desktop = std::make_unique<platform::ScopedDesktop>(platform::sim::World::inMemory(s));
    state.notchWidth = 204;
    state.notchHeight = 32;
    window = ak::Window::make({366, 530, 780, 452}, ak::style_mask::kBorderless);
    window->setOpaque(false);
    window->setBackgroundColor(ak::Color::clear());
    view = std::make_shared<island::IslandView>(state, scheduler, island::IslandViewConfig{});
    view->setFrame({0, 0, 780, 452});
    window->setContentView(view);
    window->orderFront();
    state.setObserver([this](island::Field f, const std::optional<island::Spring>& s) {
      view->stateChanged(f, s);
    });
  }
  ~Island() {
    state.setObserver(nullptr);
    window->close();
  }

  std::unique_ptr<platform::ScopedDesktop> desktop;
  LoopScheduler scheduler;
  island::IslandState state{island::IslandState::Services{&scheduler, {}, {}}};
  std::shared_ptr<ak::Window> window;
  std::shared_ptr<island::IslandView> view;
};

void frames(benchmark::State& bench, Island& island) {
  for (auto _ : bench) {
    island.view->setNeedsDisplay();
    island.window->display();
    benchmark::ClobberMemory();
  }
}

// The compact bar while thinking: indicator, glow, status text and tool badge.
void BM_CompactThinkingFrame(benchmark::State& bench) {
  Island island;
  island::StateUpdate u;
  u.state = "thinking";
  u.toolName = "browser.click";
  island.state.updateFromJSON(u);
  frames(bench, island);
}
BENCHMARK(BM_CompactThinkingFrame)->Unit(benchmark::kMillisecond);

// The expanded island with an approval block and the toolbar's symbols.
void BM_ExpandedBlockFrame(benchmark::State& bench) {
  Island island;
  island::StateUpdate u;
  u.state = "blocked";
  island::BlockData b;
  b.id = "b1";
  b.message = "Send the reply to Ada? It goes to three people and has one attachment.";
  b.toolCalls = {{"1", "mail.send", "Send mail"}};
  u.blockData = b;
  island.state.updateFromJSON(u);
  frames(bench, island);
}
BENCHMARK(BM_ExpandedBlockFrame)->Unit(benchmark::kMillisecond);

}  // namespace
