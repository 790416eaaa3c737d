// The process-wide installed desktop. Every platform call (ax, cg, ws, screens, cursors, dl,
// spotlight, applescript) reads and changes the desktop installed here — one explicit global,
// because the platform itself is process-wide. main() installs the shared simulated desktop
// with installDefaultDesktop(); tests install an in-memory world with ScopedDesktop.
// With nothing installed, calls behave as on a machine without these services: accessibility
// answers kAXErrorAPIDisabled, the window list is unavailable, no applications run.
#pragma once

#include <memory>
#include <string>

namespace platform {

namespace sim {
class World;
}

void installDesktop(std::shared_ptr<sim::World> world);
// The installed world, or null.
std::shared_ptr<sim::World> installedDesktop();

// The desktop directory of this process: $NEROLET_SIM_DESKTOP when set and not empty, else
// $XDG_RUNTIME_DIR/nerolet-sim-desktop when that directory exists, else /tmp/nerolet-sim-<uid>.
std::string defaultDesktopDirectory();
// Opens (creating it from the built-in demo scene when it has no world yet) the default desktop
// directory and installs it. False, with a sentence in `error`, when that fails.
bool installDefaultDesktop(std::string* error = nullptr);

// The scene embedded at build time (share/desktops/demo.json).
const std::string& builtInDemoScene();

// Path of the screenshot tool that stands in for /usr/sbin/screencapture: "screencapture"
// beside the running executable, or $NEROLET_SCREENCAPTURE when set.
std::string screenCaptureToolPath();
// The user's temporary directory ($TMPDIR or /tmp), with a trailing slash.
std::string temporaryDirectory();

// Installs a world for a scope (tests); restores the previous one afterwards.
class ScopedDesktop {
 public:
  explicit ScopedDesktop(std::shared_ptr<sim::World> world);
  ~ScopedDesktop();
  ScopedDesktop(const ScopedDesktop&) = delete;
  ScopedDesktop& operator=(const ScopedDesktop&) = delete;
  sim::World& world() const { return *world_; }

 private:
  std::shared_ptr<sim::World> world_;
  std::shared_ptr<sim::World> previous_;
};

}  // namespace platform
