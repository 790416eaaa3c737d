// One injectable clock for every fixed wait, timer and timestamp.
// Programs use the real clock; tests use VirtualClock, where sleeping costs no real time.
//
// Program code takes a Clock& handed down from its run(). The process clock (clock(),
// setClock) is the one process-wide service besides the installed desktop (platform/Desktop.h):
// the platform calls that take time (an application's answer, a messaging time-out, scheduled
// desktop changes, event time stamps) read it, as they read the installed desktop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace base {

using Duration = std::chrono::nanoseconds;
// Monotonic time since an arbitrary epoch.
using MonoTime = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoTime now() const = 0;
  // Milliseconds since 1970-01-01 UTC (fractional).
  virtual double wallNowMs() const = 0;
  virtual void sleepFor(Duration d) = 0;

  void sleepForSeconds(double seconds);
  double nowSeconds() const { return std::chrono::duration<double>(now()).count(); }
};

class RealClock final : public Clock {
 public:
  MonoTime now() const override;
  double wallNowMs() const override;
  void sleepFor(Duration d) override;
};

// The process clock: the real one unless a test installed another. A program's run() takes it
// once and hands it down.
Clock& clock();
void setClock(Clock* c);  // nullptr restores the real clock

// Time advances only through sleepFor/advance; callbacks scheduled at a time run, in time
// order (ties in scheduling order), when the clock reaches it. Thread-safe; callbacks run
// on the thread that advances the clock, without the lock held.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(MonoTime start = std::chrono::seconds(1000), double wallStartMs = 1.7e12);
  MonoTime now() const override;
  double wallNowMs() const override;
  void sleepFor(Duration d) override;  // same as advance(d)
  void advance(Duration d);

  using Token = std::uint64_t;
  Token scheduleAt(MonoTime when, std::function<void()> fn);
  Token scheduleAfter(Duration d, std::function<void()> fn);
  void cancel(Token token);
  std::size_t pendingCount() const;

 private:
  mutable std::mutex mutex_;
  MonoTime now_;
  MonoTime start_;
  double wallStartMs_;
  Token nextToken_ = 1;
  std::multimap<MonoTime, std::pair<Token, std::function<void()>>> scheduled_;
};

// Installs a clock for the lifetime of a scope (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& c) { setClock(&c); }
  ~ScopedClock() { setClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace base
