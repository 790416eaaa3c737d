// What a host waits for: `state.get` without a screenshot, sent over a pipe to a running
// `tandrel daemon` process and answered on its standard output. The daemon runs on a desktop
// directory of its own, so every read and write of the shared desktop's files is in the figure.
// The reference, measured in the same run and interleaved with the round trips so that both see
// the same machine: the snapshot of the same window taken in this process on an in-memory copy
// of the same desktop. Reported: medians and 90th percentiles of both, and their ratio.
//  - the demo desktop's Notes window: what a round trip costs besides the snapshot (framing,
//    session, encoding, the allocator, the desktop directory);
//  - an application of about 15,000 elements (the walk's node budget): what each element costs
//    besides the snapshot's own work.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/util.h"
#include "platform/Desktop.h"
#include "platform/sim/World.h"
#include "support/SyntheticApp.h"
#include "support/TimedRun.h"
#include "tandrel/snapshot/AccessibilitySnapshot.h"
#include "tandrel/support/Services.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<std::string> environmentWith(const fs::path& desktop) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.starts_with("NEROLET_SIM_DESKTOP=") ||
        v.starts_with("DESKTOP_AUTOMATION_SHOW_VIRTUAL_INPUT="))
      continue;
    env.push_back(v);
  }
  env.push_back("NEROLET_SIM_DESKTOP=" + desktop.string());
  env.push_back("DESKTOP_AUTOMATION_SHOW_VIRTUAL_INPUT=0");
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A program of the build with `args`, its standard input and output on pipes (-1 when not).
struct Child {
  pid_t pid = 0;
  int in = -1;
  int out = -1;
  std::string buffered;

  Child(const std::string& program, std::vector<std::string> args, const fs::path& desktop,
        bool piped) {
    std::vector<std::string> env = environmentWith(desktop);
    args.insert(args.begin(), program);
    auto argv = pointers(args);
    auto envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int toChild[2] = {-1, -1}, fromChild[2] = {-1, -1};
    if (piped) {
      if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
      posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
      posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    } else {
      // Only the benchmark's own report belongs on standard output.
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    const std::string exe = std::string(NEROLET_BIN_DIR) + "/" + program;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    if (piped) {
      ::close(toChild[0]);
      ::close(fromChild[1]);
      in = toChild[1];
      out = fromChild[0];
    }
    if (pid == 0) throw std::runtime_error("cannot start " + exe);
  }
  ~Child() {
    if (in >= 0) ::close(in);  // the daemon ends at the end of its input
    if (out >= 0) ::close(out);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = 0;
    return status;
  }

  std::string roundTrip(const std::string& line) {
    const std::string framed = line + "\n";
    if (::write(in, framed.data(), framed.size()) != static_cast<ssize_t>(framed.size()))
      throw std::runtime_error("write");
    for (;;) {
      if (auto nl = buffered.find('\n'); nl != std::string::npos) {
        std::string reply = buffered.substr(0, nl);
        buffered.erase(0, nl + 1);
        return reply;
      }
      char buf[65536];
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("the daemon did not answer");
      buffered.append(buf, static_cast<std::size_t>(n));
    }
  }
};

double percentile(std::vector<double> values, double at) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(values.size() * at))];
}

// The snapshot that `state.get` takes, taken in this process on an in-memory desktop made from
// the same scene: the snapshot's own cost, without a process, a pipe or a desktop directory.
class InProcessSnapshot {
 public:
  InProcessSnapshot(const std::string& scene, const std::string& app)
      : world_(platform::sim::World::fromScene(scene, &error_)), request_(app) {
    request_.showOverlay = false;
    request_.includeScreenshot = false;
    if (world_) scoped_ = std::make_unique<platform::ScopedDesktop>(world_);
  }
  bool ok() const { return world_ != nullptr; }
  const std::string& error() const { return error_; }
  // Milliseconds of one snapshot; the node count of the walk in `nodes`.
  double take(std::int64_t& nodes) {
    const auto start = Clock::now();
    tandrel::DetailedSnapshot result = tandrel::snapshotDetailed(services_, request_);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    nodes = result.snapshot.stats.nodeCount;
    benchmark::DoNotOptimize(result);
    return ms;
  }

 private:
  std::string error_;
  std::shared_ptr<platform::sim::World> world_;
  std::unique_ptr<platform::ScopedDesktop> scoped_;
  tandrel::NoVirtualInputOverlay overlay_;
  tandrel::Services services_{tandrel::Settings{}, base::clock(), overlay_};
  tandrel::SnapshotRequest request_;
};

// Round trips of `state.get` for `app` on a desktop made from `scene`, each after one
// in-process snapshot of the same window.
void stateGetAgainstInProcess(benchmark::State& state, const std::string& scene,
                              const std::string& app, bool withScreenshot = false) {
  char pattern[] = "/tmp/tandrel-pipe-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  const fs::path desktop = dir / "desktop";
  std::vector<double> pipeMs, inProcessMs;
  std::int64_t nodes = 0;
  [&] {
    {
      const fs::path scenePath = dir / "scene.json";
      if (!base::writeFileAtomically(scenePath.string(), scene)) {
        state.SkipWithError("cannot write the scene");
        return;
      }
      Child init("simdesk", {"init", scenePath.string()}, desktop, false);
      if (init.wait() != 0) {
        state.SkipWithError("simdesk init failed");
        return;
      }
    }
    Child daemon("tandrel", {"daemon"}, desktop, true);
    const std::string params = R"({"app":")" + app + R"(","include_screenshot":)" +
                               (withScreenshot ? "true" : "false") + R"(,"show_overlay":false})";
    const std::string attached = daemon.roundTrip(
        R"({"jsonrpc":"2.0","id":1,"method":"sessions.attach","params":)" + params + "}");
    if (attached.find("\"error\"") != std::string::npos) {
      state.SkipWithError(("attach failed: " + attached.substr(0, 200)).c_str());
      return;
    }
    InProcessSnapshot reference(scene, app);
    if (!reference.ok()) {
      state.SkipWithError(("the scene does not parse: " + reference.error()).c_str());
      return;
    }
    const std::string request =
        R"({"jsonrpc":"2.0","id":2,"method":"state.get","params":)" + params + "}";
    std::size_t bytes = 0;
    for (auto _ : state) {
      inProcessMs.push_back(reference.take(nodes));
      const auto start = Clock::now();
      const std::string reply = daemon.roundTrip(request);
      pipeMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      bytes += reply.size();
      if (reply.find("\"error\"") != std::string::npos) {
        state.SkipWithError(("state.get failed: " + reply.substr(0, 200)).c_str());
        break;
      }
    }
    state.counters["reply_bytes"] =
        pipeMs.empty() ? 0 : static_cast<double>(bytes) / static_cast<double>(pipeMs.size());
  }();
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (pipeMs.empty()) return;
  const double pipeMedian = percentile(pipeMs, 0.5);
  const double inProcessMedian = percentile(inProcessMs, 0.5);
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["median_ms"] = pipeMedian;
  state.counters["p90_ms"] = percentile(pipeMs, 0.9);
  state.counters["in_process_median_ms"] = inProcessMedian;
  state.counters["in_process_p90_ms"] = percentile(inProcessMs, 0.9);
  state.counters["ratio_to_in_process"] = inProcessMedian > 0 ? pipeMedian / inProcessMedian : 0;
  if (nodes > 0) {
    state.counters["us_per_node"] = pipeMedian * 1000 / static_cast<double>(nodes);
    state.counters["in_process_us_per_node"] = inProcessMedian * 1000 / static_cast<double>(nodes);
  }
}

void BM_StateGetOfDemoNotesOverAPipe(benchmark::State& state) {
  const auto scene = base::readFile(std::string(NEROLET_SOURCE_DIR) + "/share/desktops/demo.json");
  if (!scene) {
    state.SkipWithError("demo scene not found");
    return;
  }
  stateGetAgainstInProcess(state, *scene, "Notes");
}
BENCHMARK(BM_StateGetOfDemoNotesOverAPipe)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// The same with the window's screenshot, as an action's answer carries it: the capture tool's
// process is most of the figure, so its floor is given beside it (starting and waiting for a
// process that does nothing, in the same run).
void BM_StateGetWithScreenshotOfDemoNotesOverAPipe(benchmark::State& state) {
  const auto scene = base::readFile(std::string(NEROLET_SOURCE_DIR) + "/share/desktops/demo.json");
  if (!scene) {
    state.SkipWithError("demo scene not found");
    return;
  }
  stateGetAgainstInProcess(state, *scene, "Notes", true);
  const double floor = bench::processFloorSeconds() * 1e3;
  state.counters["process_floor_ms"] = floor;
  if (floor > 0 && state.counters.count("median_ms") > 0)
    state.counters["x_process_floor"] = state.counters["median_ms"] / floor;
}
BENCHMARK(BM_StateGetWithScreenshotOfDemoNotesOverAPipe)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// The synthetic application of `groups` groups, its window listed and in front.
platform::sim::WorldState syntheticWorld(int groups) {
  platform::sim::WorldState world;
  world.addScreen({0, 0, 1440, 900});
  const auto [app, window] = bench::addSyntheticApp(world, groups);
  app.mainWindow = window;
  world.addWindow(900, 500, {0, 0, 1200, 800}, window).ownerName = "Synthetic";
  world.frontmost = 500;
  return world;
}

std::string fifteenThousandElementScene() {
  return platform::sim::World::inMemory(syntheticWorld(120))->toSceneJson();
}

void BM_StateGetOf15000ElementsOverAPipe(benchmark::State& state) {
  stateGetAgainstInProcess(state, fifteenThousandElementScene(), "Synthetic");
}
BENCHMARK(BM_StateGetOf15000ElementsOverAPipe)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// What each element costs, measured as a slope so that what every request costs once drops
// out: the same window at 2,001 and at 15,001 elements, (time at 15,001 - time at 2,001) /
// 13,000 elements, for
//  - the snapshot in this process as the snapshot benchmark takes it: an in-memory desktop,
//    one snapshot after another with nothing in between, so that it runs warm;
//  - `state.get` without a screenshot over a pipe to a `tandrel daemon` on a desktop directory.
// Each iteration takes a block of snapshots and then a block of round trips for both sizes, the
// first of every block left out as a warm-up: both sides run warm and see the same machine.
// Reported: the medians, both slopes in microseconds per element, and their ratio; and, since
// a shared machine's speed drifts over seconds, the median of the ratios that each iteration's
// own blocks give.
class SyntheticDaemon {
 public:
  SyntheticDaemon(int groups, const fs::path& dir) {
    const platform::sim::WorldState world = syntheticWorld(groups);
    const std::string scene = platform::sim::World::inMemory(world)->toSceneJson();
    const fs::path scenePath = dir / ("scene-" + std::to_string(groups) + ".json");
    const fs::path desktop = dir / ("desktop-" + std::to_string(groups));
    if (!base::writeFileAtomically(scenePath.string(), scene))
      throw std::runtime_error("cannot write the scene");
    {
      Child init("simdesk", {"init", scenePath.string()}, desktop, false);
      if (init.wait() != 0) throw std::runtime_error("simdesk init failed");
    }
    daemon_ = std::make_unique<Child>("tandrel", std::vector<std::string>{"daemon"}, desktop, true);
    const std::string params =
        R"({"app":"Synthetic","include_screenshot":false,"show_overlay":false})";
    const std::string attached = daemon_->roundTrip(
        R"({"jsonrpc":"2.0","id":1,"method":"sessions.attach","params":)" + params + "}");
    if (attached.find("\"error\"") != std::string::npos)
      throw std::runtime_error("attach failed: " + attached.substr(0, 200));
    request_ = R"({"jsonrpc":"2.0","id":2,"method":"state.get","params":)" + params + "}";
    world_ = world;
  }
  // A fresh in-memory desktop of the same window, for the in-process snapshots.
  const platform::sim::WorldState& world() const { return world_; }
  double roundTripMs() {
    const auto start = Clock::now();
    const std::string reply = daemon_->roundTrip(request_);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (reply.find("\"error\"") != std::string::npos)
      throw std::runtime_error("state.get failed: " + reply.substr(0, 200));
    return ms;
  }

 private:
  std::unique_ptr<Child> daemon_;
  std::string request_;
  platform::sim::WorldState world_;
};

// Milliseconds of one snapshot of `app` as the snapshot benchmark takes it.
double inProcessSnapshotMs(tandrel::Services& services, const std::string& app,
                           std::int64_t& nodes) {
  tandrel::SnapshotRequest request(app);
  request.showOverlay = false;
  request.includeScreenshot = false;
  const auto start = Clock::now();
  {
    // Let go of within the time, as in the snapshot benchmark's loop.
    tandrel::DetailedSnapshot result = tandrel::snapshotDetailed(services, request);
    nodes = result.snapshot.stats.nodeCount;
    benchmark::DoNotOptimize(result);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_PerElementSlopeOverAPipe(benchmark::State& state) {
  constexpr int kBlock = 4;  // the first of each block warms up and is not counted
  char pattern[] = "/tmp/tandrel-slope-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  struct Size {
    int groups;
    std::unique_ptr<SyntheticDaemon> daemon;
    std::vector<double> inProcessMs, pipeMs;
    std::int64_t nodes = 0;
  };
  Size sizes[2] = {{16, nullptr, {}, {}, 0}, {120, nullptr, {}, {}, 0}};
  std::vector<double> pairedRatios;
  try {
    for (Size& size : sizes) size.daemon = std::make_unique<SyntheticDaemon>(size.groups, dir);
    tandrel::NoVirtualInputOverlay overlay;
    tandrel::Services services(tandrel::Settings{}, base::clock(), overlay);
    for (auto _ : state) {
      double blockInProcess[2] = {0, 0}, blockPipe[2] = {0, 0};
      for (int s = 0; s < 2; ++s) {
        Size& size = sizes[s];
        std::vector<double> inProcessMs, pipeMs;
        {
          platform::ScopedDesktop desktop(platform::sim::World::inMemory(size.daemon->world()));
          for (int i = 0; i < kBlock; ++i) {
            const double ms = inProcessSnapshotMs(services, "Synthetic", size.nodes);
            if (i > 0) inProcessMs.push_back(ms);
          }
        }
        for (int i = 0; i < kBlock; ++i) {
          const double ms = size.daemon->roundTripMs();
          if (i > 0) pipeMs.push_back(ms);
        }
        blockInProcess[s] = percentile(inProcessMs, 0.5);
        blockPipe[s] = percentile(pipeMs, 0.5);
        size.inProcessMs.insert(size.inProcessMs.end(), inProcessMs.begin(), inProcessMs.end());
        size.pipeMs.insert(size.pipeMs.end(), pipeMs.begin(), pipeMs.end());
      }
      const double inProcessRise = blockInProcess[1] - blockInProcess[0];
      if (inProcessRise > 0) pairedRatios.push_back((blockPipe[1] - blockPipe[0]) / inProcessRise);
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
  for (Size& size : sizes) size.daemon.reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (sizes[1].pipeMs.empty() || sizes[1].nodes <= sizes[0].nodes) return;
  const double elements = static_cast<double>(sizes[1].nodes - sizes[0].nodes);
  const double inProcessSlope =
      (percentile(sizes[1].inProcessMs, 0.5) - percentile(sizes[0].inProcessMs, 0.5)) * 1000 /
      elements;
  const double pipeSlope =
      (percentile(sizes[1].pipeMs, 0.5) - percentile(sizes[0].pipeMs, 0.5)) * 1000 / elements;
  state.counters["small_nodes"] = static_cast<double>(sizes[0].nodes);
  state.counters["large_nodes"] = static_cast<double>(sizes[1].nodes);
  state.counters["small_in_process_ms"] = percentile(sizes[0].inProcessMs, 0.5);
  state.counters["large_in_process_ms"] = percentile(sizes[1].inProcessMs, 0.5);
  state.counters["small_pipe_ms"] = percentile(sizes[0].pipeMs, 0.5);
  state.counters["large_pipe_ms"] = percentile(sizes[1].pipeMs, 0.5);
  state.counters["in_process_us_per_element"] = inProcessSlope;
  state.counters["pipe_us_per_element"] = pipeSlope;
  state.counters["slope_ratio"] = inProcessSlope > 0 ? pipeSlope / inProcessSlope : 0;
  state.counters["slope_ratio_paired"] = percentile(pairedRatios, 0.5);
}
BENCHMARK(BM_PerElementSlopeOverAPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(15.0);

}  // namespace
