// Waiting for another process: what the test is about to assert is looked at again and again
// until it holds or one deadline passes. A loaded machine makes such a test slower, never wrong,
// where a fixed sleep guesses how long the other process takes and fails when it guesses short.
#pragma once

#include <chrono>
#include <thread>
#include <utility>

namespace support {

// Long past what any program takes on a machine busy with other tests: only a fault runs it out.
inline constexpr std::chrono::milliseconds kPollLimit = std::chrono::seconds(30);

// Looks at `condition` every `every` until it answers something true (a true bool, an optional
// with a value, a non-null pointer) or `limit` of real time has passed, and answers its last
// answer: what to assert on.
template <typename Condition>
auto pollFor(Condition&& condition, std::chrono::milliseconds limit = kPollLimit,
             std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto answer = condition();
    if (static_cast<bool>(answer) || std::chrono::steady_clock::now() >= deadline) return answer;
    std::this_thread::sleep_for(every);
  }
}

}  // namespace support
