// The project's programs started for a test: the executables of this build, with this
// process's environment and a few variables more, standard streams on /dev/null.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/util.h"

extern char** environ;

namespace support {

// build/bin/<name>.
inline std::string programPath(std::string_view name) {
  return std::string(NEROLET_BIN_DIR) + "/" + std::string(name);
}

// A started program; killed and reaped when the object goes, if it still runs.
class RunningProgram {
 public:
  // `argv[0]` is a path; `extraEnvironment` holds "NAME=value" entries added to (or replacing
  // those of) this process's environment.
  explicit RunningProgram(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extraEnvironment = {}) {
    base::SpawnOptions options;
    options.environment = environmentWith(extraEnvironment);
    if (auto pid = base::spawnProgram(argv, options)) pid_ = *pid;
    if (pid_ <= 0) ADD_FAILURE() << "cannot start " << (argv.empty() ? "" : argv[0]);
  }
  ~RunningProgram() { kill(); }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Waits up to `limit` of real time for the program to end: its wait status, or nothing.
  std::optional<int> waitForExit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    auto status = base::waitForExit(pid_, limit);
    if (status) pid_ = -1;
    return status;
  }
  // Ends it at once (SIGKILL) and reaps it.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    base::waitForExit(pid_, std::chrono::seconds(10));
    pid_ = -1;
  }

 private:
  static std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const std::string_view name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const std::string& x : extra) {
        replaced = replaced || std::string_view(x).substr(0, x.find('=')) == name;
      }
      if (!replaced) out.emplace_back(entry);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }

  pid_t pid_ = -1;
};

}  // namespace support
