// Which element has keyboard focus, system-wide. The system-wide answer can lag behind or
// miss applications that keep their own focus (Electron and the like); when it names another
// process than the one owning the front window, the front process is asked directly.
//
// Threading: main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "platform/ax.h"
#include "sensors/axcommon/AXHelpers.h"

namespace sensors::watch {

// Accessibility calls of the watcher wait at most this long for an application.
inline constexpr float kMessagingTimeoutSeconds = 0.25f;

// The owner of the frontmost normal window, leaving out the virtual cursor's windows; none
// when there is no such window or the window list cannot be read.
std::optional<platform::ax::Pid> frontmostPidViaWindowList();

// Diagnostic lines on standard error, "[watch-diag] " first, at most one a second: a message
// that comes sooner is dropped, not queued.
class Diagnostics {
 public:
  using LineSink = std::function<void(const std::string& line)>;
  Diagnostics(const base::Clock& clock, LineSink sink) : clock_(clock), sink_(std::move(sink)) {}
  void diag(std::string_view message);

 private:
  const base::Clock& clock_;
  LineSink sink_;
  std::optional<base::MonoTime> lastDiagAt_;  // none: the distant past
};

class FocusResolver {
 public:
  FocusResolver(sensors::ax::ApplicationWaker& waker, Diagnostics& diagnostics)
      : waker_(waker), diagnostics_(diagnostics) {}

  std::optional<platform::ax::Element> resolveFocused();

 private:
  void reportResumed();

  sensors::ax::ApplicationWaker& waker_;
  Diagnostics& diagnostics_;
  platform::ax::Pid rerouteMissPid_ = 0;  // 0: no miss
  long long rerouteMissCount_ = 0;
};

}  // namespace sensors::watch
