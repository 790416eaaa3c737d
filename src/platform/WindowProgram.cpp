#include "platform/WindowProgram.h"

#include <pwd.h>

#include <cstdio>
#include <cstdlib>

#include "base/line_io.h"
#include "platform/Desktop.h"

namespace platform {
namespace {

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return "/";
}

}  // namespace

int runWindowProgram(const char* name, int argc, char** argv,
                     int (*run)(const WindowProgram& program),
                     void (*installed)(sim::World& desktop)) {
  base::ignoreSigpipe();
  std::string error;
  if (!installDefaultDesktop(&error)) std::fprintf(stderr, "%s: %s\n", name, error.c_str());
  if (auto desktop = installedDesktop(); desktop && installed) installed(*desktop);
  WindowProgram program;
  if (argc > 1) program.args.assign(argv + 1, argv + argc);
  program.home = homeDirectory();
  return run(program);
}

}  // namespace platform
