// Figures of a real program's process for the process benchmarks: its CPU time, its memory and
// the frames its windows composed on a simulated desktop.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/appkit/SharedSurface.h"

namespace bench {

// CPU time of a process, in seconds: the time on a CPU of each of its threads, in
// nanoseconds, where the system keeps it (utime + stime count whole clock ticks, 10 ms, too
// coarse for an idle process); utime + stime otherwise.
inline double cpuSeconds(pid_t pid) {
  namespace fs = std::filesystem;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  double ns = 0;
  bool any = false;
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long onCpu = 0;
    if (in >> onCpu) {
      ns += static_cast<double>(onCpu);
      any = true;
    }
  }
  if (any) return ns * 1e-9;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(all.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A field of /proc/<pid>/status in kB.
inline double statusKb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1));
  }
  return 0;
}

// Frames composed so far by the windows of the programs on `desktop` (their picture files).
inline std::uint64_t framesComposed(const std::filesystem::path& desktop) {
  std::uint64_t frames = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(desktop / "appkit", ec)) {
    if (e.path().extension() != ".argb") continue;
    frames += platform::appkit::desktop::surfaceFileFrames(e.path().string()).value_or(0);
  }
  return frames;
}

// The CPU share (CPU seconds a wall second) of a program and of the floor process beside it
// over the next `span` of wall time, and how long that was.
struct SharesBeside {
  double program = 0, floor = 0, wallSeconds = 0;
  double toFloor() const { return floor > 0 ? program / floor : 0; }
};
inline SharesBeside sharesBeside(pid_t program, pid_t floor, std::chrono::milliseconds span) {
  const double program0 = cpuSeconds(program), floor0 = cpuSeconds(floor);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(span);
  SharesBeside s;
  s.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  s.program = (cpuSeconds(program) - program0) / s.wallSeconds;
  s.floor = (cpuSeconds(floor) - floor0) / s.wallSeconds;
  return s;
}

}  // namespace bench
