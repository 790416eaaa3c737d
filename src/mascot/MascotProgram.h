// The program's top level: options, start-up order and the event loop.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/WindowProgram.h"

namespace mascot {

// The argument that follows the first one equal to `flag`; none when the flag is absent or
// last.
std::optional<std::string> argValue(const std::vector<std::string>& args, const std::string& flag);

struct ProgramOptions {
  std::optional<std::string> dataDir;   // --data-dir
  std::optional<std::string> skinsDir;  // --skins-dir
};
ProgramOptions parseOptions(const std::vector<std::string>& args);

// Runs the pet: the options from `program.args`, the host link on `program.in` and
// `program.out`, `program.home` for the default data directory. Returns only if the event loop
// is stopped (a test's exit function); the program normally ends by terminating (end of
// input, quit, the menu's Quit).
int run(const platform::WindowProgram& program);

}  // namespace mascot
