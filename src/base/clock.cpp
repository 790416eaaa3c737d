#include "base/clock.h"

#include <atomic>
#include <thread>

#include "base/number.h"

namespace base {

void Clock::sleepForSeconds(double seconds) {
  // Negative and NaN waits are no waits; huge ones saturate instead of overflowing.
  if (!(seconds > 0)) return;
  sleepFor(Duration(saturatingCast<std::int64_t>(seconds * 1e9)));
}

MonoTime RealClock::now() const {
  return std::chrono::duration_cast<MonoTime>(std::chrono::steady_clock::now().time_since_epoch());
}

double RealClock::wallNowMs() const {
  auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double, std::milli>(sinceEpoch).count();
}

void RealClock::sleepFor(Duration d) {
  if (d > Duration::zero()) std::this_thread::sleep_for(d);
}

namespace {

RealClock& realClock() {
  static RealClock instance;
  return instance;
}

// The process clock, one per process as the system's clocks are: the platform calls that take
// time read it as they read the installed desktop. Programs still take a Clock& from run().
std::atomic<Clock*> installedClock{nullptr};

// now + d without overflow: a "wait forever" duration must not wrap into the past.
MonoTime saturatingAdd(MonoTime t, Duration d) {
  if (d > Duration::zero() && t > MonoTime::max() - d) return MonoTime::max();
  if (d < Duration::zero() && t < MonoTime::min() - d) return MonoTime::min();
  return t + d;
}

}  // namespace

Clock& clock() {
  Clock* c = installedClock.load(std::memory_order_acquire);
  return c != nullptr ? *c : realClock();
}

void setClock(Clock* c) {
  installedClock.store(c, std::memory_order_release);
}

VirtualClock::VirtualClock(MonoTime start, double wallStartMs)
    : now_(start), start_(start), wallStartMs_(wallStartMs) {}

MonoTime VirtualClock::now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

double VirtualClock::wallNowMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wallStartMs_ + std::chrono::duration<double, std::milli>(now_ - start_).count();
}

void VirtualClock::sleepFor(Duration d) {
  advance(d);
}

void VirtualClock::advance(Duration d) {
  if (d < Duration::zero()) d = Duration::zero();
  MonoTime target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = saturatingAdd(now_, d);
  }
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto first = scheduled_.begin();
      if (first == scheduled_.end() || first->first > target) {
        if (target > now_) now_ = target;
        return;
      }
      // Time stands at the callback's moment while it runs (never going backwards for a
      // callback that was scheduled in the past).
      if (first->first > now_) now_ = first->first;
      fn = std::move(first->second.second);
      scheduled_.erase(first);
    }
    // Without the lock: the callback may read the clock or schedule more work.
    if (fn) fn();
  }
}

VirtualClock::Token VirtualClock::scheduleAt(MonoTime when, std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  Token token = nextToken_++;
  // multimap keeps equal keys in insertion order, so ties run in scheduling order.
  scheduled_.emplace(when, std::make_pair(token, std::move(fn)));
  return token;
}

VirtualClock::Token VirtualClock::scheduleAfter(Duration d, std::function<void()> fn) {
  return scheduleAt(saturatingAdd(now(), d), std::move(fn));
}

void VirtualClock::cancel(Token token) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = scheduled_.begin(); it != scheduled_.end(); ++it) {
    if (it->second.first == token) {
      scheduled_.erase(it);
      return;
    }
  }
}

std::size_t VirtualClock::pendingCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scheduled_.size();
}

}  // namespace base
