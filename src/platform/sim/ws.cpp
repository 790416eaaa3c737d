// The workspace over the installed world, and delivery of its notifications.
#include "platform/ws.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Desktop.h"
#include "platform/OperationQueue.h"
#include "platform/sim/Installed.h"

namespace platform::ws {

namespace {

RunningApplication snapshotOf(const sim::Application& a, const sim::WorldState& s) {
  RunningApplication r;
  r.processIdentifier = a.pid;
  r.localizedName = a.name;
  r.bundleIdentifier = a.bundleId;
  r.bundlePath = a.bundlePath;
  r.executablePath = a.executablePath;
  r.activationPolicy = a.policy;
  r.terminated = a.terminated;
  r.active = !a.terminated && s.frontmost == a.pid;
  r.hidden = a.hidden;
  return r;
}

struct Registration {
  ObserverToken token;
  std::string name;
  OperationQueue* queue;
  std::function<void(const Notification&)> block;
};

// Notification delivery: after every change of this process's world (a listener) and, for
// changes by other processes, from a watcher thread that sleeps on the shared desktop's notice
// of activations.
// One per process, as the platform's shared workspace and its notification centre are: the
// observers belong to the process and outlive any one desktop (an observer added before a
// desktop is installed hears it). Where delivery stands is kept by each world, so a new
// desktop starts from its own present whatever address it has.
class Center {
 public:
  static Center& shared() {
    static Center c;
    return c;
  }
  ~Center() {
    stop_ = true;
    wake();
    if (watcher_.joinable()) watcher_.join();
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  // The watcher looks again at once: the desktop was replaced, or it is to end.
  void wake() {
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
  }

  ObserverToken add(std::string_view name, OperationQueue* queue,
                    std::function<void(const Notification&)> block) {
    if (auto w = installedDesktop()) attach(*w);
    std::lock_guard lock(mutex_);
    ObserverToken t = next_++;
    regs_.push_back({t, std::string(name), queue, std::move(block)});
    if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
    return t;
  }
  bool observed() {
    std::lock_guard lock(mutex_);
    return !regs_.empty();
  }
  void remove(ObserverToken t) {
    std::lock_guard lock(mutex_);
    std::erase_if(regs_, [&](const Registration& r) { return r.token == t; });
  }

  // Delivers the activations of the installed desktop that happened since the last pump. The
  // desktop is held while it is read: another thread may install a new one meanwhile.
  void pump() {
    if (auto w = installedDesktop()) pump(*w);
  }
  void pump(sim::World& w) {
    std::lock_guard pumpLock(pumpMutex_);
    std::vector<std::pair<RunningApplication, bool>> fresh;  // app, known
    w.read([&](const sim::WorldState& s) {
      auto& impl = w.impl();  // locked by the read
      if (!impl.workspaceAttached) return;
      if (s.activationSeq < impl.workspaceSeen) {  // a desktop made anew: start from its present
        impl.workspaceSeen = s.activationSeq;
        return;
      }
      for (const auto& act : s.activations) {
        if (act.seq <= impl.workspaceSeen) continue;
        if (const sim::Application* a = s.app(act.pid)) fresh.push_back({snapshotOf(*a, s), true});
      }
      impl.workspaceSeen = s.activationSeq;
    });
    if (fresh.empty()) return;
    std::vector<Registration> regs;
    {
      std::lock_guard lock(mutex_);
      regs = regs_;
    }
    for (const auto& [app, known] : fresh) {
      Notification n;
      n.name = std::string(kDidActivateApplicationNotification);
      n.userInfo.emplace(std::string(kApplicationKey), app);
      for (const auto& r : regs) {
        if (!r.name.empty() && r.name != n.name) continue;
        if (r.queue) {
          auto block = r.block;
          r.queue->addOperation([block, n] { block(n); });
        } else {
          r.block(n);
        }
      }
    }
  }

  // Listens to a world once: activations in it from now on reach the observers.
  void attach(sim::World& w) {
    {
      // Most calls find it attached already; those never wait for a pump in progress.
      std::lock_guard lock(w.impl().mutex);
      if (w.impl().workspaceAttached) return;
    }
    std::lock_guard pumpLock(pumpMutex_);
    w.read([&](const sim::WorldState& s) {
      auto& impl = w.impl();  // locked by the read
      if (impl.workspaceAttached) return;
      impl.workspaceAttached = true;
      impl.workspaceSeen = s.activationSeq;
      impl.listeners.push_back([this] { pump(); });
    });
  }

 private:
  void watch() {
    int notice = -1;  // a watch of the installed shared desktop's notice of activations
    std::uint64_t watched = 0;
    while (!stop_) {
      bool poll = false;  // no watch to be had: look every few milliseconds instead
      {
        std::shared_ptr<sim::World> w = installedDesktop();
        const std::uint64_t id = w ? w->id() : 0;
        if (id != watched) {
          if (notice >= 0) ::close(notice);
          notice = -1;
          watched = id;
          if (w && w->isShared()) {
            notice = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            const std::string path = w->noticePath(sim::World::DesktopNotice::kActivations);
            if (notice >= 0 && ::inotify_add_watch(notice, path.c_str(), IN_MODIFY) < 0) {
              ::close(notice);
              notice = -1;
            }
          }
        }
        if (w) {
          attach(*w);
          if (w->isShared()) pump(*w);
          poll = w->isShared() && notice < 0;
        }
      }
      // Real time: this thread notices other processes' changes, whichever clock the program
      // runs on.
      pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {notice, POLLIN, 0}};
      while (::poll(fds, notice >= 0 ? 2 : 1, poll ? 5 : -1) < 0 && errno == EINTR) {
      }
      drain(wakeFd_);
      drain(notice);
    }
    if (notice >= 0) ::close(notice);
  }

  static void drain(int fd) {
    if (fd < 0) return;
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  }

  std::mutex mutex_;
  std::mutex pumpMutex_;
  std::vector<Registration> regs_;
  ObserverToken next_ = 1;
  std::atomic<bool> stop_{false};
  int wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  std::thread watcher_;
};

}  // namespace

const RunningApplication* Notification::application() const {
  auto it = userInfo.find(kApplicationKey);
  if (it == userInfo.end()) return nullptr;
  return std::get_if<RunningApplication>(&it->second);
}

std::vector<RunningApplication> runningApplications() {
  sim::World* w = detail::world();
  if (!w) return {};
  return w->read([](const sim::WorldState& s) {
    std::vector<RunningApplication> out;
    for (const auto& a : s.apps) out.push_back(snapshotOf(a, s));
    return out;
  });
}

std::optional<RunningApplication> runningApplication(Pid pid) {
  sim::World* w = detail::world();
  if (!w) return std::nullopt;
  return w->read([&](const sim::WorldState& s) -> std::optional<RunningApplication> {
    const sim::Application* a = s.app(pid);
    if (!a) return std::nullopt;
    return snapshotOf(*a, s);
  });
}

std::optional<RunningApplication> frontmostApplication() {
  sim::World* w = detail::world();
  if (!w) return std::nullopt;
  return w->read([&](const sim::WorldState& s) -> std::optional<RunningApplication> {
    const sim::Application* a = s.app(s.frontmost);
    if (!a || a->terminated) return std::nullopt;
    return snapshotOf(*a, s);
  });
}

bool activate(Pid pid, std::uint32_t) {
  sim::World* w = detail::world();
  return w && w->activate(pid);
}

ObserverToken addObserver(std::string_view name, OperationQueue* queue,
                          std::function<void(const Notification&)> block) {
  return Center::shared().add(name, queue, std::move(block));
}

void removeObserver(ObserverToken token) {
  Center::shared().remove(token);
}

}  // namespace platform::ws

namespace platform::detail {

void attachWorkspaceObservers() {
  ws::Center& center = ws::Center::shared();
  if (!center.observed()) return;
  if (auto w = installedDesktop()) center.attach(*w);
  center.wake();
}

}  // namespace platform::detail
