// What the real nerolet-mascot costs as a process on the demo desktop (one 1440 x 900 point
// screen at backing scale 2): CPU seconds per wall-clock second over its natural life, its
// resident memory, and the frames its windows composed in each span (read from the frame
// counters of the windows' pictures in the desktop). Nothing drives the pet from outside: it
// greets, idles, walks and stretches as it decides, and falls asleep once it has been left
// alone for 25 seconds; a sleep lasts 12 to 20 seconds. The spans are chosen to fall inside
// those phases: "awake" from 3 to 23 seconds after the start, "asleep" from 27 to 37.
// Beside the pet runs a process whose run loop only wakes as often as the pet's animation timer
// does: its CPU share ("asleep_floor") is what those wake-ups alone cost on the machine, which
// on a virtual machine is a large part of a sleeping pet's figure and moves with the host's
// load.
// Not a test: the figures are read by people.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/RunLoop.h"
#include "support/FloorProcess.h"
#include "support/HostedProgram.h"
#include "support/ProcessFigures.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using bench::cpuSeconds;
using bench::framesComposed;
using bench::statusKb;

struct Span {
  double cpuPerWall = 0;
  double frames = 0;
  double besideCpuPerWall = 0;  // of the process `beside`
};

// CPU seconds per wall second and frames composed from `from` to `to` after `start`, and the
// CPU seconds per wall second of the process `beside` (if any) in the same time.
Span measure(const bench::HostedProgram& pet, Clock::time_point start, std::chrono::seconds from,
             std::chrono::seconds to, double& rssMaxKb, pid_t beside = 0) {
  std::this_thread::sleep_until(start + from);
  const double cpu0 = cpuSeconds(pet.pid);
  const double besideCpu0 = beside > 0 ? cpuSeconds(beside) : 0;
  const std::uint64_t frames0 = framesComposed(pet.desktop);
  const auto t0 = Clock::now();
  while (Clock::now() < start + to) {
    rssMaxKb = std::max(rssMaxKb, statusKb(pet.pid, "VmRSS"));
    std::this_thread::sleep_for(500ms);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  Span s;
  s.cpuPerWall = (cpuSeconds(pet.pid) - cpu0) / wall;
  s.frames = static_cast<double>(framesComposed(pet.desktop) - frames0) / wall;
  if (beside > 0) s.besideCpuPerWall = (cpuSeconds(beside) - besideCpu0) / wall;
  return s;
}

void BM_PetProcess(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    const bench::FloorProcess floor;
    const bench::HostedProgram pet("nerolet-mascot", [](const fs::path& root) {
      return std::vector<std::string>{"--data-dir", (root / "data").string(), "--skins-dir",
                                      std::string(NEROLET_SOURCE_DIR) + "/share/mascot/skins"};
    });
    if (pet.pid <= 0) {
      state.SkipWithError("cannot start nerolet-mascot");
      return;
    }
    double rssMaxKb = 0;
    const Span awake = measure(pet, start, 3s, 23s, rssMaxKb);
    const Span asleep = measure(pet, start, 27s, 37s, rssMaxKb, floor.pid);
    state.counters["awake_cpu_per_wall_s"] = awake.cpuPerWall;
    state.counters["awake_frames_per_s"] = awake.frames;
    state.counters["asleep_cpu_per_wall_s"] = asleep.cpuPerWall;
    state.counters["asleep_frames_per_s"] = asleep.frames;
    if (floor.pid > 0) {
      state.counters["asleep_floor_cpu_per_wall_s"] = asleep.besideCpuPerWall;
      state.counters["asleep_above_floor_cpu_per_wall_s"] =
          asleep.cpuPerWall - asleep.besideCpuPerWall;
    }
    state.counters["rss_max_MB"] = rssMaxKb / 1024;
    state.counters["rss_end_MB"] = statusKb(pet.pid, "VmRSS") / 1024;
  }
}
BENCHMARK(BM_PetProcess)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
