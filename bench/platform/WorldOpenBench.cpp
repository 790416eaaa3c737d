// What every short-lived desktop program (a screenshot, simdesk) pays before its first look:
// opening the demo desktop's directory and reading its world, and the parts of that: parsing
// the stored world alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/util.h"
#include "platform/Desktop.h"
#include "platform/sim/World.h"

namespace {

struct DemoDirectory {
  std::string dir;
  DemoDirectory() {
    char pattern[] = "/tmp/nerolet-world-open-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    std::string error;
    platform::sim::World::initDirectory(dir + "/desktop", platform::builtInDemoScene(), &error);
  }
  ~DemoDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

void BM_OpenDemoDesktop(benchmark::State& state) {
  DemoDirectory demo;
  for (auto _ : state) {
    std::string error;
    auto world = platform::sim::World::openDirectory(demo.dir + "/desktop", "{}", &error);
    if (!world) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(world);
  }
}
BENCHMARK(BM_OpenDemoDesktop)->Unit(benchmark::kMillisecond);

}  // namespace
