#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "platform/appkit/Application.h"
#include "support/Poll.h"

namespace platform::appkit {
namespace {

using namespace std::chrono_literals;

class MainLoopTest : public ::testing::Test {
 protected:
  base::VirtualClock clock;
  base::ScopedClock scoped{clock};
  RunLoop& loop = RunLoop::main();
};

TEST_F(MainLoopTest, MainQueueRunsInPostingOrderAndDelayedBlocksByTime) {
  std::vector<std::string> log;
  main_queue::asyncAfter(0.2, [&] { log.push_back("late"); });
  main_queue::asyncAfter(0.1, [&] { log.push_back("soon"); });
  const auto cancelled = main_queue::asyncAfter(0.15, [&] { log.push_back("cancelled"); });
  main_queue::async([&] {
    log.push_back("a");
    main_queue::async([&] { log.push_back("posted from a block"); });
  });
  main_queue::async([&] { log.push_back("b"); });
  EXPECT_TRUE(main_queue::cancel(cancelled));
  const auto start = clock.now();
  loop.runFor(300ms);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "posted from a block", "soon", "late"}));
  EXPECT_EQ(clock.now() - start, 300ms) << "virtual time, not real time";
}

TEST_F(MainLoopTest, RepeatingAndOneShotTimersUnderTheVirtualClock) {
  int ticks = 0, once = 0;
  auto repeating = Timer::scheduled(0.5, true, [&](Timer&) { ++ticks; });
  auto single = Timer::scheduled(0.3, false, [&](Timer&) { ++once; });
  loop.runFor(2100ms);
  EXPECT_EQ(ticks, 4);
  EXPECT_EQ(once, 1);
  EXPECT_FALSE(single->isValid());
  repeating->invalidate();
  loop.runFor(2s);
  EXPECT_EQ(ticks, 4) << "an invalidated timer never fires again";
}

TEST_F(MainLoopTest, TimerCanInvalidateItselfFromItsBlock) {
  int ticks = 0;
  Timer::scheduled(0.1, true, [&](Timer& t) {
    if (++ticks == 3) t.invalidate();
  });
  loop.runFor(1s);
  EXPECT_EQ(ticks, 3);
}

TEST_F(MainLoopTest, MainThreadCheck) {
  EXPECT_TRUE(isMainThread());
  bool other = true;
  std::thread([&] { other = isMainThread(); }).join();
  EXPECT_FALSE(other);
}

TEST_F(MainLoopTest, StopEndsRun) {
  main_queue::asyncAfter(1.0, [] { Application::shared().stop(); });
  loop.run();
  SUCCEED();
}

// Counts the loop's passes.
class PassCounter : public RunLoopSource {
 public:
  bool perform() override {
    ++passes;
    return false;
  }
  std::atomic<int> passes{0};
};

// While another thread hands on input that has come, virtual time stands still: the idle loop
// waits for what it posts instead of jumping to the next timer, and jumps again once let go.
TEST_F(MainLoopTest, VirtualTimeWaitsWhileItIsHeld) {
  const auto start = clock.now();
  std::optional<base::Duration> postedAt, firedAt;
  auto counter = std::make_shared<PassCounter>();
  loop.addSource(counter);
  loop.asyncAfter(1s, [&] { firedAt = clock.now() - start; });
  loop.holdVirtualTime();
  std::thread other([&] {
    // Three passes of the loop with the timer due: unheld, time has jumped to it by the second.
    support::pollFor([&] { return counter->passes.load() >= 3; });
    loop.async([&] { postedAt = clock.now() - start; });
    loop.releaseVirtualTime();
  });
  loop.runUntil(start + 2s);
  other.join();
  loop.removeSource(counter);
  ASSERT_TRUE(postedAt && firedAt);
  EXPECT_LT(*postedAt, 1s) << "time jumped to the timer while it was held";
  EXPECT_EQ(*firedAt, 1s);
}

TEST(RunLoopWakeTime, ATolerantTimerWaitsForOneDueWithinItsToleranceAndNoLonger) {
  using ms = std::chrono::milliseconds;
  using Due = RunLoop::DueTime;
  struct Case {
    const char* what;
    std::vector<Due> due;
    std::optional<base::MonoTime> wake;
  };
  const Case cases[] = {
      {"nothing due", {}, std::nullopt},
      {"a frame alone comes on time", {{ms(16), ms(4)}}, ms(16)},
      {"a frame waits for a timer due within its tolerance",
       {{ms(16), ms(4)}, {ms(17), ms(0)}},
       ms(17)},
      {"but not for one due after it", {{ms(16), ms(4)}, {ms(21), ms(0)}}, ms(16)},
      {"a timer without tolerance waits for nobody", {{ms(10), ms(0)}, {ms(12), ms(4)}}, ms(10)},
      {"the earliest time one must run bounds the wait",
       {{ms(16), ms(10)}, {ms(18), ms(1)}, {ms(20), ms(0)}},
       ms(18)},
  };
  for (const auto& c : cases) EXPECT_EQ(RunLoop::wakeTimeFor(c.due), c.wake) << c.what;
}

TEST_F(MainLoopTest, ATolerantTimerRunsAfterThePlainTimersOfItsPass) {
  // A frame due first but allowed to wait composes after what the other timer changed.
  std::vector<std::string> log;
  loop.addTimer(
      10ms, std::nullopt, [&] { log.push_back("frame"); }, 4ms);
  loop.addTimer(12ms, std::nullopt, [&] { log.push_back("tick"); });
  loop.addTimer(13ms, std::nullopt, [&] { log.push_back("later"); });
  clock.advance(12ms);  // both of the first two are due in the same pass
  loop.runOnce();
  EXPECT_EQ(log, (std::vector<std::string>{"tick", "frame"}));
  loop.runFor(5ms);
  EXPECT_EQ(log, (std::vector<std::string>{"tick", "frame", "later"}));
}

// A source whose descriptor is a pipe: it reads the pipe unless the loop says the wait just
// before found nothing there.
class PipeSource : public RunLoopSource {
 public:
  PipeSource() {
    if (::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~PipeSource() override {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  bool perform() override {
    ++passes;
    if (descriptorQuiet()) {
      ++skipped;
      return false;
    }
    char c;
    bool any = false;
    while (::read(fds_[0], &c, 1) == 1) {
      received.push_back(c);
      any = true;
    }
    return any;
  }
  WaitDescriptor waitDescriptor() const override { return {fds_[0]}; }
  void send(char c) const { (void)!::write(fds_[1], &c, 1); }
  int writeEnd() const { return fds_[1]; }

  int passes = 0, skipped = 0;
  std::string received;

 private:
  int fds_[2];
};

// On the real clock: a pass right after a wait that found the descriptor empty skips reading
// it, and nothing written to it, from another thread or from the loop itself, is missed.
TEST(RunLoopDescriptors, AQuietDescriptorIsNotReadAndNothingWrittenIsMissed) {
  RunLoop loop;
  auto source = std::make_shared<PipeSource>();
  ASSERT_GE(source->waitDescriptor().fd, 0);
  loop.addSource(source);
  loop.runFor(30ms);
  EXPECT_GE(source->skipped, 1) << "the wait ran out with nothing to read";
  EXPECT_LT(source->skipped, source->passes) << "the first pass does not know and reads";

  std::thread writer([&] {
    std::this_thread::sleep_for(10ms);
    source->send('a');
  });
  loop.runFor(60ms);
  writer.join();
  EXPECT_EQ(source->received, "a") << "a write from elsewhere wakes the wait";

  // Written by the loop itself in a pass that follows a quiet wait: that pass skips the read,
  // the next wait finds the byte at once.
  loop.addTimer(20ms, std::nullopt, [&] { source->send('b'); });
  loop.runFor(200ms);
  EXPECT_EQ(source->received, "ab");
  loop.removeSource(source);
}

// On the real clock: a timer the loop's own thread adds in a pass (a frame asking for the
// next, as an animating program's does every frame) needs no second pass before the next
// wait, and that wait still ends for it on time. A block posted in a pass runs at once.
TEST(RunLoopDescriptors, WorkTheLoopAddsItselfTakesNoExtraPass) {
  RunLoop loop;
  auto source = std::make_shared<PipeSource>();
  ASSERT_GE(source->waitDescriptor().fd, 0);
  loop.addSource(source);
  int frames = 0;
  std::function<void()> frame = [&] {
    ++frames;
    loop.addTimer(10ms, std::nullopt, frame, 4ms);
  };
  loop.addTimer(10ms, std::nullopt, frame, 4ms);
  loop.runFor(105ms);
  EXPECT_GE(frames, 5) << "each frame's timer ended a wait";
  // Only the first pass of all follows no wait that found the pipe quiet.
  EXPECT_LE(source->passes - source->skipped, 2)
      << source->passes << " passes, " << source->skipped << " skipped, " << frames << " frames";

  std::optional<base::Duration> late;
  loop.addTimer(5ms, std::nullopt, [&] {
    const base::MonoTime posted = base::clock().now();
    loop.async([&, posted] { late = base::clock().now() - posted; });
  });
  loop.runFor(40ms);
  loop.removeSource(source);
  ASSERT_TRUE(late);
  EXPECT_LT(*late, 5ms) << "a block posted in a pass waits for no timer";
}

// On the real clock: a frame that posts its display, as a window does, has that block run in a
// pass that follows no wait; that pass too skips a quiet descriptor, and reads one written to
// since the last look.
TEST(RunLoopDescriptors, APassAfterNoWaitSkipsQuietDescriptorsToo) {
  RunLoop loop;
  auto source = std::make_shared<PipeSource>();
  ASSERT_GE(source->waitDescriptor().fd, 0);
  loop.addSource(source);
  int frames = 0, displays = 0;
  std::function<void()> frame = [&] {
    ++frames;
    // Written in a frame's pass after its sources have looked: the display's pass reads it.
    if (frames == 5) source->send('x');
    if (frames == 6) {
      EXPECT_EQ(source->received, "x") << "read before the next frame";
    }
    loop.async([&] { ++displays; });
    loop.addTimer(10ms, std::nullopt, frame, 4ms);
  };
  loop.addTimer(10ms, std::nullopt, frame, 4ms);
  loop.runFor(105ms);
  loop.removeSource(source);
  EXPECT_GE(displays, 5);
  EXPECT_EQ(source->received, "x");
  // The first pass of all, and the one that read the byte.
  EXPECT_LE(source->passes - source->skipped, 3)
      << source->passes << " passes, " << source->skipped << " skipped, " << frames << " frames";
}

// On the real clock: a slow repeating timer with a tolerance (a program's check of the screens)
// fires in the wake-ups of a fast one (its 60 Hz timer) instead of waking the loop itself,
// and keeps its own pace.
TEST(RunLoopDescriptors, ATolerantRepeatingTimerRidesOnTheWakeUpsOfAFastOne) {
  RunLoop loop;
  auto source = std::make_shared<PipeSource>();
  ASSERT_GE(source->waitDescriptor().fd, 0);
  loop.addSource(source);
  // Sources run after the timers of a pass: within one pass both timers see the same count.
  int fastPass = -1, slowFires = 0, slowAlone = 0;
  loop.addTimer(10ms, 10ms, [&] { fastPass = source->passes; });
  loop.addTimer(
      45ms, 45ms,
      [&] {
        ++slowFires;
        if (fastPass != source->passes) ++slowAlone;
      },
      20ms);
  loop.runFor(250ms);
  loop.removeSource(source);
  EXPECT_GE(slowFires, 4);
  EXPECT_LE(slowFires, 6) << "it keeps its own interval";
  EXPECT_EQ(slowAlone, 0) << "every fire shared a wake-up with the fast timer";
}

// A pipe source that can trade its pipe for a new one under the same descriptor numbers, as a
// source that closes its descriptor and opens another may get the number back.
class SwappingSource : public PipeSource {
 public:
  void swap() {
    int fresh[2];
    ASSERT_EQ(::pipe2(fresh, O_NONBLOCK | O_CLOEXEC), 0);
    const WaitDescriptor old = PipeSource::waitDescriptor();
    // The old pipe's ends close as the new ones take their numbers: nothing writes to it again.
    for (int end : {0, 1}) {
      ASSERT_EQ(::dup3(fresh[end], end == 0 ? old.fd : writeEnd(), O_CLOEXEC),
                end == 0 ? old.fd : writeEnd());
      ::close(fresh[end]);
    }
    ++serial_;
  }
  WaitDescriptor waitDescriptor() const override {
    return {PipeSource::waitDescriptor().fd, serial_};
  }
  bool perform() override {
    const bool any = PipeSource::perform();
    if (any && heard) heard();
    return any;
  }
  std::function<void()> heard;

 private:
  std::uint64_t serial_ = 0;
};

int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// On the real clock: a source that trades its descriptor for another under the same number is
// heard through the new one, the old one no longer ends the loop's waits, and a removed
// source's descriptor is let go.
TEST(RunLoopDescriptors, ADescriptorReplacedUnderItsNumberIsWatchedAnew) {
  RunLoop loop;
  const int before = openDescriptors();
  auto source = std::make_shared<SwappingSource>();
  loop.addSource(source);
  loop.runFor(20ms);
  const int fd = source->waitDescriptor().fd;
  source->swap();
  ASSERT_EQ(source->waitDescriptor().fd, fd);

  const int passes = source->passes;
  loop.runFor(100ms);
  EXPECT_LE(source->passes - passes, 3) << "the loop sleeps: the old pipe, at its end, is let go";

  source->heard = [&] { loop.stop(); };
  std::thread writer([&] {
    std::this_thread::sleep_for(40ms);
    source->send('a');
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(loop.runFor(5s)) << "a write to the new pipe wakes the loop";
  writer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(source->received, "a");

  loop.removeSource(source);
  loop.runFor(10ms);
  source.reset();
  EXPECT_EQ(openDescriptors(), before) << "neither the source's pipe nor the loop's copy is left";
}

}  // namespace
}  // namespace platform::appkit
