#include "sensors/axcommon/Watchdog.h"

#include <chrono>
#include <memory>

namespace sensors::ax {

namespace {

class ThreadTask final : public DelayedTask {
 public:
  ThreadTask(base::Duration delay, std::function<void()> task)
      : deadline_(std::chrono::steady_clock::now() + delay),
        thread_([this, task = std::move(task)] {
          {
            std::unique_lock lock(mutex_);
            if (wake_.wait_until(lock, deadline_, [this] { return cancelled_; })) return;
          }
          task();
        }) {}
  ~ThreadTask() override {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::thread thread_;  // last: it starts once the members above exist
};

class VirtualTask final : public DelayedTask {
 public:
  VirtualTask(base::VirtualClock& clock, base::VirtualClock::Token token)
      : clock_(clock), token_(token) {}
  ~VirtualTask() override { clock_.cancel(token_); }

 private:
  base::VirtualClock& clock_;
  base::VirtualClock::Token token_;
};

}  // namespace

std::unique_ptr<DelayedTask> ThreadScheduler::runAfter(base::Duration delay,
                                                       std::function<void()> task) {
  return std::make_unique<ThreadTask>(delay, std::move(task));
}

std::unique_ptr<DelayedTask> VirtualScheduler::runAfter(base::Duration delay,
                                                        std::function<void()> task) {
  return std::make_unique<VirtualTask>(clock_, clock_.scheduleAfter(delay, std::move(task)));
}

}  // namespace sensors::ax
