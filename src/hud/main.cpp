#include <csignal>
#include <cstdio>
#include <string>

#include "hud/entry.h"
#include "platform/Desktop.h"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  std::string error;
  if (!platform::installDefaultDesktop(&error)) {
    // Without a desktop there are no screens; the display then has nowhere to draw.
    std::fprintf(stderr, "nerolet-hud: %s\n", error.c_str());
  }
  return hud::run(0, 1);
}
