// Small process-independent helpers: identifiers, encodings, files, processes.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace base {

// A random (version 4) UUID, "8-4-4-4-12" hex, upper-case or lower-case.
std::string uuidUpper();
std::string uuidLower();

// Standard Base64 with padding and without line breaks.
std::string base64Encode(std::string_view bytes);
// Strict: padded to a multiple of four, no white space, no other characters.
std::optional<std::string> base64Decode(std::string_view text);

enum class FileMode { kDefault, kPrivate };  // kPrivate: 0600
// Writes through a temporary file in the same directory and renames it over `path`.
// Never writes through a symbolic link at `path` (the rename replaces the link itself).
// kDefault gives 0666 less the umask; kPrivate gives exactly 0600. False on any failure,
// leaving `path` as it was.
bool writeFileAtomically(const std::string& path, std::string_view contents,
                         FileMode mode = FileMode::kDefault);
std::optional<std::string> readFile(const std::string& path);

struct SpawnResult {
  bool started = false;
  bool timedOut = false;          // killed after the time limit
  std::optional<int> exitStatus;  // normal exit
  std::optional<int> signal;      // killed by a signal
};
struct SpawnOptions {
  // The child's whole environment as "NAME=value" entries; none: this process's environment.
  std::optional<std::vector<std::string>> environment;
  // Standard input inherited instead of /dev/null (outputs always go to /dev/null).
  bool inheritStandardInput = false;
};
// Starts `argv[0]` (a path, not searched in PATH) without waiting for it: standard outputs on
// /dev/null, no other inherited descriptors, SIGPIPE at its default and no signal blocked.
// The process id, or none when the argument vector is empty or the program cannot be executed.
std::optional<int> spawnProgram(const std::vector<std::string>& argv,
                                const SpawnOptions& options = {});

// Waits at most `limit` of real time for the child process `pid` to exit, without polling, and
// reaps it: its wait status (as waitpid gives it), or none when it still runs then or cannot be
// waited for.
std::optional<int> waitForExit(int pid, std::chrono::milliseconds limit);

// Runs `argv[0]` (a path, not searched in PATH) with the argument vector, this process's
// environment, standard streams on /dev/null and no other inherited descriptors, and waits
// for it at most `timeLimit` of real time (then SIGKILL and reap). `started` is false when
// the argument vector is empty or the program cannot be executed.
SpawnResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeLimit);

// Directory of the running executable (from /proc/self/exe).
std::string executableDirectory();

// Whether process `pid` has ended: there is no such process, or it has exited and waits for
// its parent to collect it (a zombie, which still answers the null signal). A process of
// another user still runs. False for pids <= 0, which name no single process.
bool processEnded(int pid);

// processEnded() for processes asked about again and again (the programs of a desktop, on
// every look at it): each is watched through a process descriptor, opened once, so that a look
// costs one poll instead of a signal and a read of its status file. Answers as processEnded()
// does, whose answer it gives where no descriptor can be had. Not thread-safe, and made in the
// process that asks: it knows that process as its own.
class ProcessEnds {
 public:
  ProcessEnds();
  ProcessEnds(const ProcessEnds&) = delete;
  ProcessEnds& operator=(const ProcessEnds&) = delete;
  ~ProcessEnds();

  bool ended(int pid);
  // Whether any of these has ended, in one poll for all of them. Forgets none of them, so
  // that ended() still names which.
  bool anyEnded(std::span<const int> pids);
  // Closes the descriptors of processes not asked about since the last sweep.
  void sweep();

 private:
  struct Watched {
    int fd;
    bool asked;
  };
  // The descriptor watching `pid`, opened on first use; -1 where none can be had.
  int watch(int pid);
  int self_;  // this process, which has not ended while it asks
  std::unordered_map<int, Watched> watched_;
  std::vector<pollfd> polled_;  // kept between looks: a look allocates nothing
};

}  // namespace base
