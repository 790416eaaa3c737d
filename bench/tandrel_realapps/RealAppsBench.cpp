// Snapshots of an Electron-shaped application of about 2,000 elements: nine untitled layout
// groups above a web area whose page is built only once the snapshot wakes the application.
// On a real machine every accessibility request is a round trip to the application (0.1 to
// 1 ms, more for Electron), so what counts is how many requests a snapshot sends per element
// it visits, and how long the walk takes when each request costs 1 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/clock.h"
#include "platform/Desktop.h"
#include "platform/sim/World.h"
#include "tandrel/snapshot/AccessibilitySnapshot.h"
#include "tandrel/support/Services.h"

namespace {

using platform::sim::Application;
using platform::sim::Effect;
using platform::sim::NodeId;
using platform::sim::WorldState;

constexpr platform::sim::Pid kPid = 900;
constexpr int kMessages = 225;
constexpr int kMessagesPerDay = 45;

WorldState electronShapedApp(double secondsPerRequest, std::size_t& elementCount) {
  WorldState world;
  world.addScreen({0, 0, 1440, 900});
  Application& app = world.addApp(kPid, "Sprawl", "com.example.sprawl");
  app.responseDelaySeconds = secondsPerRequest;
  const base::Rect frame{0, 25, 1280, 800};
  const NodeId window = app.add(0, "AXWindow").title("Sprawl").frame(frame).id;
  app.focusedWindow = window;
  app.mainWindow = window;
  for (const char* subrole : {"AXCloseButton", "AXMinimizeButton", "AXFullScreenButton"}) {
    app.add(window, "AXButton")
        .set("AXSubrole", platform::ax::Value::string(subrole))
        .action("AXPress");
  }
  NodeId layer = window;
  for (int i = 0; i < 9; ++i) layer = app.add(layer, "AXGroup").frame(frame).id;
  const NodeId web = app.add(layer, "AXWebArea").title("Sprawl").frame(frame).id;
  const NodeId page = app.add(web, "AXGroup").frame(frame).id;
  app.node(page)->hidden = true;
  app.wakeAttribute = "AXManualAccessibility";
  app.onWake = {Effect::of(Effect::Kind::kShow, page)};

  const NodeId sidebar = app.add(page, "AXGroup").frame({0, 25, 240, 800}).id;
  for (int i = 0; i < 40; ++i) {
    app.add(sidebar, "AXLink")
        .title("channel-" + std::to_string(i))
        .frame({16, 40.0 + 20 * i, 200, 18})
        .action("AXPress");
  }
  // The history is grouped by day, each list within the walk's 120 children per element.
  const NodeId feed = app.add(page, "AXGroup").frame({240, 25, 1040, 700}).id;
  NodeId day = 0;
  for (int i = 0; i < kMessages; ++i) {
    if (i % kMessagesPerDay == 0) {
      day = app.add(feed, "AXGroup").frame({240, 25, 1040, 700}).id;
      app.add(day, "AXHeading").title("Day " + std::to_string(i / kMessagesPerDay + 1));
    }
    const double y = 30.0 + 60 * i;
    const NodeId message = app.add(day, "AXGroup").frame({250, y, 1000, 56}).id;
    app.add(message, "AXImage")
        .set("AXDescription", platform::ax::Value::string("Author " + std::to_string(i % 7)))
        .frame({252, y + 4, 32, 32});
    const NodeId header = app.add(message, "AXGroup").frame({290, y + 2, 400, 18}).id;
    app.add(header, "AXStaticText")
        .value("Author " + std::to_string(i % 7))
        .frame({290, y + 2, 120, 18});
    app.add(header, "AXStaticText")
        .value("10:" + std::to_string(10 + i % 50))
        .frame({420, y + 2, 60, 18});
    app.add(message, "AXStaticText")
        .value("Message number " + std::to_string(i) + " of the long channel history")
        .frame({290, y + 22, 900, 18});
    const NodeId actions = app.add(message, "AXGroup").frame({1100, y + 2, 140, 20}).id;
    app.add(actions, "AXButton")
        .set("AXDescription", platform::ax::Value::string("React"))
        .frame({1100, y + 2, 60, 20})
        .action("AXPress");
    app.add(actions, "AXButton")
        .set("AXDescription", platform::ax::Value::string("Reply"))
        .frame({1170, y + 2, 60, 20})
        .action("AXPress");
  }
  app.add(page, "AXStaticText").value("Message #general").frame({250, 740, 900, 60});
  app.add(page, "AXTextArea").value("").frame({250, 740, 900, 60}).makeSettable("AXValue");
  app.add(page, "AXButton").title("Send").frame({1180, 755, 80, 30}).action("AXPress");
  world.addWindow(900, kPid, frame, window);
  elementCount = app.nodes.size() - 1;
  world.frontmost = kPid;
  return world;
}

tandrel::SnapshotRequest quietRequest() {
  tandrel::SnapshotRequest request("Sprawl");
  request.showOverlay = false;
  request.includeScreenshot = false;
  return request;
}

// Requests per visited element (kept or flattened), for a fresh world each time so that the
// wake-up and the first walk are measured as a new user meets them.
void BM_RequestsPerVisitedElement(benchmark::State& state) {
  tandrel::NoVirtualInputOverlay overlay;
  tandrel::Services services(tandrel::Settings{}, base::clock(), overlay);
  for (auto _ : state) {
    state.PauseTiming();
    std::size_t elements = 0;
    auto world = platform::sim::World::inMemory(electronShapedApp(0, elements));
    platform::ScopedDesktop desktop(world);
    const std::uint64_t before = world->accessibilityRequestCount();
    state.ResumeTiming();
    tandrel::DetailedSnapshot result = tandrel::snapshotDetailed(services, quietRequest());
    state.PauseTiming();
    const double requests = static_cast<double>(world->accessibilityRequestCount() - before);
    const double nodes = static_cast<double>(result.snapshot.stats.nodeCount);
    state.counters["elements"] = static_cast<double>(elements);
    state.counters["nodes"] = nodes;
    state.counters["requests"] = requests;
    state.counters["requests_per_element"] = nodes > 0 ? requests / nodes : 0;
    state.counters["lines"] = static_cast<double>(result.handles.size());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RequestsPerVisitedElement)->Unit(benchmark::kMillisecond);

// The same snapshot when every request takes 1 ms of the application's time, on a virtual
// clock: `simulated_seconds` is how long the snapshot would take on such a machine (the walk
// itself stops at 15 s), `timed_out` whether the walk ran out of that time.
void BM_SnapshotAtOneMillisecondPerRequest(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    base::VirtualClock clock;
    base::ScopedClock scopedClock(clock);
    tandrel::NoVirtualInputOverlay overlay;
    tandrel::Services services(tandrel::Settings{}, clock, overlay);
    std::size_t elements = 0;
    auto world = platform::sim::World::inMemory(electronShapedApp(0.001, elements));
    platform::ScopedDesktop desktop(world);
    const base::MonoTime start = clock.now();
    state.ResumeTiming();
    tandrel::DetailedSnapshot result = tandrel::snapshotDetailed(services, quietRequest());
    state.PauseTiming();
    state.counters["simulated_seconds"] =
        std::chrono::duration<double>(clock.now() - start).count();
    state.counters["timed_out"] = result.snapshot.stats.timedOut ? 1 : 0;
    state.counters["elements"] = static_cast<double>(elements);
    state.counters["nodes"] = static_cast<double>(result.snapshot.stats.nodeCount);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SnapshotAtOneMillisecondPerRequest)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
