// Keeps the user's front application in front while an action works on another one in the
// background (only while the restore-focus setting is on).
//
// Threading: leases are taken and ended on the action's thread; activations are handled on the
// guard's own queue thread, which the workspace delivers them to while the action sleeps. The
// guard's lock guards the leases and is never held while activating an application.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "platform/ws.h"

namespace platform {
class OperationQueue;
}

namespace tandrel {

class FocusStealGuard {
 public:
  struct Lease {
    std::optional<std::int32_t> targetPid;  // absent: every other application is countered
    std::int32_t restoreTo = 0;
    base::MonoTime deadline{};
  };

  // How long a lease counters activations at most, should its action never end it.
  static constexpr std::chrono::seconds kLeaseLifetime{5};
  // How long a lease outlives its action: activations caused by the action's last event
  // arrive a moment after it was posted and must still be countered.
  static constexpr double kReleaseDelaySeconds = 0.05;

  FocusStealGuard(bool enabled, base::Clock& clock);
  // Stops observing activations before the queue that handles them ends.
  ~FocusStealGuard();
  FocusStealGuard(const FocusStealGuard&) = delete;
  FocusStealGuard& operator=(const FocusStealGuard&) = delete;

  // A lease for one action on `targetPid`, or none when the guard is off, there is no front
  // application or the target is already in front.
  std::optional<std::string> beginFor(std::int32_t targetPid);
  // Ends the lease kReleaseDelaySeconds later; none returns at once.
  void end(const std::optional<std::string>& leaseId);

  std::string begin(std::optional<std::int32_t> targetPid, std::int32_t restoreTo);
  // Drops a lease at once.
  void remove(const std::string& leaseId);
  void handleActivation(const platform::ws::Notification& notification);

  std::size_t leaseCount() const;
  bool observerInstalled() const;
  // Blocks until the activations delivered so far have been handled (tests).
  void waitForDeliveredActivations();

 private:
  void ensureObserver();

  const bool enabled_;
  base::Clock& clock_;
  mutable std::mutex lock_;
  // Ordered by identifier so "the first matching lease" is well defined.
  std::map<std::string, Lease> leases_;
  bool observerInstalled_ = false;
  platform::ws::ObserverToken observer_ = 0;
  std::unique_ptr<platform::OperationQueue> queue_;
};

// Holds a lease for one action on every way out of a scope.
class FocusGuardScope {
 public:
  FocusGuardScope(FocusStealGuard& guard, std::int32_t targetPid)
      : guard_(guard), lease_(guard.beginFor(targetPid)) {}
  ~FocusGuardScope() { guard_.end(lease_); }
  FocusGuardScope(const FocusGuardScope&) = delete;
  FocusGuardScope& operator=(const FocusGuardScope&) = delete;

 private:
  FocusStealGuard& guard_;
  std::optional<std::string> lease_;
};

}  // namespace tandrel
