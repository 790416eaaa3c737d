// The command line of tandrel: one command per process, dispatched on the first argument.
#pragma once

#include <string>
#include <vector>

#include "tandrel/cli/CommandLine.h"
#include "tandrel/support/Services.h"
#include "tandrel/support/Settings.h"

namespace tandrel {

// The usage text, without its final line feed.
extern const char* const kUsageText;

// Exit statuses of the command line.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs the command named by args[0] (the program name already dropped) on the given services
// and returns the status the process ends with: 0 after a printed result, 1 after one error
// object on the error stream, 2 after the usage text.
int runTandrel(const std::vector<std::string>& args, CommandIO& io, Services& services);

// The program: reads the settings from `environment` once, builds the services (the real
// clock, the cursor bridge when the virtual cursor is on) and runs the command.
int run(const std::vector<std::string>& args, const Environment& environment, CommandIO& io);

}  // namespace tandrel
