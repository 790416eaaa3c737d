// A program run to its end and timed, for benchmarks that start a process per measurement, and
// their floor: starting and waiting for a process that does nothing (/bin/true) the same way.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct RunTimes {
  double wallSeconds = -1;  // negative when the program failed
  double cpuSeconds = 0;    // user and system time of the process
};

// Runs argv (argv[0] a path) to its end with this process's environment.
inline RunTimes timedRun(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return {};
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {};
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  RunTimes times;
  times.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  times.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return times;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The floor, in seconds: the median of 40 runs of a process that does nothing, measured once.
inline double processFloorSeconds() {
  static const double seconds = [] {
    std::vector<double> runs;
    for (int i = 0; i < 40; ++i) runs.push_back(timedRun({"/bin/true"}).wallSeconds);
    return median(runs);
  }();
  return seconds;
}

}  // namespace bench
