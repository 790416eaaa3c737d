// Nested levels of the run loop: the order of the main queue across levels, each level's own
// stop flag, and timers that keep running inside a level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/RunLoop.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Time is virtual, so waits cost nothing and durations can be compared exactly. The clock is
// declared before the loop and is therefore destroyed after it.
class ModalLoopTest : public ::testing::Test {
 protected:
  base::VirtualClock clock;
  base::ScopedClock scoped{clock};
  RunLoop loop;
  std::vector<std::string> log;
};

TEST_F(ModalLoopTest, NestedLevelRunsTheRestOfItsBatchBeforeNewerBlocks) {
  loop.async([&] {
    log.push_back("a begins");
    loop.async([&] { log.push_back("posted by a"); });
    // The level exists before it runs, so a queued block can refer to it. It stays alive because
    // runLevel() does not return until the level has ended.
    RunLoop::Level modal(loop);
    loop.async([&] {
      log.push_back("stop");
      modal.stop();
    });
    // "b" and "c" were taken in one batch with "a", so the nested level runs them before the two
    // blocks posted from inside "a".
    loop.runLevel(modal);
    log.push_back("a ends");
  });
  loop.async([&] { log.push_back("b"); });
  loop.async([&] { log.push_back("c"); });
  loop.runFor(10ms);
  EXPECT_EQ(log, (std::vector<std::string>{"a begins", "b", "c", "posted by a", "stop", "a ends"}));
}

TEST_F(ModalLoopTest, StoppedLevelLeavesWhatItDidNotRunToTheLevelAroundIt) {
  RunLoop::Level* nested = nullptr;
  loop.async([&] {
    RunLoop::Level modal(loop);
    nested = &modal;
    loop.async([&] { log.push_back("newer"); });
    loop.runLevel(modal);
    nested = nullptr;
    log.push_back("a ends");
  });
  // Runs inside the nested level as the next block of the batch, while `nested` still points to a
  // living level. The stop takes effect before "c", so the outer level runs "c" and then "newer".
  loop.async([&] {
    log.push_back("b stops the nested level");
    nested->stop();
  });
  loop.async([&] { log.push_back("c"); });
  loop.runFor(10ms);
  EXPECT_EQ(log, (std::vector<std::string>{"b stops the nested level", "a ends", "c", "newer"}));
}

TEST_F(ModalLoopTest, EachLevelHasItsOwnStopFlag) {
  RunLoop::Level outer(loop);
  RunLoop::Level inner(loop);
  loop.async([&] {
    // At 100 ms this marks the outer level as stopped, but it cannot return while its block is
    // still inside the inner one. That ends at 300 ms.
    loop.asyncAfter(100ms, [&] {
      log.push_back("outer stopped while inner runs");
      outer.stop();
    });
    loop.asyncAfter(300ms, [&] {
      log.push_back("inner stopped");
      inner.stop();
    });
    EXPECT_TRUE(loop.runLevel(inner));
    log.push_back("inner returned");
  });
  const auto start = clock.now();
  EXPECT_TRUE(loop.runLevel(outer));
  EXPECT_EQ(clock.now() - start, 300ms) << "the outer level waited for the inner one";
  EXPECT_EQ(log, (std::vector<std::string>{"outer stopped while inner runs", "inner stopped",
                                           "inner returned"}));
}

TEST_F(ModalLoopTest, StopEndsTheInnermostLevelOnly) {
  int depthInside = 0;
  loop.async([&] {
    RunLoop::Level inner(loop);
    loop.async([&] {
      depthInside = loop.depth();
      // Names no level, so it ends the innermost. The depth of 2 counts run() and the level inside
      // it.
      loop.stop();
    });
    loop.runLevel(inner);
    log.push_back("inner returned");
  });
  loop.asyncAfter(1s, [&] {
    log.push_back("outer still running");
    loop.stop();
  });
  loop.run();
  EXPECT_EQ(depthInside, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"inner returned", "outer still running"}));
  EXPECT_EQ(loop.depth(), 0);
}

TEST_F(ModalLoopTest, TimersAndTheMainQueueKeepRunningInsideALevel) {
  int ticks = 0;
  int reentered = 0;
  bool inTick = false;
  // A repeating timer whose block opens a level: the timer keeps its phase but does not fire
  // again inside its own block, while another timer and the queue go on.
  int other = 0;
  const auto otherTimer = loop.addTimer(50ms, 50ms, [&] { ++other; });
  loop.addTimer(100ms, 100ms, [&] {
    if (inTick) ++reentered;
    ++ticks;
    if (ticks != 1) return;
    inTick = true;
    RunLoop::Level modal(loop);
    // The level lasts from 0.1 s to 0.6 s. Ticks of the outer timer that fall due meanwhile are
    // dropped, not made up later, which gives 1 + 4 = 5.
    loop.asyncAfter(500ms, [&] { modal.stop(); });
    loop.async([&] { log.push_back("queue inside the level"); });
    loop.runLevel(modal);
    inTick = false;
  });
  loop.runFor(1s);
  loop.cancel(otherTimer);
  EXPECT_EQ(reentered, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"queue inside the level"}));
  EXPECT_EQ(other, 20) << "every 50 ms for 1 s, inside the level too";
  // Fired at 0.1 s (opened the level until 0.6 s), then at 0.7, 0.8, 0.9 and 1.0 s.
  EXPECT_EQ(ticks, 5);
}

TEST_F(ModalLoopTest, LevelStoppedBeforeItRunsReturnsAtOnce) {
  RunLoop::Level level(loop);
  // The stop is remembered, so runLevel() returns true without taking the queued block.
  level.stop();
  bool ran = false;
  loop.async([&] { ran = true; });
  EXPECT_TRUE(loop.runLevel(level));
  EXPECT_FALSE(ran);
  EXPECT_EQ(loop.depth(), 0);
}

}  // namespace
}  // namespace platform
