// What a run loop's wake-ups cost: a 60 Hz repeating timer (a program that animates) that does
// nothing, with sources that wait on descriptors as a program's input and requests do, on the
// real clock for a few seconds. The share is the loop thread's CPU time over wall time
// (1.0 = one core busy): the wait, the wake-up and the loop's own pass, nothing else.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/RunLoop.h"

namespace {

using namespace std::chrono_literals;

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A source with a descriptor nothing is written to.
class QuietSource : public platform::RunLoopSource {
 public:
  QuietSource() {
    if (::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~QuietSource() override {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  bool perform() override { return false; }
  WaitDescriptor waitDescriptor() const override { return {fds_[0]}; }

 private:
  int fds_[2];
};

void BM_RunLoopAt60Hz(benchmark::State& state) {
  for (auto _ : state) {
    platform::RunLoop loop;
    std::vector<std::shared_ptr<QuietSource>> sources;
    for (int i = 0; i < state.range(0); ++i) {
      sources.push_back(std::make_shared<QuietSource>());
      loop.addSource(sources.back());
    }
    int fires = 0;
    loop.addTimer(0ms, std::chrono::microseconds(16667), [&] { ++fires; });
    loop.runFor(300ms);  // settled
    const double cpu0 = threadCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const int fires0 = fires;
    loop.runFor(5s);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    state.SetIterationTime(wall);
    state.counters["cpu_share"] = (threadCpuSeconds() - cpu0) / wall;
    state.counters["fires_per_s"] = (fires - fires0) / wall;
  }
}
BENCHMARK(BM_RunLoopAt60Hz)
    ->ArgName("sources")
    ->Arg(0)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
