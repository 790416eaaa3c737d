// The process-wide installed desktop. Every platform call (ax, cg, ws, screens, cursors, dl,
// spotlight, applescript) reads and changes the desktop installed here — one explicit global,
// because the platform itself is process-wide. What this process did to a desktop (messaging
// time-outs, opened libraries, a held mouse button, delivered notifications) is kept by that
// desktop, so installing a fresh one starts clean. The only other process-wide service is the
// clock (base/clock.h), which the platform calls that take time read.
//
// main() installs the shared simulated desktop with installDefaultDesktop(), with the settings
// it read from the environment when it started; tests install an in-memory world with
// ScopedDesktop. With nothing installed, calls behave as on a machine without these services:
// accessibility answers kAXErrorAPIDisabled, the window list is unavailable, no applications
// run.
#pragma once

#include <memory>
#include <string>

namespace platform {

namespace sim {
class World;
}

// Where this process finds its desktop and the platform's tools. A program reads them from its
// environment once, when it starts, and installs them with its desktop.
struct Settings {
  // The shared desktop directory: $NEROLET_SIM_DESKTOP when set and not empty, else
  // $XDG_RUNTIME_DIR/nerolet-sim-desktop when that directory exists, else
  // /tmp/nerolet-sim-<uid>.
  std::string desktopDirectory;
  // The tool that stands in for /usr/sbin/screencapture: $NEROLET_SCREENCAPTURE when set and
  // not empty, else "screencapture" beside the running executable.
  std::string screenCaptureTool;
  // The user's temporary directory ($TMPDIR when set and not empty, else /tmp), with a trailing
  // slash.
  std::string temporaryDirectory;
  // The user's home directory: $HOME when set and not empty, else the account's, else "/".
  std::string homeDirectory;

  static Settings fromEnvironment();
};

void installDesktop(std::shared_ptr<sim::World> world);
// The installed world, or null.
std::shared_ptr<sim::World> installedDesktop();

// The desktop directory the environment names (Settings::desktopDirectory).
std::string defaultDesktopDirectory();
// Opens the settings' desktop directory (creating it from the built-in demo scene when it has no
// world yet) and installs it with the settings. False, with a sentence in `error`, when that
// fails.
bool installDefaultDesktop(const Settings& settings, std::string* error = nullptr);
// The same with the settings of the environment, read now (call it when the program starts).
bool installDefaultDesktop(std::string* error = nullptr);
// Opens the settings' desktop directory as installDefaultDesktop does, without installing it:
// for tools that change the desktop without calling the platform. Null, with a sentence in
// `error`, when that fails.
std::shared_ptr<sim::World> openDefaultDesktop(const Settings& settings,
                                               std::string* error = nullptr);

// The scene embedded at build time (share/desktops/demo.json).
const std::string& builtInDemoScene();

// Path of the screenshot tool of the installed settings (Settings::screenCaptureTool); before
// any settings were installed, "screencapture" beside the running executable.
std::string screenCaptureToolPath();
// The temporary directory of the installed settings (Settings::temporaryDirectory); before any
// settings were installed, "/tmp/".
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
