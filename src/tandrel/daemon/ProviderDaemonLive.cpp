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
#include "tandrel/support/Settings.h"

namespace tandrel {

namespace {

class LiveProviderOperations final : public ProviderOperations {
 public:
  DetailedSnapshot snapshotDetailed(const std::string& app, bool showFullText, bool showOverlay,
                                    bool includeScreenshot,
                                    std::optional<std::int64_t> screenshotIfTextUnder) override {
    return tandrel::snapshotDetailed(app, showFullText, showOverlay, includeScreenshot, screenshotIfTextUnder);
  }
  std::vector<RunningAppJSON> runningApps() override { return tandrel::runningApps(); }

  ActionOutcome performClick(const ClickRequest& request) override { return tandrel::performClick(request); }
  void performSecondaryAction(const std::string& app, const std::string& elementIndex,
                              const std::string& action) override {
    tandrel::performSecondaryAction(app, elementIndex, action);
  }
  ActionOutcome performScroll(const std::string& app, const std::string& direction, double pages,
                              std::optional<double> x, std::optional<double> y,
                              const std::optional<std::string>& elementIndex,
                              const std::optional<BackgroundTargetWindow>& targetWindow) override {
    return tandrel::performScroll(app, direction, pages, x, y, elementIndex, targetWindow);
  }
  void performDrag(const std::string& app, double fromX, double fromY, double toX, double toY,
                   std::optional<bool> allowGlobalPointerFallback) override {
    tandrel::performDrag(app, fromX, fromY, toX, toY, allowGlobalPointerFallback);
  }
  ActionOutcome typeText(const std::string& text, const std::optional<std::string>& app,
                         TextInputMode mode) override {
    return tandrel::typeText(text, app, mode);
  }
  ActionOutcome typeAt(const std::string& app, const std::optional<std::string>& role,
                       const std::optional<std::string>& name, std::optional<double> x, std::optional<double> y,
                       const std::optional<std::string>& placeholder, const std::optional<std::string>& elementIndex,
                       const std::string& text, TextInputMode mode,
                       const std::optional<BackgroundTargetWindow>& targetWindow) override {
    return tandrel::typeAt(app, role, name, x, y, placeholder, elementIndex, text, mode, targetWindow);
  }
  void pressKey(const std::string& key, const std::optional<std::string>& app) override {
    tandrel::pressKey(key, app);
  }
  void setValue(const std::string& app, const std::optional<std::string>& role,
                const std::optional<std::string>& name, const std::optional<std::string>& placeholder,
                const std::optional<std::string>& elementIndex, const std::string& value) override {
    tandrel::setValue(app, role, name, placeholder, elementIndex, value);
  }

  MouseButtonKind mouseButtonKind(const std::optional<std::string>& name) override {
    return tandrel::mouseButtonKind(name);
  }
  TextInputMode textInputMode(const std::optional<std::string>& mode) override {
    return tandrel::textInputMode(mode);
  }

  void setElementHooks(ElementHandleResolver handle, ElementWindowResolver window) override {
    elementHandleResolver = std::move(handle);
    elementWindowResolver = std::move(window);
  }

  std::optional<WindowServerWindowGeometry> windowServerWindowGeometry(std::uint32_t windowId) override {
    return tandrel::windowServerWindowGeometry(windowId);
  }
  WindowServerForegroundSample windowServerForegroundSample(base::Point at) override {
    return tandrel::windowServerForegroundSample(at);
  }

  AXTargetServices axTargetServices() override {
    AXTargetServices services;
    services.elementPid = [](const AXElement& element) -> std::optional<std::int32_t> {
      platform::ax::Pid pid = 0;
      if (platform::ax::getPid(element, pid) != platform::ax::kAXErrorSuccess) return std::nullopt;
      return static_cast<std::int32_t>(pid);
    };
    services.elementRect = [](const AXElement& element) { return axRect(element); };
    services.windowNumber = [](const AXElement& element) { return axWindowNumber(element); };
    services.validatedCapturedWindow = [](const std::optional<AXWindowBinding>& binding,
                                          std::optional<std::int32_t> sourcePid,
                                          std::optional<std::uint32_t> sourceWindowId, const base::Rect& expected) {
      return validatedCapturedAXWindow(binding, sourcePid, sourceWindowId, expected,
                                       [](std::uint32_t id) { return tandrel::windowServerWindowGeometry(id); });
    };
    services.clickPoint = [](const AXElement& element) { return tandrel::clickPoint(element); };
    services.safeClickPoints = [](const AXElement& element) { return tandrel::safeClickPoints(element); };
    services.elementAtPoint = [](base::Point point) -> std::optional<AXElement> {
      AXElement hit;
      const platform::ax::AXError error = platform::ax::copyElementAtPosition(
          platform::ax::createSystemWide(), static_cast<float>(point.x), static_cast<float>(point.y), hit);
      if (error != platform::ax::kAXErrorSuccess || hit.isNull()) return std::nullopt;
      return hit;
    };
    services.elementIsOrHasAncestor = [](const AXElement& element, const AXElement& ancestor, int depthLimit) {
      return tandrel::elementIsOrHasAncestor(element, ancestor, depthLimit);
    };
    return services;
  }
};

}  // namespace

std::unique_ptr<ProviderOperations> makeLiveProviderOperations() {
  return std::make_unique<LiveProviderOperations>();
}

void runProviderDaemon(CommandIO& io) {
  if (envFlag("DESKTOP_AUTOMATION_SHOW_VIRTUAL_INPUT", true)) {
    // Overlays of an earlier daemon would fight the one this daemon starts over the cursor.
    StrayOverlayReaperOptions reaper;
    reaper.diagnostics = &io.err;
    reapStrayOverlayProcesses(reaper);
    removeOverlayPidFile();
  }
  std::unique_ptr<ProviderOperations> operations = makeLiveProviderOperations();
  ProviderDaemon daemon(*operations);
  FdLineSource input(0);
  daemon.run(input, io.out);
}

}  // namespace tandrel
