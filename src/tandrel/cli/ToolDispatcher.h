// The command line of tandrel: one command per process, dispatched on the first argument.
#pragma once

#include <string>
#include <vector>

#include "tandrel/cli/CommandLine.h"

namespace tandrel {

// The usage text, without its final line feed.
extern const char* const kUsageText;

// Exit statuses of the command line.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs the command named by args[0] (the program name already dropped) and returns the
// status the process ends with: 0 after a printed result, 1 after one error object on the
// error stream, 2 after the usage text.
int runTandrel(const std::vector<std::string>& args, CommandIO& io);

}  // namespace tandrel
