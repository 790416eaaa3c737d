#include <pwd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mascot/MascotProgram.h"
#include "platform/Desktop.h"

namespace {

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return "/";
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::string error;
  if (!platform::installDefaultDesktop(&error)) {
    std::fprintf(stderr, "nerolet-mascot: %s\n", error.c_str());
  }
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return mascot::run(args, homeDirectory(), STDIN_FILENO, STDOUT_FILENO);
}
