// Turns the process into one call of island::run.
#include <cstdio>
#include <string>

#include "base/line_io.h"
#include "island/IslandProgram.h"
#include "platform/Desktop.h"

int main() {
  base::ignoreSigpipe();
  std::string error;
  if (!platform::installDefaultDesktop(&error)) {
    // Without a desktop there are no screens; the island then waits for one.
    std::fprintf(stderr, "nerolet-island: %s\n", error.c_str());
  }
  return island::run(0, 1, 2);
}
