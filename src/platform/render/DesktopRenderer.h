// The desktop renderer of window programs: the window list's images (cg::createWindowListImage)
// of a desktop are drawn by this library once it is installed with that desktop.
#pragma once

#include <string>

#include "platform/WindowProgram.h"

namespace platform::sim {
class World;
}

namespace desktop_render {

// Draws the window list's images of `world` from now on: every picture, or one window alone
// (the "including window" option), or what lies below a window (option 4 leaves out that
// window, everything in front of it and, below the menu bar's level, the menu bar).
void installDesktopRenderer(platform::sim::World& world);

// platform::installDefaultDesktop, with this renderer installed with the desktop.
bool installDefaultDesktop(std::string* error = nullptr);

// platform::runWindowProgram with this renderer installed with the desktop: a window
// program's whole main.
int runWindowProgram(const char* name, int argc, char** argv,
                     int (*run)(const platform::WindowProgram& program));

}  // namespace desktop_render
