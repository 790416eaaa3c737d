/*
 * Brings the user's application back to the front when another one is activated while a lease is
 * live. Taking a lease records which application to restore and, the first time, installs one
 * workspace observer. Activations then arrive on the queue's thread, where they are compared with
 * the live leases, while the action's thread adds and removes leases under the same lock. Ending a
 * lease waits briefly before removing it.
 */
#include "tandrel/support/FocusStealGuard.h"

#include "base/util.h"
#include "platform/OperationQueue.h"

namespace tandrel {

namespace ws = platform::ws;

FocusStealGuard::FocusStealGuard(bool enabled, base::Clock& clock)
    : enabled_(enabled), clock_(clock) {}

FocusStealGuard::~FocusStealGuard() {
  if (observerInstalled_) ws::removeObserver(observer_);
  // The queue joins its thread here, after the last handler that may still hold `this`.
  queue_.reset();
}

std::optional<std::string> FocusStealGuard::beginFor(std::int32_t targetPid) {
  if (!enabled_) return std::nullopt;
  const std::optional<ws::RunningApplication> front = ws::frontmostApplication();
  if (!front) return std::nullopt;
  if (front->processIdentifier == targetPid) return std::nullopt;
  // The lease names no target, so helper applications are countered too. With 100 in front and an
  // action on 200, activating either 200 or 300 brings 100 back.
  return begin(std::nullopt, front->processIdentifier);
}

void FocusStealGuard::end(const std::optional<std::string>& leaseId) {
  if (!leaseId) return;
  // The wait comes before remove takes the lock, so the handler can still find the lease and
  // counter late activations meanwhile.
  clock_.sleepForSeconds(kReleaseDelaySeconds);
  remove(*leaseId);
}

std::string FocusStealGuard::begin(std::optional<std::int32_t> targetPid, std::int32_t restoreTo) {
  // Must run before the lock is taken below, since it takes the same non-recursive mutex. It also
  // puts the observer in place before the caller starts its action.
  ensureObserver();
  std::string id = base::uuidUpper();
  Lease lease{targetPid, restoreTo, clock_.now() + kLeaseLifetime};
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
    // Set before the lock is released, so a later call returns above and cannot install a second
    // observer or replace the queue.
    observerInstalled_ = true;
    // The workspace delivers activations on this queue's own thread, so they are handled
    // while the request thread sleeps through an action.
    queue_ = std::make_unique<platform::OperationQueue>();
  }
  observer_ = ws::addObserver(
      ws::kDidActivateApplicationNotification, queue_.get(),
      [this](const ws::Notification& notification) { handleActivation(notification); });
}

void FocusStealGuard::handleActivation(const ws::Notification& notification) {
  const ws::RunningApplication* app = notification.application();
  if (app == nullptr) return;
  const std::int32_t activated = app->processIdentifier;
  const base::MonoTime now = clock_.now();
  std::optional<std::int32_t> restoreTo;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = leases_.begin(); it != leases_.end();) {
      // Expired leases are dropped here, before matching, and not by a timer. One taken at 10 s
      // still counters at 14.9 s and is gone at 15 s; until an activation arrives it stays in
      // leaseCount.
      if (it->second.deadline <= now) {
        it = leases_.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& [id, lease] : leases_) {
      const bool matches =
          lease.targetPid ? activated == *lease.targetPid : activated != lease.restoreTo;
      if (matches) {
        restoreTo = lease.restoreTo;
        break;
      }
    }
  }
  // Restoring 100 raises an activation of 100 itself, which a lease without a target does not
  // match. This check also stops a lease whose target equals restoreTo from reactivating it
  // endlessly.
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

void FocusStealGuard::waitForDeliveredActivations() {
  platform::OperationQueue* queue = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue = queue_.get();
  }
  // Waits without the lock, because the handlers being waited for need it and would otherwise
  // deadlock with this thread.
  if (queue != nullptr) queue->waitUntilAllOperationsAreFinished();
}

}  // namespace tandrel
