#include "tandrel/actions/FocusStealGuard.h"

#include <cstdlib>
#include <cstring>

#include "base/util.h"
#include "platform/OperationQueue.h"

namespace tandrel {

namespace ws = platform::ws;

bool focusRestoreEnabled() {
  const char* raw = std::getenv("DESKTOP_AUTOMATION_RESTORE_FOCUS");
  if (raw == nullptr) return false;
  return std::strcmp(raw, "1") == 0 || std::strcmp(raw, "true") == 0 ||
         std::strcmp(raw, "yes") == 0 || std::strcmp(raw, "on") == 0;
}

FocusStealGuard::FocusStealGuard() = default;
FocusStealGuard::~FocusStealGuard() = default;

FocusStealGuard& FocusStealGuard::shared() {
  // Never destroyed: the observer's queue may still run a handler while the process exits.
  static FocusStealGuard* const instance = new FocusStealGuard();
  return *instance;
}

std::string FocusStealGuard::begin(std::optional<std::int32_t> targetPid, std::int32_t restoreTo) {
  ensureObserver();
  std::string id = base::uuidUpper();
  Lease lease{targetPid, restoreTo, base::clock().now() + std::chrono::seconds(5)};
  std::lock_guard<std::mutex> guard(lock_);
  leases_.emplace(id, lease);
  return id;
}

void FocusStealGuard::remove(const std::string& leaseId) {
  std::lock_guard<std::mutex> guard(lock_);
  leases_.erase(leaseId);
}

void FocusStealGuard::ensureObserver() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (observerInstalled_) return;
    observerInstalled_ = true;
    // The workspace delivers activations on this queue's own thread, so they are handled
    // while the request thread sleeps through an action.
    queue_ = std::make_unique<platform::OperationQueue>();
  }
  // The guard lives for the whole process (see shared()), so the handler may hold it plainly.
  ws::addObserver(ws::kDidActivateApplicationNotification, queue_.get(),
                  [this](const ws::Notification& notification) { handleActivation(notification); });
}

void FocusStealGuard::handleActivation(const ws::Notification& notification) {
  const ws::RunningApplication* app = notification.application();
  if (app == nullptr) return;
  const std::int32_t activated = app->processIdentifier;
  const base::MonoTime now = base::clock().now();
  std::optional<std::int32_t> restoreTo;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = leases_.begin(); it != leases_.end();) {
      if (it->second.deadline <= now) {
        it = leases_.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& [id, lease] : leases_) {
      const bool matches = lease.targetPid ? activated == *lease.targetPid : activated != lease.restoreTo;
      if (matches) {
        restoreTo = lease.restoreTo;
        break;
      }
    }
  }
  if (!restoreTo || *restoreTo == activated) return;
  // Activating an application that has quit simply fails; nothing else to do then.
  if (ws::runningApplication(*restoreTo)) ws::activate(*restoreTo, 0);
}

std::size_t FocusStealGuard::leaseCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return leases_.size();
}

bool FocusStealGuard::observerInstalled() const {
  std::lock_guard<std::mutex> guard(lock_);
  return observerInstalled_;
}

std::optional<std::string> beginFocusGuard(std::int32_t targetPid) {
  if (!focusRestoreEnabled()) return std::nullopt;
  const std::optional<ws::RunningApplication> front = ws::frontmostApplication();
  if (!front) return std::nullopt;
  if (front->processIdentifier == targetPid) return std::nullopt;
  return FocusStealGuard::shared().begin(std::nullopt, front->processIdentifier);
}

void endFocusGuard(const std::optional<std::string>& leaseId) {
  if (!leaseId) return;
  base::clock().sleepForSeconds(0.05);
  FocusStealGuard::shared().remove(*leaseId);
}

}  // namespace tandrel
