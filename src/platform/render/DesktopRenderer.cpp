/*
 * Wraps the platform's two ways of setting up a desktop so that this renderer is installed on it
 * as well.
 */
#include "platform/render/DesktopRenderer.h"

#include "platform/Desktop.h"
#include "platform/sim/World.h"

namespace desktop_render {

int runWindowProgram(const char* name, int argc, char** argv,
                     int (*run)(const platform::WindowProgram& program)) {
  return platform::runWindowProgram(name, argc, argv, run, [](platform::sim::World& desktop) {
    installDesktopRenderer(desktop);
  });
}

bool installDefaultDesktop(std::string* error) {
  if (!platform::installDefaultDesktop(error)) return false;
  // If no desktop is installed here, the renderer is skipped and the call still succeeds.
  if (auto world = platform::installedDesktop()) installDesktopRenderer(*world);
  return true;
}

}  // namespace desktop_render
