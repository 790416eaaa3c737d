// What a pet costs while it lives on the desktop: the real controller, its 60 Hz timer,
// composition and publishing, on the real clock for a few seconds, held walking or asleep.
// The share is process CPU time over wall time (1.0 = one core busy).
//
// "work" runs the same life on a virtual clock that jumps from one timer to the next: the
// figure is CPU time per simulated second, the pet's own work without the waits and
// wake-ups, steadier than the real-clock share on a busy machine for comparing changes.
//
// "memory" desktops keep the window list in memory, so the figure is the pet's own work;
// "shared" desktops are desktop directories like the programs use, where every window move
// is also written to the simulated window server's files.
#include <benchmark/benchmark.h>
#include <time.h>

#include <filesystem>
#include <optional>

#include "base/clock.h"
#include "mascot/MascotController.h"
#include "platform/Desktop.h"
#include "platform/sim/World.h"

namespace {

using namespace std::chrono_literals;
namespace ak = platform::appkit;

struct NullSink : mascot::LineSink {
  bool writeLine(std::string_view) override { return true; }
};

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::shared_ptr<platform::sim::World> makeWorld(bool shared, const std::string& dir) {
  platform::sim::WorldState s;
  s.addScreen({0, 0, 1440, 900}, 2).visibleFrame = {0, 25, 1440, 875};
  if (!shared) return platform::sim::World::inMemory(s);
  const std::string scene =
      R"({"screens": [{"frame": [0, 0, 1440, 900], "visibleFrame": [0, 25, 1440, 875], "backingScale": 2}]})";
  return platform::sim::World::openDirectory(dir, scene);
}

enum class Mode { walk, sleep };
enum class Time { real, simulated };

void runPet(benchmark::State& state, Mode mode, bool shared, Time time = Time::real) {
  std::optional<base::VirtualClock> virtualClock;
  std::optional<base::ScopedClock> clockScope;
  // Virtual time goes on from the real time, so that what earlier runs left on the run loop
  // comes due in it as it would have.
  if (time == Time::simulated)
    clockScope.emplace(virtualClock.emplace(base::clock().now(), base::clock().wallNowMs()));
  const std::string root = (std::filesystem::temp_directory_path() / "mascot-bench").string();
  std::filesystem::remove_all(root);
  auto world = makeWorld(shared, root + "/desk");
  if (!world) {
    state.SkipWithError("no desktop");
    return;
  }
  platform::ScopedDesktop desk(world);
  ak::Application::shared().finishLaunching();
  NullSink sink;
  mascot::MascotBridge bridge(sink);
  auto random = mascot::makeSystemRandom();
  mascot::MascotStrings strings;
  mascot::MascotController::Services services;
  services.paths = mascot::MascotPaths::configure(
      root + "/data", std::string(NEROLET_SOURCE_DIR) + "/share/mascot/skins", root);
  services.bridge = &bridge;
  services.clock = &base::clock();
  services.random = random.get();
  services.strings = &strings;
  auto pet = mascot::MascotController::create(services);
  pet->show();
  platform::RunLoop::main().runFor(1s);  // greeting, pop-in
  auto& s = pet->motion().state();
  for (auto _ : state) {
    if (mode == Mode::walk) {
      s.behavior = mascot::Behavior::walk;
    } else {
      s.behavior = mascot::Behavior::sleep;
      s.sleepZzzT = 0;
    }
    s.behaviorT = 1e9;
    s.nextDecisionT = 1e9;
    s.idleSince = 0;
    const double wall0 = base::clock().nowSeconds();
    const double cpu0 = cpuSeconds();
    const std::uint64_t frames0 = pet->panel().frameCount();
    platform::RunLoop::main().runFor(time == Time::real ? 3s : 20s);
    const double wall = base::clock().nowSeconds() - wall0;
    state.counters["cpu_share"] = (cpuSeconds() - cpu0) / wall;
    // Frames the pet's panel composed: 60 a second while walking; while asleep only those
    // in which the breathing or a rising "z" changed the picture.
    state.counters["frames_per_s"] =
        static_cast<double>(pet->panel().frameCount() - frames0) / wall;
    state.SetIterationTime(wall);
  }
  pet.reset();
  world.reset();
  std::filesystem::remove_all(root);
}

void BM_WalkingPet_MemoryDesktop(benchmark::State& state) {
  runPet(state, Mode::walk, false);
}
void BM_SleepingPet_MemoryDesktop(benchmark::State& state) {
  runPet(state, Mode::sleep, false);
}
void BM_WalkingPet_SharedDesktop(benchmark::State& state) {
  runPet(state, Mode::walk, true);
}
void BM_SleepingPet_SharedDesktop(benchmark::State& state) {
  runPet(state, Mode::sleep, true);
}

void BM_WalkingPet_Work(benchmark::State& state) {
  runPet(state, Mode::walk, false, Time::simulated);
}
void BM_SleepingPet_Work(benchmark::State& state) {
  runPet(state, Mode::sleep, false, Time::simulated);
}

BENCHMARK(BM_WalkingPet_MemoryDesktop)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SleepingPet_MemoryDesktop)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WalkingPet_SharedDesktop)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SleepingPet_SharedDesktop)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WalkingPet_Work)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SleepingPet_Work)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
