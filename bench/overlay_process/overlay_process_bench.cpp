// What the real nerolet-overlay costs as a process on the demo desktop (one 1440 x 900 point
// screen at backing scale 2, 2880 x 1800 pixels): CPU seconds per wall-clock second while the
// cursor glides and the window highlight breathes, the same once everything has faded, with
// how often its threads wake then, its resident memory, and the frames its window composed
// in each span (read from the frame counter of the window's picture in the desktop). The
// overlay is driven through its command files, as tandrel drives it when the socket is not
// used. Not a test: the figures are read by people.
//
// The command files are the fixed paths in /tmp; do not run this while another overlay is
// being driven.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ProcessFigures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* kCommandFile = "/tmp/tandrel-virtual-cursor-command.json";
const char* kWindowFile = "/tmp/tandrel-virtual-cursor-window.json";

using bench::cpuSeconds;
using bench::framesComposed;
using bench::statusKb;

// Times the threads of a process have gone to sleep or been put aside so far: how often it
// woke, give or take one.
double contextSwitches(pid_t pid) {
  double n = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("ctxt_switches:") != std::string::npos)
        n += std::stod(line.substr(line.find(':') + 1));
    }
  }
  return n;
}

void writeAtomically(const char* path, const std::string& text) {
  const std::string temp = std::string(path) + ".bench";
  {
    std::ofstream out(temp);
    out << text;
  }
  fs::rename(temp, path);
}

struct Overlay {
  fs::path desktop =
      fs::temp_directory_path() / ("nerolet-overlay-bench-" + std::to_string(::getpid()));
  pid_t pid = 0;

  Overlay() {
    fs::remove_all(desktop);
    fs::remove(kCommandFile);
    fs::remove(kWindowFile);
    const std::string exe = std::string(NEROLET_BIN_DIR) + "/nerolet-overlay";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("NEROLET_SIM_DESKTOP=" + desktop.string());
    env.push_back("NEROLET_OVERLAY_PARENT_PID=" + std::to_string(::getpid()));
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid = 0;
    std::this_thread::sleep_for(1500ms);  // windows made, poller running
  }
  ~Overlay() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove(kCommandFile);
    fs::remove(kWindowFile);
    fs::remove_all(desktop);
  }
};

// CPU seconds per wall second over `span`, running `drive` every 250 ms meanwhile.
template <typename Drive>
double load(pid_t pid, std::chrono::milliseconds span, Drive drive) {
  const double cpu0 = cpuSeconds(pid);
  const auto t0 = Clock::now();
  int step = 0;
  while (Clock::now() - t0 < span) {
    drive(step++);
    std::this_thread::sleep_for(250ms);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  return (cpuSeconds(pid) - cpu0) / wall;
}

void BM_OverlayProcess(benchmark::State& state) {
  for (auto _ : state) {
    Overlay overlay;
    if (overlay.pid <= 0) {
      state.SkipWithError("cannot start nerolet-overlay");
      return;
    }
    double rssMaxKb = 0;
    const double rssStartKb = statusKb(overlay.pid, "VmRSS");
    // A highlighted window and a cursor that glides between clicks, as an agent works.
    writeAtomically(kWindowFile, R"({"id":"w1","kind":"window","x":300,"y":200,"w":700,"h":450})");
    const std::uint64_t frames0 = framesComposed(overlay.desktop);
    const double active = load(overlay.pid, 6000ms, [&](int step) {
      if (step % 2 == 0) {
        const int x = 400 + (step * 97) % 600, y = 300 + (step * 53) % 300;
        writeAtomically(kCommandFile, "{\"id\":\"c" + std::to_string(step) +
                                          "\",\"kind\":\"click\",\"x\":" + std::to_string(x) +
                                          ",\"y\":" + std::to_string(y) + "}");
      }
      rssMaxKb = std::max(rssMaxKb, statusKb(overlay.pid, "VmRSS"));
    });
    // The highlight fades after 10 s and the cursor after its idle fade; then nothing moves.
    const std::uint64_t frames1 = framesComposed(overlay.desktop);
    std::this_thread::sleep_for(35s);
    const std::uint64_t frames2 = framesComposed(overlay.desktop);
    const double switches0 = contextSwitches(overlay.pid);
    const auto idle0 = Clock::now();
    const double idle = load(overlay.pid, 5000ms, [](int) {});
    const double idleWall = std::chrono::duration<double>(Clock::now() - idle0).count();
    const double switches1 = contextSwitches(overlay.pid);
    const std::uint64_t frames3 = framesComposed(overlay.desktop);
    state.counters["active_cpu_per_wall_s"] = active;
    state.counters["idle_cpu_per_wall_s"] = idle;
    state.counters["idle_wakes_per_s"] = (switches1 - switches0) / idleWall;
    state.counters["rss_max_MB"] = rssMaxKb / 1024;
    state.counters["rss_idle_MB"] = statusKb(overlay.pid, "VmRSS") / 1024;
    // Before the first highlight, and what the faded one left (of which in the heap).
    state.counters["rss_start_MB"] = rssStartKb / 1024;
    state.counters["rss_idle_over_start_MB"] = (statusKb(overlay.pid, "VmRSS") - rssStartKb) / 1024;
    state.counters["rss_idle_anon_MB"] = statusKb(overlay.pid, "RssAnon") / 1024;
    state.counters["active_frames"] = static_cast<double>(frames1 - frames0);
    state.counters["idle_frames"] = static_cast<double>(frames3 - frames2);
  }
}
BENCHMARK(BM_OverlayProcess)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// What waking every 15 ms costs on this machine by itself: a thread doing what one pass of
// the overlay's command-file poller does (a null signal to a process, a status call and an
// open of each of two missing files) and sleeping 15 ms, for 5 s. This is what the overlay
// idle would cost if it passed every period; it sleeps until a command file changes or its
// parent ends instead, and passes every period only where it cannot hear of those.
void BM_PollingFloor(benchmark::State& state) {
  for (auto _ : state) {
    const std::string a = (fs::temp_directory_path() / "nerolet-bench-missing-a").string();
    const std::string b = (fs::temp_directory_path() / "nerolet-bench-missing-b").string();
    rusage before{}, after{};
    ::getrusage(RUSAGE_THREAD, &before);
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < 5s) {
      ::kill(::getpid(), 0);
      struct stat st {};
      for (const auto* path : {&a, &b}) {
        ::lstat(path->c_str(), &st);
        const int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
      std::this_thread::sleep_for(15ms);
    }
    ::getrusage(RUSAGE_THREAD, &after);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) +
                       seconds(after.ru_stime) - seconds(before.ru_stime);
    state.counters["cpu_per_wall_s"] = cpu / wall;
  }
}
BENCHMARK(BM_PollingFloor)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
