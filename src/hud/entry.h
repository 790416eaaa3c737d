// The heads-up display's entry: the application, the delegate and the host link; the main
// thread then runs the application until the input ends.
#pragma once

#include "platform/WindowProgram.h"

namespace hud {

// Reads the host's commands from `program.in` and writes the ready line to `program.out`.
// Answers the exit status: 0 at the end of the input, 1 when the reader cannot be started.
int run(const platform::WindowProgram& program);

}  // namespace hud
