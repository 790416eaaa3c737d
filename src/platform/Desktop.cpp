/*
 * Holds the process's one desktop and works out the default paths around it. A mutex-guarded
 * shared pointer owns the world, and an atomic raw pointer mirrors it for lock-free readers; both
 * are set in installDesktop, which the default and scoped installs go through. The path functions
 * read the environment afresh at each call.
 */
#include "platform/Desktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "base/util.h"
#include "platform/dl.h"
#include "platform/sim/World.h"

namespace platform {

namespace sim {
const std::string& embeddedDemoScene();
}

namespace {
std::mutex& installMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<sim::World>& installed() {
  static std::shared_ptr<sim::World> w;
  return w;
}
}  // namespace

namespace detail {
// The raw pointer the hot paths read without taking a lock or touching a reference count.
std::atomic<sim::World*> gWorld{nullptr};
}  // namespace detail

void installDesktop(std::shared_ptr<sim::World> world) {
  std::lock_guard lock(installMutex());
  installed() = std::move(world);
  // Takes no reference: the shared pointer above is what keeps the world alive.
  detail::gWorld.store(installed().get(), std::memory_order_release);
  dl::resetForTesting();
}

std::shared_ptr<sim::World> installedDesktop() {
  std::lock_guard lock(installMutex());
  return installed();
}

std::string defaultDesktopDirectory() {
  if (const char* d = std::getenv("NEROLET_SIM_DESKTOP"); d && *d) return d;
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) {
    struct stat st {};
    // A runtime directory that is set but missing falls through to /tmp, where the user id keeps
    // users apart.
    if (::stat(x, &st) == 0 && S_ISDIR(st.st_mode)) return std::string(x) + "/nerolet-sim-desktop";
  }
  return "/tmp/nerolet-sim-" + std::to_string(::getuid());
}

bool installDefaultDesktop(std::string* error) {
  auto world = sim::World::openDirectory(defaultDesktopDirectory(), builtInDemoScene(), error);
  if (!world) return false;
  installDesktop(std::move(world));
  return true;
}

const std::string& builtInDemoScene() { return sim::embeddedDemoScene(); }

std::string screenCaptureToolPath() {
  if (const char* p = std::getenv("NEROLET_SCREENCAPTURE"); p && *p) return p;
  return base::executableDirectory() + "/screencapture";
}

std::string temporaryDirectory() {
  const char* t = std::getenv("TMPDIR");
  std::string dir = t && *t ? t : "/tmp";
  // dir is not empty here, so back() is valid; "/var/x" becomes "/var/x/".
  if (dir.back() != '/') dir.push_back('/');
  return dir;
}

ScopedDesktop::ScopedDesktop(std::shared_ptr<sim::World> world) : world_(std::move(world)) {
  // Read before the install below replaces it; nested scopes must therefore end in reverse order.
  previous_ = installedDesktop();
  installDesktop(world_);
}
ScopedDesktop::~ScopedDesktop() { installDesktop(previous_); }

}  // namespace platform
