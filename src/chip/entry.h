// The chip's entry: the application, the controller with its window, orb and keys, the reader of
// the host's lines; the main thread then runs the application until the input ends.
#pragma once

#include <functional>
#include <memory>

#include "chip/HotKeyCenter.h"

namespace chip {

struct RunOptions {
  // Where the keys are registered; none: the desktop's session-wide hot keys.
  std::unique_ptr<HotKeyCenter> hotKeys;
  // Ends the process at the end of the input, from the reader thread; none: _exit. A test's
  // function stops the main run loop instead, and run() returns.
  std::function<void(int status)> exitProcess;
};

// Reads the host's commands from `inputFd`, writes its lines to `outputFd` and the hot-key
// diagnostics to `errorFd`. Answers 0 once the input has ended (when the exit function returns),
// 1 when the reader cannot be started.
int run(int inputFd, int outputFd, int errorFd, RunOptions options = {});

}  // namespace chip
