// Delayed work on the main thread, cancellable: the chip's time to live and the orb's pause
// before it fades. The program runs it on the main queue; tests run it on the virtual clock.
#pragma once

#include <cstdint>
#include <functional>

namespace chip {

class Scheduler {
 public:
  using Token = std::uint64_t;  // 0 is no work
  virtual ~Scheduler() = default;
  // Runs `work` on the main thread once `seconds` have passed.
  virtual Token after(double seconds, std::function<void()> work) = 0;
  // Work that has not run yet never runs.
  virtual void cancel(Token token) = 0;
};

// The main queue's delayed blocks (platform::appkit::main_queue), on base::clock().
class MainQueueScheduler final : public Scheduler {
 public:
  Token after(double seconds, std::function<void()> work) override;
  void cancel(Token token) override;
};

}  // namespace chip
