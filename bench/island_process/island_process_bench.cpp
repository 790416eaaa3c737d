// What the real nerolet-island costs as a process on the demo desktop while the agent thinks:
// the indicator steps and eases, and nothing else of the island moves. Measured compact, and
// expanded by the pointer resting on the island (moved there with simdesk, as a hand moves it).
// Beside it runs a process whose run loop only wakes at 60 Hz, the pace of the island's frame
// timer: its CPU share ("floor") is what those wake-ups alone cost on the machine, and
// "thinking_to_floor" is the island's share over it, the figure to compare between runs.
// Not a test: the figures are read by people.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/FloorProcess.h"
#include "support/HostedProgram.h"
#include "support/ProcessFigures.h"

namespace {

using namespace std::chrono_literals;
// With `hovered`, the pointer rests on the island's compact bar, which expands it.
void runIsland(benchmark::State& state, bool hovered) {
  for (auto _ : state) {
    const bench::FloorProcess floor;
    const bench::HostedProgram island("nerolet-island");
    if (island.pid <= 0 || floor.pid <= 0) {
      state.SkipWithError("cannot start nerolet-island");
      return;
    }
    std::this_thread::sleep_for(1500ms);
    island.send(R"({"type":"state-update","state":"thinking","content":"Reading the inbox"})");
    if (hovered) {
      // The island hangs from the top centre of the 1440-point-wide screen.
      const std::string move = "NEROLET_SIM_DESKTOP='" + island.desktop.string() + "' '" +
                               NEROLET_BIN_DIR + "/simdesk' mouse 720,20 >/dev/null";
      if (std::system(move.c_str()) != 0) {
        state.SkipWithError("cannot move the pointer");
        return;
      }
    }
    std::this_thread::sleep_for(1500ms);
    const bench::SharesBeside thinking = bench::sharesBeside(island.pid, floor.pid, 5s);
    state.counters["thinking_cpu_per_wall_s"] = thinking.program;
    state.counters["floor_cpu_per_wall_s"] = thinking.floor;
    state.counters["thinking_to_floor"] = thinking.toFloor();
  }
}

void BM_IslandThinkingCompact(benchmark::State& state) {
  runIsland(state, false);
}
BENCHMARK(BM_IslandThinkingCompact)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_IslandThinkingExpanded(benchmark::State& state) {
  runIsland(state, true);
}
BENCHMARK(BM_IslandThinkingExpanded)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
