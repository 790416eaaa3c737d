/*
 * Checks the clocks that code reaches through clock(). A VirtualClock moves only when advanced or
 * slept on, and runs the callbacks that fall due before that call returns, so the tests compare
 * exact times without waiting. ScopedClock swaps the clock in use for the length of a scope. The
 * RealClock test can only check bounds, since real time passes at its own pace.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace base {
namespace {

using std::chrono::milliseconds;

TEST(VirtualClock, RunsCallbacksInTimeOrderWithTiesInSchedulingOrder) {
  VirtualClock clock;
  const MonoTime t0 = clock.now();
  std::vector<std::string> order;
  std::vector<MonoTime> seenAt;
  // The name is captured by copy because the parameter is gone once record() returns; the vectors
  // and the clock outlive the callbacks.
  auto record = [&](std::string name) {
    return [&, name] {
      order.push_back(name);
      seenAt.push_back(clock.now());
    };
  };
  clock.scheduleAfter(milliseconds(30), record("c"));
  clock.scheduleAfter(milliseconds(10), record("a1"));
  clock.scheduleAfter(milliseconds(10), record("a2"));
  clock.scheduleAfter(milliseconds(20), record("b"));
  // Stops between "b" at 20 ms and "c" at 30 ms, which leaves one callback pending.
  clock.advance(milliseconds(25));
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "a2", "b"}));
  // Each callback sees the clock at its own moment.
  EXPECT_EQ(seenAt, (std::vector<MonoTime>{t0 + milliseconds(10), t0 + milliseconds(10),
                                           t0 + milliseconds(20)}));
  EXPECT_EQ(clock.now(), t0 + milliseconds(25));
  EXPECT_EQ(clock.pendingCount(), 1u);
  // Sleeping moves the time from 25 to 30 ms, and a callback due exactly at the end of the step
  // still runs.
  clock.sleepFor(milliseconds(5));
  EXPECT_EQ(order.back(), "c");
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(VirtualClock, CallbacksMayScheduleMoreWithinTheSameAdvance) {
  VirtualClock clock;
  const MonoTime t0 = clock.now();
  std::vector<int> ran;
  clock.scheduleAfter(milliseconds(10), [&] {
    ran.push_back(1);
    // Reading and scheduling from inside a callback must not deadlock.
    clock.scheduleAt(clock.now() + milliseconds(10), [&] { ran.push_back(2); });
    clock.scheduleAt(clock.now() + milliseconds(100), [&] { ran.push_back(3); });
    // The running callback is no longer counted, just the two it has added, due at 20 and 110 ms.
    EXPECT_EQ(clock.pendingCount(), 2u);
  });
  clock.advance(milliseconds(50));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(clock.now(), t0 + milliseconds(50));
  // 50 + 60 reaches 110 ms, the moment of the third callback.
  clock.advance(milliseconds(60));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(VirtualClock, PastCallbacksRunWithoutTurningTimeBack) {
  VirtualClock clock;
  const MonoTime t0 = clock.now();
  MonoTime seen{};
  clock.scheduleAt(t0 - milliseconds(100), [&] { seen = clock.now(); });
  // A step of zero is enough to run what is overdue, and the callback sees the present time, not
  // the earlier one it was scheduled for.
  clock.advance(milliseconds(0));
  EXPECT_EQ(seen, t0);
  // A negative step is ignored.
  clock.advance(milliseconds(-5));
  EXPECT_EQ(clock.now(), t0);
}

TEST(VirtualClock, CancelAndWallTime) {
  VirtualClock clock(std::chrono::seconds(5), 1000.0);
  bool ran = false;
  auto token = clock.scheduleAfter(milliseconds(1), [&] { ran = true; });
  clock.cancel(token);
  clock.advance(milliseconds(1500));
  EXPECT_FALSE(ran);
  // Both readings move with the same 1500 ms: 1000 + 1500 gives 2500 ms of wall time, and 5 + 1.5
  // gives 6.5 seconds.
  EXPECT_DOUBLE_EQ(clock.wallNowMs(), 2500.0);
  EXPECT_DOUBLE_EQ(clock.nowSeconds(), 6.5);
}

TEST(VirtualClock, SleepForSecondsIgnoresNonsense) {
  VirtualClock clock;
  const MonoTime t0 = clock.now();
  // NaN and negative lengths leave the time where it was.
  clock.sleepForSeconds(std::nan(""));
  clock.sleepForSeconds(-1);
  EXPECT_EQ(clock.now(), t0);
  clock.sleepForSeconds(0.25);
  EXPECT_EQ(clock.now(), t0 + milliseconds(250));
  clock.sleepForSeconds(1e300);  // saturates instead of overflowing
  EXPECT_GT(clock.now(), t0 + std::chrono::hours(24 * 365));
}

TEST(ClockRegistry, ScopedClockInstallsAndRestores) {
  VirtualClock virtualClock;
  Clock* before = &clock();
  {
    ScopedClock scope(virtualClock);
    EXPECT_EQ(&clock(), &virtualClock);
    clock().sleepFor(std::chrono::hours(1));  // costs nothing
  }
  EXPECT_EQ(&clock(), before);
  // With no scope active, the clock in use is the real one.
  EXPECT_NE(dynamic_cast<RealClock*>(&clock()), nullptr);
}

TEST(RealClock, MonotonicAndWallClockPlausible) {
  RealClock real;
  MonoTime a = real.now();
  real.sleepFor(milliseconds(2));
  MonoTime b = real.now();
  // A sleep may last longer than asked, so only the lower bound is checked.
  EXPECT_GE(b - a, milliseconds(2));
  // After 2020-01-01 and before 2100-01-01.
  EXPECT_GT(real.wallNowMs(), 1.5778368e12);
  EXPECT_LT(real.wallNowMs(), 4.1024448e12);
}

}  // namespace
}  // namespace base
