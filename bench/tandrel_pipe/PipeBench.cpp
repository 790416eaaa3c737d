// What a host waits for: `state.get` without a screenshot of the demo desktop's Notes window,
// sent over a pipe to a running `tandrel daemon` process and answered on its standard output.
// The daemon runs on a fresh copy of the demo desktop (`simdesk init`) in a directory of its
// own, so every read and write of the shared desktop's files is in the figure. Reported: the
// median and the 90th percentile of the round trips, besides the benchmark's own mean.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<std::string> environmentWith(const fs::path& desktop) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.starts_with("NEROLET_SIM_DESKTOP=") ||
        v.starts_with("DESKTOP_AUTOMATION_SHOW_VIRTUAL_INPUT="))
      continue;
    env.push_back(v);
  }
  env.push_back("NEROLET_SIM_DESKTOP=" + desktop.string());
  env.push_back("DESKTOP_AUTOMATION_SHOW_VIRTUAL_INPUT=0");
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A program of the build with `args`, its standard input and output on pipes (-1 when not).
struct Child {
  pid_t pid = 0;
  int in = -1;
  int out = -1;
  std::string buffered;

  Child(const std::string& program, std::vector<std::string> args, const fs::path& desktop,
        bool piped) {
    std::vector<std::string> env = environmentWith(desktop);
    args.insert(args.begin(), program);
    auto argv = pointers(args);
    auto envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int toChild[2] = {-1, -1}, fromChild[2] = {-1, -1};
    if (piped) {
      if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
      posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
      posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    }
    const std::string exe = std::string(NEROLET_BIN_DIR) + "/" + program;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    if (piped) {
      ::close(toChild[0]);
      ::close(fromChild[1]);
      in = toChild[1];
      out = fromChild[0];
    }
    if (pid == 0) throw std::runtime_error("cannot start " + exe);
  }
  ~Child() {
    if (in >= 0) ::close(in);  // the daemon ends at the end of its input
    if (out >= 0) ::close(out);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = 0;
    return status;
  }

  std::string roundTrip(const std::string& line) {
    const std::string framed = line + "\n";
    if (::write(in, framed.data(), framed.size()) != static_cast<ssize_t>(framed.size()))
      throw std::runtime_error("write");
    for (;;) {
      if (auto nl = buffered.find('\n'); nl != std::string::npos) {
        std::string reply = buffered.substr(0, nl);
        buffered.erase(0, nl + 1);
        return reply;
      }
      char buf[65536];
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("the daemon did not answer");
      buffered.append(buf, static_cast<std::size_t>(n));
    }
  }
};

void BM_StateGetOfDemoNotesOverAPipe(benchmark::State& state) {
  char pattern[] = "/tmp/tandrel-pipe-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  const fs::path desktop = dir / "desktop";
  {
    Child init("simdesk", {"init"}, desktop, false);
    if (init.wait() != 0) {
      state.SkipWithError("simdesk init failed");
      return;
    }
  }
  std::vector<double> ms;
  {
    Child daemon("tandrel", {"daemon"}, desktop, true);
    const std::string attached = daemon.roundTrip(
        R"({"jsonrpc":"2.0","id":1,"method":"sessions.attach","params":{"app":"Notes","include_screenshot":false,"show_overlay":false}})");
    if (attached.find("\"error\"") != std::string::npos) {
      state.SkipWithError(("attach failed: " + attached.substr(0, 200)).c_str());
      return;
    }
    const std::string request =
        R"({"jsonrpc":"2.0","id":2,"method":"state.get","params":{"app":"Notes","include_screenshot":false,"show_overlay":false}})";
    std::size_t bytes = 0;
    for (auto _ : state) {
      const auto start = Clock::now();
      const std::string reply = daemon.roundTrip(request);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      bytes += reply.size();
      if (reply.find("\"error\"") != std::string::npos) {
        state.SkipWithError(("state.get failed: " + reply.substr(0, 200)).c_str());
        break;
      }
    }
    state.counters["reply_bytes"] =
        ms.empty() ? 0 : static_cast<double>(bytes) / static_cast<double>(ms.size());
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
}
BENCHMARK(BM_StateGetOfDemoNotesOverAPipe)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
