// The workspace: running applications, the frontmost application, activation, and the
// workspace notification centre. Callable from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/cf.h"

namespace platform {
class OperationQueue;
}

namespace platform::ws {

using Pid = std::int32_t;

// NSApplicationActivationPolicy numbering.
enum class ActivationPolicy : int { kRegular = 0, kAccessory = 1, kProhibited = 2 };

// A snapshot of one NSRunningApplication, taken when it was asked for.
struct RunningApplication {
  Pid processIdentifier = 0;
  std::optional<std::string> localizedName;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> bundlePath;      // path of bundleURL
  std::optional<std::string> executablePath;  // path of executableURL
  ActivationPolicy activationPolicy = ActivationPolicy::kRegular;
  bool terminated = false;
  bool active = false;  // the active (frontmost) application
  bool hidden = false;
  friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// NSWorkspace.runningApplications, in the workspace's order (terminated ones included while the
// desktop still lists them).
std::vector<RunningApplication> runningApplications();
// NSRunningApplication(processIdentifier:): none when no application has that pid.
std::optional<RunningApplication> runningApplication(Pid pid);
// NSWorkspace.frontmostApplication.
std::optional<RunningApplication> frontmostApplication();

// NSApplicationActivationOptions.
inline constexpr std::uint32_t kActivateAllWindows = 1;
inline constexpr std::uint32_t kActivateIgnoringOtherApps = 2;
// -[NSRunningApplication activateWithOptions:]: false when the application is gone, terminated
// or may not be activated (prohibited policy). Activation posts the activation notification.
bool activate(Pid pid, std::uint32_t options);

// Notification names and user-info keys.
inline constexpr std::string_view kDidActivateApplicationNotification =
    "NSWorkspaceDidActivateApplicationNotification";
inline constexpr std::string_view kDidDeactivateApplicationNotification =
    "NSWorkspaceDidDeactivateApplicationNotification";
inline constexpr std::string_view kDidLaunchApplicationNotification =
    "NSWorkspaceDidLaunchApplicationNotification";
inline constexpr std::string_view kDidTerminateApplicationNotification =
    "NSWorkspaceDidTerminateApplicationNotification";
inline constexpr std::string_view kApplicationKey = "NSWorkspaceApplicationKey";

struct Notification {
  using UserInfoValue = std::variant<RunningApplication, cf::Value>;
  std::string name;
  std::map<std::string, UserInfoValue, std::less<>> userInfo;
  // The running application under kApplicationKey, when it is one.
  const RunningApplication* application() const;
};

using ObserverToken = std::uint64_t;
// Registers a block for a notification name (empty: every name) from any sender, run on the
// given queue (which must outlive the registration; nullptr: on the posting thread). Workspace
// notifications are delivered promptly whatever the main thread is doing, including sleeping
// through base::clock() — changes made by other processes are noticed by a watcher thread.
ObserverToken addObserver(std::string_view name, OperationQueue* queue,
                          std::function<void(const Notification&)> block);
void removeObserver(ObserverToken token);

}  // namespace platform::ws
