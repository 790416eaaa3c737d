#include <cstdio>
#include <string>
#include <vector>

#include "base/line_io.h"
#include "overlay/entry.h"
#include "platform/render/DesktopRenderer.h"

int main(int argc, char** argv) {
  base::ignoreSigpipe();
  std::string error;
  if (!desktop_render::installDefaultDesktop(&error)) {
    // Without a desktop there are no screens; the overlay then ends as it would without any.
    std::fprintf(stderr, "nerolet-overlay: %s\n", error.c_str());
  }
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return overlay::run(args, overlay::Environment::of_this_process());
}
