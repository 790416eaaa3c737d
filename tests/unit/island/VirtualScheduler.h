// The island's scheduler on a virtual clock: work runs when the test advances the clock.
#pragma once

#include <chrono>
#include <map>
#include <memory>

#include "base/clock.h"
#include "island/Scheduler.h"

namespace island::testing {

class VirtualScheduler final : public Scheduler {
 public:
  explicit VirtualScheduler(base::VirtualClock& clock) : clock_(clock) {}

  WorkId after(double seconds, std::function<void()> work) override {
    const WorkId id = next_++;
    tokens_[id] = clock_.scheduleAfter(toDuration(seconds), [this, id, work = std::move(work)] {
      tokens_.erase(id);
      work();
    });
    return id;
  }

  WorkId every(double seconds, std::function<void()> fire) override {
    const WorkId id = next_++;
    arm(id, seconds, std::make_shared<std::function<void()>>(std::move(fire)));
    return id;
  }

  void cancel(WorkId id) override {
    auto it = tokens_.find(id);
    if (it == tokens_.end()) return;
    clock_.cancel(it->second);
    tokens_.erase(it);
  }

  // Work scheduled and not yet run or cancelled (a repeating one counts once).
  std::size_t pending() const { return tokens_.size(); }
  void advance(double seconds) { clock_.advance(toDuration(seconds)); }

 private:
  static base::Duration toDuration(double seconds) {
    return std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(seconds));
  }
  void arm(WorkId id, double seconds, std::shared_ptr<std::function<void()>> fire) {
    tokens_[id] = clock_.scheduleAfter(toDuration(seconds), [this, id, seconds, fire] {
      arm(id, seconds, fire);
      (*fire)();
    });
  }

  base::VirtualClock& clock_;
  WorkId next_ = 1;
  std::map<WorkId, base::VirtualClock::Token> tokens_;
};

}  // namespace island::testing
