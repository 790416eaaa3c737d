// The island's scheduler on a virtual clock: work runs when the test advances the clock.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "island/Scheduler.h"

namespace island::testing {

class VirtualScheduler final : public Scheduler {
 public:
  explicit VirtualScheduler(base::VirtualClock& clock) : clock_(clock) {}

  WorkId after(double seconds, std::function<void()> work) override {
    const WorkId id = next_++;
    entries_[id] = {{}, std::make_shared<std::function<void()>>(std::move(work)), std::nullopt};
    arm(id, seconds);
    return id;
  }

  WorkId every(double seconds, std::function<void()> fire) override {
    const WorkId id = next_++;
    entries_[id] = {{}, std::make_shared<std::function<void()>>(std::move(fire)), seconds};
    arm(id, seconds);
    return id;
  }

  void cancel(WorkId id) override {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    clock_.cancel(it->second.token);
    entries_.erase(it);
  }

  // Work scheduled and not yet run or cancelled (a repeating one counts once).
  std::size_t pending() const { return entries_.size(); }
  void advance(double seconds) { clock_.advance(toDuration(seconds)); }
  // The program is held up for `seconds`, as one kept from the processor: the clock moves on
  // and nothing runs meanwhile; then what fell due runs once, late, and repeating work goes on
  // at its interval from then.
  void stall(double seconds) {
    std::vector<WorkId> held;
    for (auto& [id, entry] : entries_) {
      clock_.cancel(entry.token);
      held.push_back(id);
    }
    clock_.advance(toDuration(seconds));
    for (const WorkId id : held) arm(id, 0);
    clock_.advance(base::Duration::zero());
  }

 private:
  struct Entry {
    base::VirtualClock::Token token{};
    std::shared_ptr<std::function<void()>> work;
    std::optional<double> interval;  // repeating work
  };
  static base::Duration toDuration(double seconds) {
    return std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(seconds));
  }
  void arm(WorkId id, double seconds) {
    entries_[id].token = clock_.scheduleAfter(toDuration(seconds), [this, id] {
      auto it = entries_.find(id);
      if (it == entries_.end()) return;
      const std::shared_ptr<std::function<void()>> work = it->second.work;
      if (const std::optional<double> interval = it->second.interval) {
        arm(id, *interval);
      } else {
        entries_.erase(it);
      }
      (*work)();
    });
  }

  base::VirtualClock& clock_;
  WorkId next_ = 1;
  std::map<WorkId, Entry> entries_;
};

}  // namespace island::testing
