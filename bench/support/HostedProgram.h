// A resident program started as its host starts it, for the process benchmarks: on a desktop
// directory of its own, its standard input held open (the end of its input would end it) and
// its output read away so that it never blocks on a full pipe.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

struct HostedProgram {
  std::filesystem::path root;
  std::filesystem::path desktop;
  pid_t pid = 0;
  int input = -1;
  std::thread drain;

  // `program` in the build's bin directory; `arguments` are made from the program's own
  // scratch directory `root`.
  explicit HostedProgram(
      const std::string& program,
      const std::function<std::vector<std::string>(const std::filesystem::path& root)>& arguments =
          {})
      : root(std::filesystem::temp_directory_path() /
             (program + "-bench-" + std::to_string(::getpid()))),
        desktop(root / "desk") {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    std::vector<std::string> argv{std::string(NEROLET_BIN_DIR) + "/" + program};
    if (arguments) {
      for (auto& a : arguments(root)) argv.push_back(std::move(a));
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const std::string desk = desktop.string();
    int in[2], out[2];
    if (::pipe(in) != 0) return;
    if (::pipe(out) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      ::setenv("NEROLET_SIM_DESKTOP", desk.c_str(), 1);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input = in[1];
    const int output = out[0];
    drain = std::thread([output] {
      char buf[4096];
      while (::read(output, buf, sizeof buf) > 0) {
      }
      ::close(output);
    });
  }
  HostedProgram(const HostedProgram&) = delete;
  HostedProgram& operator=(const HostedProgram&) = delete;

  void send(const std::string& line) const {
    const std::string all = line + "\n";
    if (::write(input, all.data(), all.size()) < 0) return;
  }
  ~HostedProgram() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (input >= 0) ::close(input);
    if (drain.joinable()) drain.join();
    std::filesystem::remove_all(root);
  }
};

}  // namespace bench
