#include "platform/appkit/Programs.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/util.h"
#include "platform/Desktop.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/DesktopWindows.h"
#include "platform/appkit/DirectoryWatch.h"
#include "platform/appkit/HotKeys.h"
#include "platform/appkit/ProgramAccessibility.h"
#include "platform/sim/ProgramChannel.h"
#include "platform/sim/World.h"

namespace platform::appkit::detail {
namespace {

// This process as a program of the desktop: which desktop it registered with and what it
// last saw of its request directory. Main thread only.
struct ProgramState {
  bool launched = false;
  ActivationPolicy policy = ActivationPolicy::kRegular;
  std::weak_ptr<sim::World> registeredIn;
  std::string requestDirectory;
  timespec seenChange{};
  bool seenChangeSettled = false;
};
ProgramState& program() {
  static ProgramState* s = new ProgramState();  // lives until exit
  return *s;
}

sim::Pid ownPid() {
  return static_cast<sim::Pid>(::getpid());
}

ws::ActivationPolicy desktopPolicy(ActivationPolicy p) {
  switch (p) {
    case ActivationPolicy::kRegular:
      return ws::ActivationPolicy::kRegular;
    case ActivationPolicy::kAccessory:
      return ws::ActivationPolicy::kAccessory;
    case ActivationPolicy::kProhibited:
      return ws::ActivationPolicy::kProhibited;
  }
  return ws::ActivationPolicy::kRegular;
}

std::string executablePath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

void installLocalServer() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  sim::channel::LocalServer server;
  server.serve = [](const sim::channel::Request& request) {
    return program_accessibility::answer(request);
  };
  server.onServingThread = [] { return isMainThread(); };
  server.post = [](std::function<void()> block) { main_queue::async(std::move(block)); };
  sim::channel::setLocalServer(std::move(server));
}

void registerWith(const std::shared_ptr<sim::World>& world) {
  auto& p = program();
  p.registeredIn = world;
  p.requestDirectory.clear();
  p.seenChangeSettled = false;
  const std::string name = desktop::processName();
  const std::string exe = executablePath();
  const ws::ActivationPolicy policy = desktopPolicy(p.policy);
  world->modify([&](sim::WorldState& s) {
    sim::Application* a = s.app(ownPid());
    if (!a) a = &s.addApp(ownPid(), name);
    a->program = true;
    a->name = name;
    if (!exe.empty()) a->executablePath = exe;
    a->policy = policy;
    a->terminated = false;
  });
  p.requestDirectory = sim::channel::requestDirectory(*world, ownPid(), true);
}

void ensureRegistered() {
  auto& p = program();
  if (!p.launched) return;
  auto world = installedDesktop();
  if (!world || p.registeredIn.lock() == world) return;
  registerWith(world);
}

// Requests of other processes, read when the directory changed since the last look. File
// times are coarse: a change no older than this may hide a later one of the same tick.
constexpr auto kSettled = std::chrono::milliseconds(100);

// `notified`: a watch on the directory saw something arrive, so it is read whatever its time.
bool serveWaitingRequests(bool notified) {
  auto& p = program();
  if (p.requestDirectory.empty()) return false;
  struct stat st {};
  if (::stat(p.requestDirectory.c_str(), &st) != 0) return false;
  const bool same =
      st.st_mtim.tv_sec == p.seenChange.tv_sec && st.st_mtim.tv_nsec == p.seenChange.tv_nsec;
  if (same && p.seenChangeSettled && !notified) return false;
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  p.seenChange = st.st_mtim;
  p.seenChangeSettled = std::chrono::system_clock::now() - modified > kSettled;
  return sim::channel::serveDirectory(p.requestDirectory, ownPid(),
                                      [](const sim::channel::Request& request) {
                                        return program_accessibility::answer(request);
                                      }) > 0;
}

// Requests arrive by rename into the request directory; a watch on it lets an idle program
// sleep until one comes instead of looking every few milliseconds. Without a watch (a desktop
// in memory, or no watch to be had) the directory is looked at on every pass.
class ProgramSource : public RunLoopSource {
 public:
  bool perform() override {
    ensureRegistered();
    const std::string& dir = program().requestDirectory;
    if (dir != watched_) {
      watch_.close();
      watched_ = dir;
      if (!dir.empty()) watch_.open(dir, IN_MOVED_TO | IN_CREATE | IN_CLOSE_WRITE | IN_DELETE_SELF);
      return serveWaitingRequests(true);  // whatever came before the watch
    }
    if (watch_.fd() < 0) return serveWaitingRequests(false);
    if (descriptorQuiet() || !watch_.drain()) return false;
    return serveWaitingRequests(true);
  }

  WaitDescriptor waitDescriptor() const override { return {watch_.fd(), watch_.serial()}; }

 private:
  std::string watched_;
  DirectoryWatch watch_;
};

}  // namespace

std::shared_ptr<RunLoopSource> programSource() {
  return std::make_shared<ProgramSource>();
}

void programDidFinishLaunching(ActivationPolicy policy) {
  auto& p = program();
  p.policy = policy;
  p.launched = true;
  installLocalServer();
  ensureRegistered();
}

void programPolicyChanged(ActivationPolicy policy) {
  auto& p = program();
  p.policy = policy;
  if (!p.launched) return;
  ensureRegistered();
  auto world = installedDesktop();
  if (!world) return;
  const bool front = world->modify([&](sim::WorldState& s) {
    if (sim::Application* a = s.app(ownPid())) a->policy = desktopPolicy(policy);
    return s.frontmost == ownPid();
  });
  // An application that may not be active stops being it.
  if (front && policy == ActivationPolicy::kProhibited) deactivateProgram();
}

void programWillTerminate() {
  carbon::detail::releaseAllHotKeys();
  auto& p = program();
  if (!p.launched) return;
  auto world = installedDesktop();
  if (!world) return;
  deactivateProgram();
  world->modify([](sim::WorldState& s) {
    std::erase_if(s.apps, [](const sim::Application& a) { return a.pid == ownPid() && a.program; });
  });
  if (!p.requestDirectory.empty()) ::rmdir(p.requestDirectory.c_str());
  world->closeInput(ownPid());
  p.registeredIn.reset();
}

bool programIsActive() {
  auto world = installedDesktop();
  return world && world->read([](const sim::WorldState& s) { return s.frontmost == ownPid(); });
}

bool activateProgram() {
  ensureRegistered();
  auto world = installedDesktop();
  return world && world->activate(ownPid());
}

void deactivateProgram() {
  auto world = installedDesktop();
  if (!world) return;
  const sim::Pid next = world->read([](const sim::WorldState& s) -> sim::Pid {
    if (s.frontmost != ownPid()) return -1;
    for (auto it = s.activations.rbegin(); it != s.activations.rend(); ++it) {
      const sim::Application* a = s.app(it->pid);
      if (it->pid != ownPid() && a && !a->terminated &&
          a->policy != ws::ActivationPolicy::kProhibited)
        return it->pid;
    }
    return 0;
  });
  if (next < 0) return;
  if (next == 0 || !world->activate(next)) {
    world->modify([](sim::WorldState& s) {
      if (s.frontmost == ownPid()) s.frontmost = 0;
    });
  }
}

}  // namespace platform::appkit::detail
