// The program nerolet-island: sets the application up without a Dock icon, measures the main
// screen's notch, builds the state, the panel and its views, starts the host link, writes the
// two start-up lines and the ready line, and runs the event loop until the host sends quit or
// closes its input.
#pragma once

#include "platform/WindowProgram.h"

namespace island {

// Reads host lines from `program.in`, writes messages to `program.out` and the start-up lines
// to `program.err`. Answers the exit status (the event loop ends the process itself on quit and
// end of input, through `program.exitProcess`).
int run(const platform::WindowProgram& program);

}  // namespace island
