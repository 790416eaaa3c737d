/*
 * Checks how results are written as JSON lines, how a guard limits them to one, how a box hands
 * out copies, and how delayed tasks run or are cancelled. CapturedOutput supplies the descriptor
 * that JsonLineOutput writes to and gives the text back for comparison. Both schedulers return a
 * task handle from runAfter, and resetting it cancels a task that has not run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>

#include "sensors/axcommon/ResultBox.h"
#include "sensors/axcommon/SensorOutput.h"
#include "sensors/axcommon/Watchdog.h"
#include "sensors_support/SensorTestSupport.h"

namespace sensors::ax {
namespace {

using testing::CapturedOutput;

TEST(JsonLineOutput, NonFiniteNumbersAreWrittenAsZeroInsteadOfDroppingTheLine) {
  CapturedOutput out;
  JsonLineOutput output(out.fd());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(output.write(
      Json{{"type", "bounds_tick"}, {"bounds", {nan, 1.5, -inf, 4.0}}, {"nested", {{"x", inf}}}}));
  // NaN and both infinities become 0 in the array as well as in the nested object. Keys come out
  // in alphabetical order, not in the order given.
  EXPECT_EQ(out.text(), "{\"bounds\":[0,1.5,0,4],\"nested\":{\"x\":0},\"type\":\"bounds_tick\"}\n");
}

TEST(JsonLineOutput, InvalidUtf8FromApplicationsIsReplaced) {
  CapturedOutput out;
  JsonLineOutput output(out.fd());
  // The literal is split because a hex escape would otherwise swallow the following b. The bad
  // byte becomes U+FFFD, encoded as EF BF BD.
  EXPECT_TRUE(output.write(Json{{"title", std::string("a\xff"
                                                      "b")}}));
  EXPECT_EQ(out.text(),
            "{\"title\":\"a\xEF\xBF\xBD"
            "b\"}\n");
}

TEST(Timestamp, WholeMillisecondsTruncated) {
  base::VirtualClock clock(std::chrono::seconds(1), 1700000000123.9);
  // The fraction .9 is dropped; rounding would give 124 at the end.
  EXPECT_EQ(timestampMs(clock), 1700000000123);
}

TEST(SingleOutput, OnlyTheFirstResultIsWrittenAndBothPathsEnd) {
  CapturedOutput out;
  JsonLineOutput output(out.fd());
  std::vector<int> ends;
  SingleOutput guard(output, [&](int status) { ends.push_back(status); });
  EXPECT_FALSE(guard.didEmit());
  guard.emitOnce(Json{{"ok", true}});
  guard.emitOnce(Json{{"ok", false}});
  EXPECT_TRUE(guard.didEmit());
  EXPECT_EQ(out.text(), "{\"ok\":true}\n");
  // The second call writes nothing but still runs the end callback with status 0.
  EXPECT_EQ(ends, (std::vector<int>{0, 0}));
}

TEST(SingleOutput, ConcurrentEmittersWriteExactlyOneLine) {
  CapturedOutput out;
  JsonLineOutput output(out.fd());
  // Atomic because the callback runs on the emitting threads.
  std::atomic<int> ends{0};
  SingleOutput guard(output, [&](int) { ++ends; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value, since the loop changes it while threads run. Any of them may
    // win, so only the line count is checked.
    threads.emplace_back([&guard, i] { guard.emitOnce(Json{{"n", i}}); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(out.lines().size(), 1u);
  EXPECT_EQ(ends.load(), 8);
}

TEST(ResultBox, CopiesWhatWasStored) {
  ResultBox<std::vector<std::string>> box;
  box.store([](auto& texts) { texts.push_back("a"); });
  auto copy = box.copy();
  // Stored after the copy was taken, so the copy must still hold one entry.
  box.store([](auto& texts) { texts.push_back("b"); });
  EXPECT_EQ(copy, (std::vector<std::string>{"a"}));
  EXPECT_EQ(box.copy().size(), 2u);
}

TEST(VirtualScheduler, RunsWhenTheClockPassesItsTimeAndNotAfterCancel) {
  base::VirtualClock clock;
  VirtualScheduler scheduler(clock);
  int fired = 0;
  auto task = scheduler.runAfter(std::chrono::milliseconds(900), [&] { ++fired; });
  clock.advance(std::chrono::milliseconds(899));
  EXPECT_EQ(fired, 0);
  // 899 + 1 reaches exactly 900 ms, which is already enough to fire.
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(fired, 1);
  auto cancelled = scheduler.runAfter(std::chrono::milliseconds(900), [&] { ++fired; });
  cancelled.reset();
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(fired, 1);
}

TEST(ThreadScheduler, RunsOnAnotherThread) {
  ThreadScheduler scheduler;
  std::promise<std::thread::id> ran;
  auto task = scheduler.runAfter(base::Duration::zero(),
                                 [&] { ran.set_value(std::this_thread::get_id()); });
  auto future = ran.get_future();
  // Asserted so that a task that never runs ends the test here instead of blocking in get().
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST(ThreadScheduler, DestroyingBeforeTheDeadlineCancelsAtOnce) {
  ThreadScheduler scheduler;
  std::atomic<bool> ran{false};
  auto task = scheduler.runAfter(std::chrono::hours(1), [&] { ran = true; });
  task.reset();  // returns without waiting an hour
  EXPECT_FALSE(ran.load());
}

}  // namespace
}  // namespace sensors::ax
