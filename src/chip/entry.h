// The chip's entry: the application, the controller with its window, orb and keys, the host
// link; the main thread then runs the application until the input ends.
#pragma once

#include "platform/WindowProgram.h"

namespace chip {

// Reads the host's commands from `program.in`, writes its lines to `program.out` and the
// hot-key diagnostics to `program.err`. The end of the input ends the process from the reader
// thread (`program.exitProcess`, else _exit); run() answers 0 when that function returns, 1
// when the reader cannot be started.
int run(const platform::WindowProgram& program);

}  // namespace chip
