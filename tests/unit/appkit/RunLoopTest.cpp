#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/appkit/Application.h"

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

}  // namespace
}  // namespace platform::appkit
