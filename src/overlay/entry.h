// The program's entry: picks the mode from the first argument, builds the services every thread
// shares, starts that mode's threads and hands the main thread to the windows.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "overlay/paths.h"
#include "overlay/services.h"

namespace overlay {

// "test-hud" as the first argument (exactly) plays the demonstration; anything else, or
// nothing, serves the cursor link.
enum class Mode { kServer, kDemonstration };
Mode mode_for(const std::vector<std::string>& args);

// What the overlay takes from its environment, read once when it starts.
struct Environment {
  // The process whose end ends the overlay: NEROLET_OVERLAY_PARENT_PID (poller::parse_parent_pid).
  std::optional<pid_t> parent_pid;

  static Environment of_this_process();
};

// The demonstration: a glide, a window highlight and a click, for the instance "default".
void demonstration(Services services);

// `args` without the program name. Answers the exit status.
int run(const std::vector<std::string>& args, const Environment& environment,
        const CursorLinkPaths& paths = {});

}  // namespace overlay
