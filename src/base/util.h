// Small process-independent helpers: identifiers, encodings, files, processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// A random (version 4) UUID, "8-4-4-4-12" hex, upper-case or lower-case.
std::string uuidUpper();
std::string uuidLower();

// Standard Base64 with padding and without line breaks.
std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

enum class FileMode { kDefault, kPrivate };  // kPrivate: 0600
// Writes through a temporary file in the same directory and renames it over `path`.
// Never writes through a symbolic link at `path` (the rename replaces the link itself).
bool writeFileAtomically(const std::string& path, std::string_view contents,
                         FileMode mode = FileMode::kDefault);
std::optional<std::string> readFile(const std::string& path);

struct SpawnResult {
  bool started = false;
  bool timedOut = false;      // killed after the time limit
  std::optional<int> exitStatus;  // normal exit
  std::optional<int> signal;      // killed by a signal
};
// Runs `argv[0]` (a path) with the argument vector, the given environment additions,
// standard streams on /dev/null, and waits for it at most `timeLimit` (then SIGKILL).
SpawnResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeLimit);

// Directory of the running executable (from /proc/self/exe).
std::string executableDirectory();

}  // namespace base
