// Snapshot assembly without a screenshot: the demo desktop's Notes editor, and a synthetic
// application with about 15,000 elements (the walk's node budget).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/clock.h"
#include "base/util.h"
#include "platform/Desktop.h"
#include "platform/sim/World.h"
#include "support/SyntheticApp.h"
#include "tandrel/snapshot/AccessibilitySnapshot.h"
#include "tandrel/support/Services.h"

namespace {

using platform::sim::Application;
using platform::sim::NodeId;
using platform::sim::WorldState;

// No overlay, no window-server lookups beyond the in-memory desktop's, no screenshot tool.
void runSnapshots(benchmark::State& state, const std::string& app) {
  tandrel::NoVirtualInputOverlay overlay;
  tandrel::Services services(tandrel::Settings{}, base::clock(), overlay);
  tandrel::SnapshotRequest request(app);
  request.showOverlay = false;
  request.includeScreenshot = false;
  for (auto _ : state) {
    tandrel::DetailedSnapshot result = tandrel::snapshotDetailed(services, request);
    benchmark::DoNotOptimize(result);
    state.counters["nodes"] = static_cast<double>(result.snapshot.stats.nodeCount);
  }
}

void BM_SnapshotDemoNotes(benchmark::State& state) {
  const auto scene = base::readFile(std::string(NEROLET_SOURCE_DIR) + "/share/desktops/demo.json");
  if (!scene) {
    state.SkipWithError("demo scene not found");
    return;
  }
  std::shared_ptr<platform::sim::World> world = platform::sim::World::fromScene(*scene);
  if (!world) {
    state.SkipWithError("demo scene does not parse");
    return;
  }
  platform::ScopedDesktop desktop(world);
  runSnapshots(state, "Notes");
}
BENCHMARK(BM_SnapshotDemoNotes)->Unit(benchmark::kMillisecond);

// 120 groups of 4 sections of 30 elements under one window: 15,001 elements, every list
// inside the 120-child limit, so the 15,000-node budget is what ends the walk.
void BM_SnapshotSyntheticLarge(benchmark::State& state) {
  WorldState world;
  const NodeId window = bench::addSyntheticApp(world, 120).window;
  world.addWindow(900, 500, {0, 0, 1200, 800}, window);
  platform::ScopedDesktop desktop(platform::sim::World::inMemory(std::move(world)));
  runSnapshots(state, "Synthetic");
}
BENCHMARK(BM_SnapshotSyntheticLarge)->Unit(benchmark::kMillisecond);

}  // namespace
