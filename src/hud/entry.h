// The heads-up display's entry: the application, the delegate and the reader of the host's
// lines; the main thread then runs the application until the input ends.
#pragma once

namespace hud {

// Reads the host's commands from `inputFd` and writes the ready line to `outputFd`. Answers
// the exit status: 0 at the end of the input, 1 when the reader cannot be started.
int run(int inputFd, int outputFd);

}  // namespace hud
