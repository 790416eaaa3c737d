// Throughput of the daemon's request loop and latency of a state read.
//  - provider.info requests per second through the whole loop: line framing, parsing, dispatch,
//    compact encoding and the two writes, from an in-memory line source to a null output.
//  - state.get without screenshot on an application of about 2,000 elements of the in-memory
//    desktop, through the live snapshot side: walk, render, commit, content hash and encoding.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/clock.h"
#include "platform/Desktop.h"
#include "platform/sim/World.h"
#include "tandrel/daemon/ProviderDaemon.h"

namespace {

namespace ax = platform::ax;
namespace sim = platform::sim;

class NullOutput final : public tandrel::OutputStream {
 public:
  void write(std::string_view bytes) override { bytes_ += bytes.size(); }
  std::size_t bytes_ = 0;
};

class RepeatedLines final : public tandrel::LineSource {
 public:
  RepeatedLines(std::string line, std::int64_t count) : line_(std::move(line)), left_(count) {}
  std::optional<std::string> readLine() override {
    if (left_-- <= 0) return std::nullopt;
    return line_;
  }

 private:
  std::string line_;
  std::int64_t left_;
};

// The program's services without a cursor and without the environment.
struct QuietServices {
  tandrel::NoVirtualInputOverlay overlay;
  tandrel::Services services{tandrel::Settings{}, base::clock(), overlay};
};

void BM_ProviderInfoRequestsPerSecond(benchmark::State& state) {
  QuietServices quiet;
  std::unique_ptr<tandrel::ProviderOperations> operations =
      tandrel::makeLiveProviderOperations(quiet.services);
  tandrel::ProviderDaemon daemon(*operations, base::clock());
  const std::int64_t batch = 1000;
  NullOutput out;
  for (auto _ : state) {
    RepeatedLines input(R"({"jsonrpc":"2.0","id":17,"method":"provider.info","params":{}})", batch);
    daemon.run(input, out);
  }
  state.SetItemsProcessed(state.iterations() * batch);
  benchmark::DoNotOptimize(out.bytes_);
}
BENCHMARK(BM_ProviderInfoRequestsPerSecond)->Unit(benchmark::kMillisecond);

constexpr ax::Pid kPid = 4100;

// 250 rows of 8 elements (a row group, a text, a button, a check box, a text field, an image,
// and a pair of texts): 2,001 elements under one window the window server lists (the
// renderer flattens the groups and keeps fewer indices).
sim::WorldState twoThousandElementApp() {
  sim::WorldState state;
  state.addScreen({0, 0, 1440, 900});
  sim::Application& app = state.addApp(kPid, "Ledger", "com.example.ledger");
  const ax::NodeId window = app.add(0, "AXWindow").title("Ledger").frame({40, 40, 1200, 800}).id;
  for (int r = 0; r < 250; ++r) {
    const std::string n = std::to_string(r);
    const double y = 40 + 3.0 * r;
    const ax::NodeId row = app.add(window, "AXGroup").frame({40, y, 1200, 3}).id;
    app.add(row, "AXStaticText").value("Entry " + n).frame({40, y, 100, 3});
    app.add(row, "AXButton").title("Open " + n).action("AXPress").frame({140, y, 80, 3});
    app.add(row, "AXCheckBox").set("AXValue", ax::Value::integer(r % 2)).action("AXPress");
    app.add(row, "AXTextField").value("amount " + n).makeSettable("AXValue");
    app.add(row, "AXImage").action("AXOpen");
    const ax::NodeId pair = app.add(row, "AXGroup").id;
    app.add(pair, "AXStaticText").value("Total");
  }
  sim::Window listed;
  listed.number = 300;
  listed.ownerPid = kPid;
  listed.ownerName = "Ledger";
  listed.name = "Ledger";
  listed.bounds = {40, 40, 1200, 800};
  listed.axWindow = window;
  state.windows.push_back(listed);
  state.frontmost = kPid;
  return state;
}

void BM_StateGetWithoutScreenshot2000Elements(benchmark::State& state) {
  platform::ScopedDesktop desktop(sim::World::inMemory(twoThousandElementApp()));
  QuietServices quiet;
  std::unique_ptr<tandrel::ProviderOperations> operations =
      tandrel::makeLiveProviderOperations(quiet.services);
  tandrel::ProviderDaemon daemon(*operations, base::clock());
  NullOutput out;
  daemon.handle(
      R"({"id":1,"method":"sessions.attach","params":{"app":"Ledger","include_screenshot":false,"show_overlay":false}})",
      out);
  const std::string request =
      R"({"id":2,"method":"state.get","params":{"app":"Ledger","include_screenshot":false,"show_overlay":false}})";
  for (auto _ : state) daemon.handle(request, out);
  auto session = daemon.sessionByAlias("ledger");
  state.counters["indexed_elements"] =
      session ? static_cast<double>(session->elementCache.size()) : 0;
  state.counters["response_bytes_per_call"] =
      static_cast<double>(out.bytes_) / static_cast<double>(state.iterations() + 1);
}
BENCHMARK(BM_StateGetWithoutScreenshot2000Elements)->Unit(benchmark::kMillisecond);

}  // namespace
