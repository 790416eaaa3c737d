// Programs started for a test: the executables of this build, with this process's environment
// and a few variables more; either left to run with their standard streams on /dev/null, or
// driven as a host drives them, over pipes to their standard streams.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/util.h"
#include "support/Pipe.h"

extern char** environ;

namespace support {

// build/bin/<name>.
inline std::string programPath(std::string_view name) {
  return std::string(NEROLET_BIN_DIR) + "/" + std::string(name);
}

// This process's environment with the "NAME=value" entries of `extra` added, each replacing
// the entry of its name.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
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

// A wait status as a shell gives it: the exit status, or 128 + the signal that ended it.
inline int exitCode(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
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
  pid_t pid_ = -1;
};

// Where a piped program's standard error goes.
enum class StandardError { inherited, discarded, piped };

struct PipeOptions {
  // "NAME=value" entries added to (or replacing those of) this process's environment.
  std::vector<std::string> environment;
  StandardError errors = StandardError::inherited;
  // How long readLine() waits for a line when it is given no time.
  std::chrono::milliseconds lineTimeout = std::chrono::seconds(60);
  // How long the program may take to end by itself, its input closed, when the object goes,
  // before it is killed.
  std::chrono::milliseconds grace{0};

  PipeOptions& withEnvironment(std::vector<std::string> entries) {
    environment = std::move(entries);
    return *this;
  }
  PipeOptions& withErrors(StandardError where) {
    errors = where;
    return *this;
  }
  PipeOptions& withLineTimeout(std::chrono::milliseconds timeout) {
    lineTimeout = timeout;
    return *this;
  }
  PipeOptions& withGrace(std::chrono::milliseconds time) {
    grace = time;
    return *this;
  }
};

// A started program driven as a host drives it: lines to its standard input, lines read from
// its standard output. When the object goes its input is closed and, if it still runs (after
// the grace of its options), it is killed and reaped.
class PipedProgram {
 public:
  // `argv[0]` is a path.
  explicit PipedProgram(const std::vector<std::string>& argv, PipeOptions options = {})
      : options_(std::move(options)) {
    if (argv.empty() || !input_.open() || !output_.open() || !errors_.open()) {
      ADD_FAILURE() << "cannot start " << (argv.empty() ? "" : argv[0]);
      return;
    }
    // Everything the child needs is made before the fork: it only moves descriptors and execs.
    std::vector<std::string> environment = environmentWith(options_.environment);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    int errorTarget = -1;
    if (options_.errors == StandardError::piped) errorTarget = errors_.write;
    if (options_.errors == StandardError::discarded)
      errorTarget = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(input_.read, 0);
      ::dup2(output_.write, 1);
      if (errorTarget >= 0) ::dup2(errorTarget, 2);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    if (options_.errors == StandardError::discarded && errorTarget >= 0) ::close(errorTarget);
    input_.closeRead();
    output_.closeWrite();
    errors_.closeWrite();
    if (pid_ < 0) ADD_FAILURE() << "cannot start " << argv[0];
  }
  ~PipedProgram() {
    closeInput();
    if (running() && options_.grace.count() > 0) waitForExit(options_.grace);
    kill();
  }
  PipedProgram(const PipedProgram&) = delete;
  PipedProgram& operator=(const PipedProgram&) = delete;

  bool started() const { return pid_ > 0; }
  // Its process id, also once it has ended.
  pid_t pid() const { return pid_; }

  // Writes `line` and a line feed.
  void send(const std::string& line) { sendRaw(line + "\n"); }
  // Writes `bytes` as they are.
  void sendRaw(const std::string& bytes) {
    ASSERT_TRUE(input_.sendRaw(bytes)) << "cannot write to the program";
  }
  // The end of its input.
  void closeInput() { input_.closeWrite(); }

  // The next line of its standard output, or none when the output ends or nothing comes within
  // `timeout` (or the options' time).
  std::optional<std::string> readLine() { return readLine(options_.lineTimeout); }
  std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
    return support::readLine(output_.read, buffer_, timeout);
  }
  // All its standard output not read yet, up to its end (once the program has ended).
  std::string restOfOutput() { return restOfBuffer() + output_.drain(); }
  // All its standard error, up to its end (once the program has ended); piped errors only.
  std::string restOfErrors() {
    if (options_.errors != StandardError::piped) {
      ADD_FAILURE() << "the program's standard error is not piped";
      return "";
    }
    return errors_.drain();
  }

  // Reads its standard output and its piped standard error to their ends for up to `limit`, both
  // as they come, so that neither fills up while the other is waited for: false when the time
  // ran out first.
  bool readOutputsToEnd(std::string& out, std::string& err, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    out = restOfBuffer();
    std::vector<std::pair<int, std::string*>> open{{output_.read, &out}};
    if (options_.errors == StandardError::piped) open.push_back({errors_.read, &err});
    while (!open.empty()) {
      std::vector<pollfd> fds;
      for (const auto& stream : open) fds.push_back({stream.first, POLLIN, 0});
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0)
        return false;
      for (std::size_t i = fds.size(); i-- > 0;) {
        if (fds[i].revents == 0) continue;
        char chunk[65536];
        const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
        if (n > 0)
          open[i].second->append(chunk, static_cast<std::size_t>(n));
        else
          open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    return true;
  }

  // Waits up to `limit` of real time for the program to end: its exit status (128 + the signal
  // when a signal ended it), or none when it still runs.
  std::optional<int> waitForExit(std::chrono::milliseconds limit) {
    if (!running()) return exitCode_;
    if (auto status = base::waitForExit(pid_, limit)) {
      reaped_ = true;
      exitCode_ = exitCode(*status);
    }
    return exitCode_;
  }
  // Ends it at once (SIGKILL) and reaps it.
  void kill() {
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    waitForExit(std::chrono::seconds(10));
  }

 private:
  bool running() const { return pid_ > 0 && !reaped_; }
  std::string restOfBuffer() {
    std::string rest;
    rest.swap(buffer_);
    return rest;
  }

  PipeOptions options_;
  Pipe input_, output_, errors_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::optional<int> exitCode_;
  std::string buffer_;
};

// A program run to its end.
struct Finished {
  // Its exit status (128 + the signal when a signal ended it); none when it outlived its time
  // and was killed.
  std::optional<int> status;
  std::string out;
  std::string err;
};

// Runs `program` (a path) with `arguments` and its input closed, at most `limit` of real time,
// keeping both its outputs; `environment` as in PipeOptions.
inline Finished runToEnd(const std::string& program, const std::vector<std::string>& arguments,
                         std::vector<std::string> environment = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  PipedProgram child(
      argv, PipeOptions().withEnvironment(std::move(environment)).withErrors(StandardError::piped));
  child.closeInput();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Finished done;
  child.readOutputsToEnd(done.out, done.err, limit);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  done.status = child.waitForExit(std::max(left, std::chrono::milliseconds(0)));
  return done;
}

}  // namespace support
