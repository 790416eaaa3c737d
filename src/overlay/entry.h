// The program's entry: picks the mode from the first argument, starts that mode's threads and
// hands the main thread to the windows.
#pragma once

#include <string>
#include <vector>

#include "overlay/paths.h"

namespace overlay {

// "test-hud" as the first argument (exactly) plays the demonstration; anything else, or
// nothing, serves the cursor link.
enum class Mode { kServer, kDemonstration };
Mode mode_for(const std::vector<std::string>& args);

// The demonstration: a glide, a window highlight and a click, for the instance "default".
void demonstration();

// `args` without the program name. Answers the exit status.
int run(const std::vector<std::string>& args, const CursorLinkPaths& paths = {});

}  // namespace overlay
