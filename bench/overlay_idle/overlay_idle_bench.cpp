// What an overlay costs when nobody drives it. The render loop runs in-process against a host
// that drops what it is given: first under a virtual clock through a click, its glide and the
// idle fade, then idle for a span of real time, where it should draw no frame and use no CPU.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "overlay/cursor/cells.h"
#include "overlay/render_loop.h"

namespace {

namespace cur = overlay::cursor;
using namespace std::chrono_literals;

class DroppingHost : public overlay::Host {
 public:
  void set_contents(std::size_t, platform::appkit::ImageRef) override {}
  void update_highlight(std::size_t, overlay::Payload) override {}
  void pin_above(std::size_t, std::uint64_t) override {}
};

// Cells as the program sets them up, with the receiving side taken out as the render thread
// takes it. Never freed: the idle benchmark leaves a render thread blocked on them.
struct Link {
  Link() {
    cur::init(cells, cur::CursorConfig{});
    rx.emplace(std::move(*cur::take_receiver(cells)));
  }
  cur::Cells cells;
  std::optional<cur::CommandReceiver> rx;
};
Link& fresh_link() {
  return *new Link();
}

const std::vector<overlay::ScreenFrame> kScreens{{0, 0, 1440, 900, 2}};

// Frames the loop draws from a click until it is idle again, with the default 20 s idle fade.
void BM_ClickUntilFaded(benchmark::State& state) {
  Link& link = fresh_link();
  auto& rx = *link.rx;
  base::VirtualClock clock;
  DroppingHost host;
  for (auto _ : state) {
    overlay::RenderLoop loop(kScreens, host, overlay::Services{link.cells, clock});
    cur::send_command_default(link.cells, cur::Click{700, 460});
    loop.iterate(rx, rx.try_recv());
    while (loop.active()) {
      clock.advance(overlay::RenderLoop::kFrame);
      loop.iterate(rx, std::nullopt);
    }
    state.counters["frames"] = static_cast<double>(loop.frames());
  }
}
BENCHMARK(BM_ClickUntilFaded)->Unit(benchmark::kMillisecond)->Iterations(1);

// One active frame: motion step and a full repaint of one Retina screen.
void BM_ActiveFrame(benchmark::State& state) {
  Link& link = fresh_link();
  auto& rx = *link.rx;
  base::VirtualClock clock;
  DroppingHost host;
  overlay::RenderLoop loop(kScreens, host, overlay::Services{link.cells, clock});
  cur::send_command_default(link.cells, cur::JumpTo{700, 460, std::nullopt});
  loop.iterate(rx, rx.try_recv());
  for (auto _ : state) {
    clock.advance(overlay::RenderLoop::kFrame);
    loop.iterate(rx, std::nullopt);
  }
}
BENCHMARK(BM_ActiveFrame)->Unit(benchmark::kMillisecond);

// The real render thread, idle after the cursor has faded: CPU time it uses over 100 ms of
// real time, and the frames it draws (aim: none).
void BM_IdleAfterFade(benchmark::State& state) {
  Link& link = fresh_link();
  auto& rx = *link.rx;
  // Like the cells, they stay for the render thread that stays blocked on them.
  auto& clock = *new base::VirtualClock();
  auto& host = *new DroppingHost();
  auto& loop = *new overlay::RenderLoop(kScreens, host, overlay::Services{link.cells, clock});
  cur::send_command_default(link.cells, cur::Click{700, 460});
  loop.iterate(rx, rx.try_recv());
  while (loop.active()) {
    clock.advance(overlay::RenderLoop::kFrame);
    loop.iterate(rx, std::nullopt);
  }
  const std::uint64_t faded_frames = loop.frames();
  std::atomic<pthread_t> render_thread{};
  std::atomic<bool> started{false};
  std::thread thread([&] {
    render_thread = pthread_self();
    started = true;
    loop.run(rx);  // blocks on the channel until a message arrives
  });
  while (!started) std::this_thread::yield();
  clockid_t cpu_clock;
  pthread_getcpuclockid(render_thread.load(), &cpu_clock);
  auto cpu_now = [&] {
    timespec ts{};
    clock_gettime(cpu_clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
  };
  double cpu_us = 0;
  for (auto _ : state) {
    const double before = cpu_now();
    std::this_thread::sleep_for(100ms);
    cpu_us += cpu_now() - before;
  }
  state.counters["render_cpu_us_per_100ms"] = cpu_us / static_cast<double>(state.iterations());
  state.counters["idle_frames"] = static_cast<double>(loop.frames() - faded_frames);
  // The channel keeps a sender for the life of the process, so the loop never returns; the
  // thread stays blocked until the benchmark program exits.
  thread.detach();
}
BENCHMARK(BM_IdleAfterFade)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
