// Delayed and repeating work on the island's main thread. The program schedules on the main
// run loop; tests schedule on a virtual clock, so every timing rule runs without waiting.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>

namespace island {

class Scheduler {
 public:
  using WorkId = std::uint64_t;
  virtual ~Scheduler() = default;
  // Runs `work` once, `seconds` from now.
  virtual WorkId after(double seconds, std::function<void()> work) = 0;
  // Runs `fire` every `seconds`, first `seconds` from now, until cancelled.
  virtual WorkId every(double seconds, std::function<void()> fire) = 0;
  // Stops work that has not run (or a repeating one); unknown or finished ids are ignored.
  virtual void cancel(WorkId id) = 0;
};

}  // namespace island
