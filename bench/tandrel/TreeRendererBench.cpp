// Rendering cost of a tree as large as the node budget, through the accessibility calls of the
// in-memory desktop. Reported per visited element.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/clock.h"
#include "platform/Desktop.h"
#include "platform/sim/World.h"
#include "tandrel/snapshot/AccessibilityTreeRenderer.h"

namespace {

namespace ax = platform::ax;
namespace sim = platform::sim;

constexpr ax::Pid kPid = 77;

// 120 sections of 18 rows; each row is a group holding a text, a button, a check box, a text
// field, an image with an action and a summarised pair of texts: 15,240 elements to visit, so
// the walk ends at the 15,000-element budget.
sim::WorldState syntheticScene(ax::NodeId& window) {
  sim::WorldState state;
  sim::Application& app = state.addApp(kPid, "Synthetic", "com.example.synthetic");
  window = app.add(0, "AXWindow").title("Synthetic").frame({0, 0, 1200, 900}).id;
  for (int s = 0; s < 120; ++s) {
    const ax::NodeId section = app.add(window, "AXGroup").frame({0, 0, 1200, 900}).id;
    for (int r = 0; r < 18; ++r) {
      const std::string n = std::to_string(s * 18 + r);
      const ax::NodeId row = app.add(section, "AXGroup").frame({0, 20.0 * r, 1200, 20}).id;
      app.add(row, "AXStaticText").value("Label " + n).frame({0, 20.0 * r, 100, 20});
      app.add(row, "AXButton")
          .title("Action " + n)
          .action("AXPress")
          .frame({100, 20.0 * r, 80, 20});
      app.add(row, "AXCheckBox").set("AXValue", ax::Value::integer(r % 2)).action("AXPress");
      app.add(row, "AXTextField")
          .value("value " + n)
          .makeSettable("AXValue")
          .set("AXPlaceholderValue", ax::Value::string("Type here"));
      app.add(row, "AXImage").action("AXOpen");
      const ax::NodeId pair = app.add(row, "AXGroup").id;
      app.add(pair, "AXStaticText").value("Total");
      app.add(pair, "AXStaticText").value(n);
    }
  }
  return state;
}

void BM_RenderNodeBudgetTree(benchmark::State& state) {
  ax::NodeId window = 0;
  platform::ScopedDesktop desktop(sim::World::inMemory(syntheticScene(window)));
  const ax::Element windowElement = ax::Element::node(kPid, window);
  std::int64_t visited = 0;
  for (auto _ : state) {
    tandrel::AccessibilityTreeRenderer renderer(base::clock());
    tandrel::RenderedTreeSnapshot snapshot = renderer.renderForest({windowElement}, {}, {});
    visited = snapshot.stats.nodeCount;
    benchmark::DoNotOptimize(snapshot);
  }
  state.counters["elements"] = static_cast<double>(visited);
  // Seconds per visited element (shown with a unit, e.g. "3.1us").
  state.counters["per_element"] =
      benchmark::Counter(static_cast<double>(visited) * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RenderNodeBudgetTree)->Unit(benchmark::kMillisecond);

}  // namespace
