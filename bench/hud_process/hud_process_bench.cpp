// What the real nerolet-hud costs as a process on the demo desktop (one 1440 x 900 point screen
// at backing scale 2) while it shows a field with the thinking label, and the memory it keeps
// once it hides. The host's messages are written to its standard input as the host writes
// them: a field, thinking on (and in the second benchmark the window frame around Notes with its
// badge); after the span, hide.
// Beside it runs a process whose run loop only wakes at 60 Hz, the pace of the display's frame
// timer: its CPU share ("floor") is what those wake-ups alone cost on the machine, and
// "thinking_to_floor" is the display's share over it, the figure to compare between runs.
// Not a test: the figures are read by people.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/RunLoop.h"
#include "support/FloorProcess.h"
#include "support/HostedProgram.h"
#include "support/ProcessFigures.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using bench::framesComposed;
using bench::statusKb;

// With `frame`, the window frame with its badge is shown around the focused window too, as a
// host that watches an application shows it.
void runHud(benchmark::State& state, bool frame) {
  for (auto _ : state) {
    const bench::FloorProcess floor;
    const bench::HostedProgram hud("nerolet-hud");
    if (hud.pid <= 0 || floor.pid <= 0) {
      state.SkipWithError("cannot start nerolet-hud");
      return;
    }
    std::this_thread::sleep_for(1500ms);
    const double rssStartKb = statusKb(hud.pid, "VmRSS");
    state.counters["start_anon_MB"] = statusKb(hud.pid, "RssAnon") / 1024;
    state.counters["start_file_MB"] = statusKb(hud.pid, "RssFile") / 1024;
    state.counters["start_shmem_MB"] = statusKb(hud.pid, "RssShmem") / 1024;

    hud.send(R"({"cmd":"field","bounds":[400,300,320,36],"label":"Search"})");
    if (frame) hud.send(R"({"cmd":"monitor","on":true,"badge":"Watching Notes"})");
    hud.send(R"({"cmd":"thinking","on":true})");
    std::this_thread::sleep_for(500ms);
    const std::uint64_t frames0 = framesComposed(hud.desktop);
    const bench::SharesBeside thinking = bench::sharesBeside(hud.pid, floor.pid, 5s);
    const double frames =
        static_cast<double>(framesComposed(hud.desktop) - frames0) / thinking.wallSeconds;
    const double rssShownKb = statusKb(hud.pid, "VmRSS");

    hud.send(R"({"cmd":"hide"})");
    std::this_thread::sleep_for(1500ms);
    const double rssHiddenKb = statusKb(hud.pid, "VmRSS");
    // Of which: the heap and stacks, the mapped files (libraries, fonts), and the shared
    // memory (the window's picture).
    state.counters["after_hide_anon_MB"] = statusKb(hud.pid, "RssAnon") / 1024;
    state.counters["after_hide_file_MB"] = statusKb(hud.pid, "RssFile") / 1024;
    state.counters["after_hide_shmem_MB"] = statusKb(hud.pid, "RssShmem") / 1024;

    state.counters["thinking_cpu_per_wall_s"] = thinking.program;
    state.counters["floor_cpu_per_wall_s"] = thinking.floor;
    state.counters["thinking_to_floor"] = thinking.toFloor();
    state.counters["thinking_frames_per_s"] = frames;
    state.counters["rss_start_MB"] = rssStartKb / 1024;
    state.counters["rss_thinking_MB"] = rssShownKb / 1024;
    state.counters["rss_after_hide_MB"] = rssHiddenKb / 1024;
    state.counters["rss_after_hide_over_start_MB"] = (rssHiddenKb - rssStartKb) / 1024;
  }
}
void BM_HudProcess(benchmark::State& state) {
  runHud(state, false);
}
BENCHMARK(BM_HudProcess)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_HudProcessWithWindowFrame(benchmark::State& state) {
  runHud(state, true);
}
BENCHMARK(BM_HudProcessWithWindowFrame)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
