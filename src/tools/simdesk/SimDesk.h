// simdesk: drives the simulated desktop from the command line — makes a desktop from a scene,
// prints it, changes it, injects input and takes screenshots. Works on the desktop directory
// every program uses (platform::Settings::desktopDirectory, from $NEROLET_SIM_DESKTOP).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/Desktop.h"

namespace simdesk {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;  // a line on the error stream says why
inline constexpr int kExitUsage = 2;   // the usage text follows on the error stream

// Runs one command (`args` without the program name) on the desktop the settings name.
// Answers the exit status.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const platform::Settings& settings);

extern const char* const kUsage;

}  // namespace simdesk
