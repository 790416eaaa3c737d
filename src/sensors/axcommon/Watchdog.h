// The watchdog of the one-shot readers: a task that runs once, a fixed time after it was
// armed, on another thread than the one it guards, so that a reader stuck in a call to an
// application that does not answer still ends on time.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/clock.h"

namespace sensors::ax {

// Runs a task once after a delay, unless it is cancelled first.
class DelayedTask {
 public:
  virtual ~DelayedTask() = default;
};

// Where delayed tasks come from: real time for the programs, a virtual clock for tests.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // The task runs `delay` after this call unless the returned object is destroyed first.
  // Destroying it waits for a task that is running.
  virtual std::unique_ptr<DelayedTask> runAfter(base::Duration delay,
                                                std::function<void()> task) = 0;
};

// Tasks on a thread of their own, timed by the system's monotonic clock.
class ThreadScheduler final : public Scheduler {
 public:
  std::unique_ptr<DelayedTask> runAfter(base::Duration delay, std::function<void()> task) override;
};

// Tasks on a virtual clock: they run on the thread that advances the clock past their time
// (in a reader, the main thread sleeping through a slow application's answer).
class VirtualScheduler final : public Scheduler {
 public:
  explicit VirtualScheduler(base::VirtualClock& clock) : clock_(clock) {}
  std::unique_ptr<DelayedTask> runAfter(base::Duration delay, std::function<void()> task) override;

 private:
  base::VirtualClock& clock_;
};

}  // namespace sensors::ax
