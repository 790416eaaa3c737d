#include "platform/Desktop.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/util.h"
#include "platform/RunLoop.h"
#include "platform/sim/Installed.h"

namespace platform {

namespace sim {
const std::string& embeddedDemoScene();
// The same text without a copy: a desktop that is already made never reads it.
std::string_view embeddedDemoSceneText();
}  // namespace sim

namespace {
std::mutex& installMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<sim::World>& installed() {
  static std::shared_ptr<sim::World> w;
  return w;
}
// Installed with the desktop by installDefaultDesktop; none in processes (tests) that install
// a world of their own.
std::optional<Settings>& installedSettings() {
  static std::optional<Settings> s;
  return s;
}
}  // namespace

namespace detail {
// The raw pointer the hot paths read without taking a lock or touching a reference count.
std::atomic<sim::World*> gWorld{nullptr};
}  // namespace detail

void installDesktop(std::shared_ptr<sim::World> world) {
  {
    std::lock_guard lock(installMutex());
    installed() = std::move(world);
    detail::gWorld.store(installed().get(), std::memory_order_release);
  }
  detail::attachWorkspaceObservers();
  // The main loop's sources wait on what the old desktop would tell them: they look again.
  RunLoop::main().wake();
}

std::shared_ptr<sim::World> installedDesktop() {
  std::lock_guard lock(installMutex());
  return installed();
}

std::string defaultDesktopDirectory() {
  if (const char* d = std::getenv("NEROLET_SIM_DESKTOP"); d && *d) return d;
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) {
    struct stat st {};
    if (::stat(x, &st) == 0 && S_ISDIR(st.st_mode)) return std::string(x) + "/nerolet-sim-desktop";
  }
  return "/tmp/nerolet-sim-" + std::to_string(::getuid());
}

namespace {
std::string defaultScreenCaptureTool() {
  return base::executableDirectory() + "/screencapture";
}
}  // namespace

Settings Settings::fromEnvironment() {
  Settings s;
  s.desktopDirectory = defaultDesktopDirectory();
  const char* tool = std::getenv("NEROLET_SCREENCAPTURE");
  s.screenCaptureTool = tool && *tool ? tool : defaultScreenCaptureTool();
  const char* tmp = std::getenv("TMPDIR");
  s.temporaryDirectory = tmp && *tmp ? tmp : "/tmp";
  if (s.temporaryDirectory.back() != '/') s.temporaryDirectory.push_back('/');
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    s.homeDirectory = home;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    s.homeDirectory = pw->pw_dir;
  } else {
    s.homeDirectory = "/";
  }
  return s;
}

std::shared_ptr<sim::World> openDefaultDesktop(const Settings& settings, std::string* error) {
  return sim::World::openDirectory(settings.desktopDirectory, sim::embeddedDemoSceneText(), error);
}

bool installDefaultDesktop(const Settings& settings, std::string* error) {
  auto world = openDefaultDesktop(settings, error);
  if (!world) return false;
  {
    std::lock_guard lock(installMutex());
    installedSettings() = settings;
  }
  installDesktop(std::move(world));
  return true;
}

bool installDefaultDesktop(std::string* error) {
  return installDefaultDesktop(Settings::fromEnvironment(), error);
}

const std::string& builtInDemoScene() {
  return sim::embeddedDemoScene();
}

std::string screenCaptureToolPath() {
  std::lock_guard lock(installMutex());
  return installedSettings() ? installedSettings()->screenCaptureTool : defaultScreenCaptureTool();
}

std::string temporaryDirectory() {
  std::lock_guard lock(installMutex());
  return installedSettings() ? installedSettings()->temporaryDirectory : "/tmp/";
}

ScopedDesktop::ScopedDesktop(std::shared_ptr<sim::World> world) : world_(std::move(world)) {
  previous_ = installedDesktop();
  installDesktop(world_);
}
ScopedDesktop::~ScopedDesktop() {
  installDesktop(previous_);
}

}  // namespace platform
