// How the accessibility sensors write: one compact JSON object per line on standard output,
// and, for the one-shot readers, exactly one result line per run.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "base/clock.h"
#include "base/line_io.h"

namespace sensors::ax {

using Json = nlohmann::json;

// Whole milliseconds since 1970, truncated, from a fresh reading of the clock.
std::int64_t timestampMs(const base::Clock& clock);

// Numbers read from other applications may be NaN or infinite; JSON has no such numbers.
// Replaces each by 0 so that the line stays valid and is written.
void replaceNonFiniteNumbers(Json& value);

// Writes objects as compact JSON lines: one write per line, never buffered, one thread at a
// time. Non-finite numbers are written as 0 and invalid UTF-8 as U+FFFD, so every object
// becomes a line.
class JsonLineOutput {
 public:
  explicit JsonLineOutput(int fd) : writer_(fd) {}
  // False when the descriptor failed.
  bool write(Json object);

 private:
  base::LineWriter writer_;
};

// Ends the process with a status. The programs pass a function that does not return; tests
// pass one that records the status.
using EndProcess = std::function<void(int status)>;

// The single-output guard of a one-shot reader: the main thread and the watchdog both end
// the run through emitOnce, and only the first of them writes.
//
// Threading: any thread. The lock is held from the write through the end of the process, so
// the line is whole on the output before either path ends the process.
class SingleOutput {
 public:
  SingleOutput(JsonLineOutput& output, EndProcess endProcess)
      : output_(output), endProcess_(std::move(endProcess)) {}
  // Writes the result unless a result was written already, then ends the process with
  // status 0. Returns only when the end function does.
  void emitOnce(Json result);
  bool didEmit() const;

 private:
  JsonLineOutput& output_;
  EndProcess endProcess_;
  mutable std::mutex emitLock_;
  bool didEmit_ = false;
};

}  // namespace sensors::ax
