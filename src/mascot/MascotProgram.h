// The program's top level: options, start-up order and the event loop.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mascot {

// The argument that follows the first one equal to `flag`; none when the flag is absent or
// last.
std::optional<std::string> argValue(const std::vector<std::string>& args, const std::string& flag);

struct ProgramOptions {
  std::optional<std::string> dataDir;   // --data-dir
  std::optional<std::string> skinsDir;  // --skins-dir
};
ProgramOptions parseOptions(const std::vector<std::string>& args);

// Runs the pet: the host link on `inputFd` and `outputFd`, `home` for the default data
// directory. Returns only if the event loop is stopped; the program normally ends by
// terminating (end of input, quit).
int run(const std::vector<std::string>& args, const std::string& home, int inputFd, int outputFd);

}  // namespace mascot
