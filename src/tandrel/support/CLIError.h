// The failure of an operation that the agent must read: one sentence, often with advice.
// Thrown where an operation gives up, caught once at the edge of the program.
#pragma once

#include <stdexcept>
#include <string>

namespace tandrel {

class CLIError : public std::runtime_error {
 public:
  explicit CLIError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tandrel
