// nerolet-cursor: a ready line with the number of cursors indexed, then one "cursor" line for
// every "get" request, until "quit" or the end of input.
//
// Threading: the main thread reads, identifies and writes.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/line_io.h"
#include "sensors/cursor/CursorIdentifier.h"

namespace sensors::cursor {

// The program's standard output. Every line is one write under the output lock; finish()
// takes the same lock, so a line being written is whole on the output before the process
// ends, and nothing is written after it.
class CursorOutput {
 public:
  explicit CursorOutput(int fd) : writer_(fd) {}
  void writeLine(const std::string& line);
  void finish();

 private:
  std::mutex outLock_;
  base::LineWriter writer_;
  bool finished_ = false;
};

// Answers requests from `inFd` on `outFd`; returns the exit status (always 0).
int run(int inFd, int outFd);

// Exposed for tests: the answer line to one input line, or none when the line gets no
// answer; `quit` is set for a quit request.
struct LineOutcome {
  std::optional<std::string> answer;
  bool quit = false;
};
LineOutcome handleLine(const CursorIndex& index, const std::string& line);
std::string readyLine(const CursorIndex& index);

}  // namespace sensors::cursor
