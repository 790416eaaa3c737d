/*
 * Exercises the bounded channel that carries messages between threads and the one-shot that
 * releases a single waiter. For the channel the tests cover capacity, order and what each end sees
 * once the other is gone. For the one-shot they cover its three outcomes: true when fired, false
 * when the sender is dropped, nullopt while undecided or when the time limit passes.
 */
#include "overlay/cursor/channel.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace overlay::cursor {
namespace {

TEST(BoundedChannel, RefusesWhenFullWithoutBlocking) {
  // With room for two, 1 and 2 fill the channel and 3 is refused and lost. Taking 1 frees the slot
  // that 4 then uses, so 2 and 4 remain.
  auto [tx, rx] = make_bounded_channel<int>(2);
  EXPECT_EQ(tx.try_send(1), SendResult::kSent);
  EXPECT_EQ(tx.try_send(2), SendResult::kSent);
  EXPECT_EQ(tx.try_send(3), SendResult::kFull);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(tx.try_send(4), SendResult::kSent);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv(), 4);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(BoundedChannel, SendingWithoutAReceiverFails) {
  auto [tx, rx] = make_bounded_channel<int>(4);
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.try_send(1), SendResult::kDisconnected);
}

TEST(BoundedChannel, ReceiveEndsOnceEverySenderIsGone) {
  auto [tx, rx] = make_bounded_channel<int>(4);
  {
    // Both copy and moved end with this scope, and the moved-from tx no longer counts as a sender.
    // The queued 7 is still delivered before recv reports the end.
    auto copy = tx;
    copy.try_send(7);
    auto moved = std::move(tx);
  }
  EXPECT_EQ(rx.recv(), 7);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(BoundedChannel, ManyProducersKeepTheirOwnOrder) {
  constexpr int kProducers = 4, kEach = 500;
  // The capacity exceeds the 4 * 500 = 2000 messages sent, so no send can find the channel full
  // even if the receiver has not started yet.
  auto [tx, rx] = make_bounded_channel<std::pair<int, int>>(4096);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, sender = tx]() mutable {
      for (int i = 0; i < kEach; ++i) ASSERT_EQ(sender.try_send({p, i}), SendResult::kSent);
    });
  }
  { auto drop = std::move(tx); }
  std::vector<int> next(kProducers, 0);
  int total = 0;
  // recv returns nullopt only when the queue is empty and the four thread-owned senders are gone.
  // The original tx had to be given up first, or this loop would wait forever.
  while (auto v = rx.recv()) {
    // Messages of different producers may interleave freely, so the expected number is kept per
    // producer.
    EXPECT_EQ(v->second, next[v->first]++);
    ++total;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(total, kProducers * kEach);
}

TEST(OneShot, FiringReleasesTheWaiter) {
  auto [tx, rx] = make_one_shot();
  EXPECT_EQ(rx.poll(), std::nullopt);
  std::thread firer([sender = std::move(tx)]() mutable { sender.fire(); });
  EXPECT_TRUE(rx.wait());
  firer.join();
}

TEST(OneShot, DroppingReleasesTheWaiterToo) {
  auto [tx, rx] = make_one_shot();
  { auto gone = std::move(tx); }
  EXPECT_FALSE(rx.wait());
}

TEST(OneShot, ReplacingASenderReleasesTheEarlierWaiter) {
  auto [first, firstRx] = make_one_shot();
  auto [second, secondRx] = make_one_shot();
  // The assignment drops the sender that first held, which answers firstRx with false. From here
  // on first holds the other sender, so firing it answers secondRx.
  first = std::move(second);
  EXPECT_EQ(firstRx.poll(), std::optional<bool>(false));
  EXPECT_EQ(secondRx.poll(), std::nullopt);
  first.fire();
  EXPECT_EQ(secondRx.poll(), std::optional<bool>(true));
}

// The limit is the clock's time: a virtual clock that another thread advances past it ends the
// wait, and until then the waiter stays put however long it really takes.
TEST(OneShot, WaitOnAVirtualClockEndsWhenTheClockPassesTheLimit) {
  base::VirtualClock clock;
  auto [tx, rx] = make_one_shot();
  const base::MonoTime start = clock.now();
  std::thread advancer([&clock] {
    // The waiter's limit is a pending alarm of the clock once it waits.
    while (clock.pendingCount() == 0) std::this_thread::yield();
    clock.advance(std::chrono::milliseconds(49));
    EXPECT_EQ(clock.pendingCount(), 1u) << "the limit has not passed yet";
    clock.advance(std::chrono::milliseconds(1));
  });
  EXPECT_EQ(rx.wait_for(clock, std::chrono::milliseconds(50)), std::nullopt);
  advancer.join();
  EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(50));
  // Running out of time does not use up the pair: a later fire still answers the next wait.
  tx.fire();
  EXPECT_EQ(rx.wait_for(clock, std::chrono::milliseconds(50)), std::optional<bool>(true));
  EXPECT_EQ(clock.pendingCount(), 0u) << "an answered wait leaves no alarm behind";
}

TEST(OneShot, WaitOnAVirtualClockEndsAtOnceWhenFired) {
  base::VirtualClock clock;
  auto [tx, rx] = make_one_shot();
  std::thread firer([&clock, sender = std::move(tx)]() mutable {
    while (clock.pendingCount() == 0) std::this_thread::yield();
    sender.fire();
  });
  // Nobody advances this clock, so the ten seconds can never pass and only the fire can end the
  // wait.
  EXPECT_EQ(rx.wait_for(clock, std::chrono::seconds(10)), std::optional<bool>(true));
  firer.join();
  EXPECT_EQ(clock.pendingCount(), 0u);
}

}  // namespace
}  // namespace overlay::cursor
