// Attribute reads through the platform calls on a large tree: 15 reads on each element of a
// 15,000-element tree, reported per read.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/Desktop.h"
#include "platform/ax.h"
#include "platform/sim/World.h"

namespace {

using namespace platform;

// Counts the window: bigTree makes the window first and then 14,999 items. The loop in readTree
// runs to the same bound.
constexpr int kElements = 15000;
// The length 15 is repeated as a literal in both totals of readTree, so the three change together.
const char* const kAttributes[15] = {
    "AXRole",     "AXSubrole",         "AXTitle",      "AXDescription", "AXValue",
    "AXHelp",     "AXEnabled",         "AXFocused",    "AXPosition",    "AXSize",
    "AXChildren", "AXRoleDescription", "AXIdentifier", "AXSelected",    "AXParent"};

sim::WorldState bigTree() {
  sim::WorldState s;
  s.addScreen({0, 0, 1440, 900});
  auto& app = s.addApp(700, "Big", "com.example.big");
  sim::Node& win = app.add(0, "AXWindow", "win");
  win.title("Big").frame({0, 0, 1000, 800});
  std::vector<sim::NodeId> parents{win.id};
  for (int i = 1; i < kElements; ++i) {
    // Gives each parent up to eight children in creation order: items 1 to 8 hang under the window
    // (index 0), and item 9 gives 8 / 8 = 1, the first item. The index stays below i, the size of
    // the list at this point, so the parent already exists.
    sim::NodeId parent = parents[static_cast<std::size_t>(i - 1) / 8];
    // Roles ignore the tree's shape: item 1 is a static text and still has children.
    sim::Node& n = app.add(parent, i % 3 ? "AXStaticText" : "AXGroup");
    n.title("Item " + std::to_string(i))
        .value("value " + std::to_string(i))
        .frame({double(i % 100), double(i / 100), 50, 20});
    n.set("AXDescription", ax::Value::string("desc"));
    n.set("AXEnabled", ax::Value::boolean(true));
    parents.push_back(n.id);
  }
  s.addWindow(1, 700, {0, 0, 1000, 800}, win.id);
  return s;
}

// Builds the elements before timing starts, from ids 1 to kElements under pid 700, so it relies on
// the scene numbering its nodes from 1 without gaps.
void readTree(benchmark::State& state, std::shared_ptr<sim::World> world) {
  ScopedDesktop installed(world);
  std::vector<ax::Element> elements;
  for (sim::NodeId id = 1; id <= static_cast<sim::NodeId>(kElements); ++id)
    elements.push_back(ax::Element::node(700, id));
  for (auto _ : state) {
    ax::Value v;
    for (const auto& e : elements)
      for (const char* a : kAttributes) benchmark::DoNotOptimize(ax::copyAttributeValue(e, a, v));
  }
  state.SetItemsProcessed(state.iterations() * kElements * 15);
  // Rate and invert together give seconds per read: 45 ms for one pass of 225,000 reads is 2e-7,
  // shown as 200n.
  state.counters["ns_per_read"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kElements * 15,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ReadsInMemory(benchmark::State& state) {
  readTree(state, sim::World::inMemory(bigTree()));
}
BENCHMARK(BM_ReadsInMemory)->Unit(benchmark::kMillisecond);

void BM_ReadsSharedDirectory(benchmark::State& state) {
  // The process id keeps concurrent runs in separate directories.
  std::string dir = "/tmp/nerolet-bench-desktop-" + std::to_string(::getpid());
  std::string error;
  sim::World::initDirectory(dir, sim::sceneToJson(bigTree()), &error);
  readTree(state, sim::World::openDirectory(dir, "{}", &error));
  // Runs once readTree has returned and its own reference to the world is gone.
  std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_ReadsSharedDirectory)->Unit(benchmark::kMillisecond);

}  // namespace
