// Keeps the user's front application in front while an action works on another one in the
// background (only while DESKTOP_AUTOMATION_RESTORE_FOCUS is on).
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

// DESKTOP_AUTOMATION_RESTORE_FOCUS is exactly "1", "true", "yes" or "on"; read on every call.
bool focusRestoreEnabled();

class FocusStealGuard {
 public:
  struct Lease {
    std::optional<std::int32_t> targetPid;  // absent: every other application is countered
    std::int32_t restoreTo = 0;
    base::MonoTime deadline{};
  };

  static FocusStealGuard& shared();

  std::string begin(std::optional<std::int32_t> targetPid, std::int32_t restoreTo);
  // Drops a lease at once (endFocusGuard waits first).
  void remove(const std::string& leaseId);
  void ensureObserver();
  void handleActivation(const platform::ws::Notification& notification);

  std::size_t leaseCount() const;
  bool observerInstalled() const;

  FocusStealGuard();
  ~FocusStealGuard();
  FocusStealGuard(const FocusStealGuard&) = delete;
  FocusStealGuard& operator=(const FocusStealGuard&) = delete;

 private:
  mutable std::mutex lock_;
  // Ordered by identifier so "the first matching lease" is well defined.
  std::map<std::string, Lease> leases_;
  bool observerInstalled_ = false;
  std::unique_ptr<platform::OperationQueue> queue_;
};

// A lease for one action on `targetPid`, or none when the switch is off, there is no front
// application or the target is already in front.
std::optional<std::string> beginFocusGuard(std::int32_t targetPid);
// Ends the lease 0.05 s later (so activations caused by the action's last event are still
// countered); none returns at once.
void endFocusGuard(const std::optional<std::string>& leaseId);

// Ends the lease on every way out of a scope.
class FocusGuardScope {
 public:
  explicit FocusGuardScope(std::int32_t targetPid) : lease_(beginFocusGuard(targetPid)) {}
  ~FocusGuardScope() { endFocusGuard(lease_); }
  FocusGuardScope(const FocusGuardScope&) = delete;
  FocusGuardScope& operator=(const FocusGuardScope&) = delete;

 private:
  std::optional<std::string> lease_;
};

}  // namespace tandrel
