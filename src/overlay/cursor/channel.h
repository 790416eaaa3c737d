// The thread links of the cursor model: a bounded multi-producer channel that never blocks its
// senders, a one-shot completion signal, and the two kinds of cell that hold them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.h"

namespace overlay::cursor {

template <typename T>
struct Locked {
  std::mutex mutex;
  T value;
};

// Set once; readable without a lock afterwards.
template <typename T>
class OnceCell {
 public:
  // False (and the value is dropped) when the cell was already set.
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (set_.load(std::memory_order_relaxed)) return false;
    value_.emplace(std::move(value));
    set_.store(true, std::memory_order_release);
    return true;
  }
  T* get() { return set_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  std::mutex mutex_;
  std::atomic<bool> set_{false};
  std::optional<T> value_;
};

namespace detail {
template <typename T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

enum class SendResult { kSent, kFull, kDisconnected };

// A sending side. Copies share the channel; the channel counts as closed for the receiver once
// every copy is gone. Thread-safe.
template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Never waits: a full channel or a missing receiver refuses the value.
  SendResult try_send(T value) {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return SendResult::kDisconnected;
    if (state_->queue.size() >= state_->capacity) return SendResult::kFull;
    state_->queue.push_back(std::move(value));
    state_->ready.notify_one();
    return SendResult::kSent;
  }

 private:
  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->ready.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving side; one per channel, used by one thread.
template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Blocks until a value arrives; nothing once the channel is empty and has no senders left.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return popLocked();
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    return popLocked();
  }

 private:
  std::optional<T> popLocked() {
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    // Values still queued are dropped with the receiver, as a closed channel has no reader.
    state_->queue.clear();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

namespace detail {
struct OneShotState {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool fired = false;
  bool limit_passed = false;  // a virtual clock reached the waiter's limit
};
}  // namespace detail

// Fires once; dropping it without firing also releases the waiter.
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState> s) : state_(std::move(s)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      finish(false);
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { finish(false); }

  void fire() { finish(true); }

 private:
  void finish(bool fired) {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->done) {
        state_->done = true;
        state_->fired = fired;
      }
    }
    state_->cv.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::OneShotState> state_;
};

class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState> s) : state_(std::move(s)) {}

  // Blocks until the sender fires (true) or is dropped (false).
  bool wait() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->done; });
    return state_->fired;
  }
  // As wait(), but gives up once `limit` of the clock's time has passed: nothing when the
  // sender is still pending then. On a virtual clock the limit passes when another thread
  // advances the clock beyond it, never by real time.
  std::optional<bool> wait_for(base::Clock& clock, base::Duration limit) {
    auto* virtual_clock = dynamic_cast<base::VirtualClock*>(&clock);
    std::unique_lock lock(state_->mutex);
    if (virtual_clock == nullptr) {
      if (!state_->cv.wait_for(lock, limit, [&] { return state_->done; })) return std::nullopt;
      return state_->fired;
    }
    state_->limit_passed = false;
    lock.unlock();
    // The alarm keeps the state alive: it may run after this wait has ended.
    const auto alarm = virtual_clock->scheduleAfter(limit, [s = state_] {
      std::lock_guard alarm_lock(s->mutex);
      s->limit_passed = true;
      s->cv.notify_all();
    });
    lock.lock();
    state_->cv.wait(lock, [&] { return state_->done || state_->limit_passed; });
    const bool done = state_->done;
    const bool fired = state_->fired;
    lock.unlock();
    virtual_clock->cancel(alarm);
    if (!done) return std::nullopt;
    return fired;
  }
  // Nothing while the sender is still pending.
  std::optional<bool> poll() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->done) return std::nullopt;
    return state_->fired;
  }

 private:
  std::shared_ptr<detail::OneShotState> state_;
};

inline std::pair<OneShotSender, OneShotReceiver> make_one_shot() {
  auto state = std::make_shared<detail::OneShotState>();
  return {OneShotSender(state), OneShotReceiver(state)};
}

// Instance key to the signal that releases the caller waiting for that instance's arrival.
using ArrivalRegistry = std::map<std::string, OneShotSender, std::less<>>;

}  // namespace overlay::cursor
