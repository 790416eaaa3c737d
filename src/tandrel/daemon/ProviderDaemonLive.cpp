// The daemon's operations bound to the real snapshot and action sides, and the program's
// daemon start. Kept apart from the daemon core so that the core's tests link without them.
#include <utility>

#include "platform/ax.h"
#include "tandrel/actions/DesktopActions.h"
#include "tandrel/actions/ElementResolver.h"
#include "tandrel/actions/KeyboardInput.h"
#include "tandrel/actions/ScrollDragValue.h"
#include "tandrel/actions/SecondaryActions.h"
#include "tandrel/actions/TextEntry.h"
#include "tandrel/bridge/VirtualCursorBridge.h"
#include "tandrel/daemon/ProviderDaemon.h"
#include "tandrel/snapshot/AccessibilitySnapshot.h"
#include "tandrel/snapshot/RunningApplications.h"
#include "tandrel/support/AXWindowBinding.h"
#include "tandrel/support/CapturedWindowValidation.h"
#include "tandrel/support/Services.h"

namespace tandrel {

namespace {

// Adapts the ProviderOperations interface to the free functions of the same names, handing the
// shared Services along where a function takes them. The tandrel:: qualifier in the overrides is
// needed: an unqualified name would find the member first, which for windowServerWindowGeometry
// would mean calling itself without end.
class LiveProviderOperations final : public ProviderOperations {
 public:
  explicit LiveProviderOperations(Services& services) : services_(services) {}

  DetailedSnapshot snapshotDetailed(const SnapshotRequest& request) override {
    return tandrel::snapshotDetailed(services_, request);
  }
  // This call gets only the clock and the home directory, not the whole Services object.
  std::vector<RunningAppJSON> runningApps() override {
    return tandrel::runningApps(services_.clock, services_.settings.homeDirectory);
  }

  ActionOutcome performClick(const ClickRequest& request) override {
    return tandrel::performClick(services_, request);
  }
  void performSecondaryAction(const SecondaryActionRequest& request) override {
    tandrel::performSecondaryAction(services_, request);
  }
  ActionOutcome performScroll(const ScrollRequest& request) override {
    return tandrel::performScroll(services_, request);
  }
  void performDrag(const DragRequest& request) override {
    tandrel::performDrag(services_, request);
  }
  ActionOutcome typeText(const TypeTextRequest& request) override {
    return tandrel::typeText(services_, request);
  }
  ActionOutcome typeAt(const TypeAtRequest& request) override {
    return tandrel::typeAt(services_, request);
  }
  void pressKey(const PressKeyRequest& request) override { tandrel::pressKey(services_, request); }
  void setValue(const SetValueRequest& request) override { tandrel::setValue(services_, request); }

  // Both hooks are replaced together in the same Services object that the action calls above pass
  // on, so an action started after this call is handed the new pair.
  void setElementHooks(ElementHandleResolver handle, ElementWindowResolver window) override {
    services_.hooks.handle = std::move(handle);
    services_.hooks.window = std::move(window);
  }

  std::optional<WindowServerWindowGeometry> windowServerWindowGeometry(
      std::uint32_t windowId) override {
    return tandrel::windowServerWindowGeometry(windowId);
  }
  WindowServerForegroundSample windowServerForegroundSample(base::Point at) override {
    return tandrel::windowServerForegroundSample(at);
  }

  // Fills a table of callbacks with live Accessibility and window-server calls, in the form that
  // resolveAXDesktopTarget takes. The windowNumber callback captures `this`, so the table must not
  // be used after this object is gone; the other callbacks capture nothing.
  AXTargetServices axTargetServices() override {
    AXTargetServices services;
    // A failed query gives nullopt, which validatedTargetSurfaceWindow treats like a changed owner
    // when it asks about the target element, so an element whose process cannot be read is
    // refused.
    services.elementPid = [](const AXElement& element) -> std::optional<std::int32_t> {
      platform::ax::Pid pid = 0;
      if (platform::ax::getPid(element, pid) != platform::ax::kAXErrorSuccess) return std::nullopt;
      return static_cast<std::int32_t>(pid);
    };
    services.elementRect = [](const AXElement& element) { return axRect(element); };
    services.windowNumber = [this](const AXElement& element) {
      return axWindowNumber(services_.symbols, element);
    };
    // Ties the captured-window validation to the window server: the inner lambda is how it looks
    // up the present geometry of a window id. The resolver passes the window's live Accessibility
    // rectangle as `expected`.
    services.validatedCapturedWindow =
        [](const std::optional<AXWindowBinding>& binding, std::optional<std::int32_t> sourcePid,
           std::optional<std::uint32_t> sourceWindowId, const base::Rect& expected) {
          return validatedCapturedAXWindow(
              binding, sourcePid, sourceWindowId, expected,
              [](std::uint32_t id) { return tandrel::windowServerWindowGeometry(id); });
        };
    services.clickPoint = [](const AXElement& element) { return tandrel::clickPoint(element); };
    services.safeClickPoints = [](const AXElement& element) {
      return tandrel::safeClickPoints(element);
    };
    // Asks the system-wide element, not one application, so an element of another application
    // covering the point is what comes back, and the ancestor test can then reject the point.
    services.elementAtPoint = [](base::Point point) -> std::optional<AXElement> {
      AXElement hit;
      // The Accessibility call takes floats. The resolver tests whole-number points only, and a
      // float holds whole numbers exactly up to 16,777,216, so no screen coordinate shifts in the
      // conversion.
      const platform::ax::AXError error = platform::ax::copyElementAtPosition(
          platform::ax::createSystemWide(), static_cast<float>(point.x),
          static_cast<float>(point.y), hit);
      // Success with a null element also counts as no hit, so a caller that gets a value can rely
      // on a non-null element.
      if (error != platform::ax::kAXErrorSuccess || hit.isNull()) return std::nullopt;
      return hit;
    };
    services.elementIsOrHasAncestor = [](const AXElement& element, const AXElement& ancestor,
                                         int depthLimit) {
      return tandrel::elementIsOrHasAncestor(element, ancestor, depthLimit);
    };
    return services;
  }

 private:
  // Borrowed, not owned: the Services object has to outlive this one.
  Services& services_;
};

}  // namespace

// The returned object keeps a reference to `services`, so the caller must destroy it before the
// Services.
std::unique_ptr<ProviderOperations> makeLiveProviderOperations(Services& services) {
  return std::make_unique<LiveProviderOperations>(services);
}

// Wires the live operations into a daemon and runs it on standard input and io.out. The operations
// are declared before the daemon, so on return the daemon is destroyed first and never outlives
// the object it was given.
void runProviderDaemon(CommandIO& io, Services& services) {
  if (services.settings.showVirtualInput) {
    // Overlays of an earlier daemon would fight the one this daemon starts over the cursor.
    StrayOverlayReaperOptions reaper;
    // Diagnostics go to the error stream because io.out carries the daemon's answers, and a stray
    // line there would land among them.
    reaper.diagnostics = &io.err;
    reapStrayOverlayProcesses(reaper);
    removeOverlayPidFile();
  }
  std::unique_ptr<ProviderOperations> operations = makeLiveProviderOperations(services);
  ProviderDaemonOptions options;
  options.settleMs = services.settings.actionSettleMs;
  ProviderDaemon daemon(*operations, services.clock, options);
  // Descriptor 0 is standard input: requests come in there and answers leave through io.out.
  FdLineSource input(0);
  daemon.run(input, io.out);
}

}  // namespace tandrel
