/*
 * Does the process-wide set-up in a fixed order, settings, desktop, then the desktop's hook,
 * before the program body starts, and passes the body's status back unchanged.
 */
#include "platform/WindowProgram.h"

#include <cstdio>

#include "base/line_io.h"
#include "platform/Desktop.h"

namespace platform {

int runWindowProgram(const char* name, int argc, char** argv,
                     int (*run)(const WindowProgram& program),
                     void (*installed)(sim::World& desktop)) {
  base::ignoreSigpipe();
  // The environment is read here, once, and handed down.
  const Settings settings = Settings::fromEnvironment();
  std::string error;
  if (!installDefaultDesktop(settings, &error))
    std::fprintf(stderr, "%s: %s\n", name, error.c_str());
  if (auto desktop = installedDesktop(); desktop && installed) installed(*desktop);
  WindowProgram program;
  // Drops argv[0]; with argc 0 or 1 the argument list stays empty.
  if (argc > 1) program.args.assign(argv + 1, argv + argc);
  program.home = settings.homeDirectory;
  return run(program);
}

}  // namespace platform
