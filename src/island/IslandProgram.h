// The program nerolet-island: sets the application up without a Dock icon, measures the main
// screen's notch, builds the state, the panel and its views, starts the host link, writes the
// two start-up lines and the ready line, and runs the event loop until the host sends quit or
// closes its input.
#pragma once

namespace island {

// Reads host lines from `inFd`, writes messages to `outFd` and the start-up lines to `errFd`.
// Answers the exit status (the event loop ends the process itself on quit and end of input).
int run(int inFd, int outFd, int errFd);

}  // namespace island
