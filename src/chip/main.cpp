#include <csignal>
#include <cstdio>
#include <string>

#include "chip/entry.h"
#include "platform/Desktop.h"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  std::string error;
  if (!platform::installDefaultDesktop(&error)) {
    // Without a desktop there are no screens; the chip then has nowhere to show.
    std::fprintf(stderr, "nerolet-chip: %s\n", error.c_str());
  }
  return chip::run(0, 1, 2);
}
