// The one shape of a window program's entry: main() hands its process to run() as a
// WindowProgram, so a test runs the whole program in its own process on pipes.
#pragma once

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace platform {

namespace sim {
class World;
}

struct WindowProgram {
  std::vector<std::string> args;  // the arguments after the program's name
  std::string home;               // the user's home directory
  int in = STDIN_FILENO;          // the host's lines
  int out = STDOUT_FILENO;        // the lines to the host
  int err = STDERR_FILENO;        // diagnostics
  // Ends the process with a status when the program ends (termination, end of input); none:
  // _exit. A test's function stops the main run loop instead, and run() returns.
  std::function<void(int status)> exitProcess;
};

// The whole of a window program's main(): ignores SIGPIPE (a vanished host is a failed write),
// installs the default desktop (saying why on standard error when it cannot: without one
// there are no screens, and the program waits for one), and answers run's status for the
// standard streams, the arguments and the home directory.
// `installed`, when given, is called with the desktop once it is installed (the window list's
// renderer is installed with it).
int runWindowProgram(const char* name, int argc, char** argv,
                     int (*run)(const WindowProgram& program),
                     void (*installed)(sim::World& desktop) = nullptr);

}  // namespace platform
