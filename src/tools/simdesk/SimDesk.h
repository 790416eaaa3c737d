// simdesk: drives the simulated desktop from the command line — makes a desktop from a scene,
// prints it, changes it, injects input and takes screenshots. Works on the desktop directory
// every program uses ($NEROLET_SIM_DESKTOP, see platform/Desktop.h).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace simdesk {

// Runs one command (`args` without the program name). Returns the exit status: 0 done,
// 1 the command failed (a line on `err`), 2 usage error (the usage text on `err`).
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

extern const char* const kUsage;

}  // namespace simdesk
