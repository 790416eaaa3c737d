// An in-memory stand-in for the snapshot and action sides: applications are plain records
// the test edits between requests, and every call the daemon makes is recorded.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "tandrel/daemon/ProviderDaemon.h"
#include "tandrel/support/CLIError.h"

namespace tandrel::testing {

using platform::ax::Element;

// The state of one application as the next snapshot will report it. Tests change the fields
// between requests to play a window that moved, vanished or was rebuilt.
struct FakeApp {
  std::int32_t pid = 0;
  std::string name;
  std::optional<std::string> bundleIdentifier;
  std::set<std::string> queries;  // lower-cased texts that resolve to this app
  std::string stateText = "window";
  // Each index listed here gets a handle in the next snapshot; removing one makes that element
  // disappear.
  std::vector<std::int64_t> indices = {0, 1, 2};
  std::optional<std::uint32_t> windowId = 42;
  RectJSON windowBounds{100, 50, 640, 400};
  // Screenshot pixels per point: bounds of 640 x 400 give a picture of 1280 x 800.
  std::int64_t screenshotScale = 2;
};

using SnapshotCall = SnapshotRequest;

class FakeProviderOperations final : public ProviderOperations {
 public:
  std::map<std::int32_t, FakeApp> apps;
  std::vector<SnapshotCall> snapshots;
  // Counts down by one for each failing snapshot, so 2 means two failures and then normal answers.
  int failNextSnapshots = 0;
  std::vector<ClickRequest> clicks;
  // Only actions that succeeded are listed, because act() throws before it adds the entry.
  std::vector<std::string> actions;    // "typeText:<text>", "pressKey:<key>", ...
  std::function<void()> duringAction;  // runs inside every action operation
  bool failAction = false;
  bool hooksInstalled = false;
  int hookInstalls = 0;
  // Sampled at the start of each action, so it tells of the latest one and stays readable after
  // the hooks are gone.
  bool hooksSetDuringAction = false;
  ElementHandleResolver handleHook;
  ElementWindowResolver windowHook;
  // Kept apart from apps. Erasing an entry plays a closed window while its application still
  // reports it, and a later change to an application's bounds does not reach this copy.
  std::map<std::uint32_t, WindowServerWindowGeometry> windows;
  WindowServerForegroundSample foreground;

  // The returned reference points into the map and stays valid when more applications are added,
  // so a test can keep it and edit the record later.
  FakeApp& addApp(std::int32_t pid, const std::string& name,
                  std::optional<std::string> bundle = std::nullopt) {
    FakeApp app;
    app.pid = pid;
    app.name = name;
    app.bundleIdentifier = bundle;
    app.queries = {base::text::lowercased(name), std::to_string(pid)};
    if (bundle) app.queries.insert(base::text::lowercased(*bundle));
    // Derived from the pid: 701 gives 40 + 701 = 741 and 2102 gives 40 + 102 = 142. Pids that are
    // equal modulo 1000 would share a window id.
    app.windowId = 40 + static_cast<std::uint32_t>(pid % 1000);
    WindowServerWindowGeometry window;
    window.id = *app.windowId;
    window.owningPid = pid;
    window.bounds = base::Rect(app.windowBounds.x, app.windowBounds.y, app.windowBounds.width,
                               app.windowBounds.height);
    windows[window.id] = window;
    // Adding a pid again replaces its record, and its window too, as the derived id is the same.
    return apps[pid] = app;
  }

  // Searches in ascending pid order, so when two applications answer to one text the lower pid
  // wins. The pointer leads to the live record; null means no match.
  FakeApp* find(const std::string& query) {
    for (auto& [pid, app] : apps) {
      if (app.queries.count(base::text::lowercased(query))) return &app;
    }
    return nullptr;
  }

  static Element elementOf(const FakeApp& app, std::int64_t index) {
    // Index 0 becomes node 10, which keeps the elements clear of node 1, the window in each
    // handle. The number does not depend on the snapshot, so the same index gives an equal element
    // every time.
    return Element::node(app.pid, static_cast<platform::ax::NodeId>(index + 10));
  }

  DetailedSnapshot snapshotDetailed(const SnapshotRequest& request) override {
    // Recorded before anything can fail, so failed requests count as well.
    snapshots.push_back(request);
    const std::string& query = request.app;
    const bool includeScreenshot = request.includeScreenshot;
    if (failNextSnapshots > 0) {
      --failNextSnapshots;
      throw CLIError("The snapshot failed.");
    }
    FakeApp* app = find(query);
    if (!app) throw CLIError("No running application matches '" + query + "'.");
    DetailedSnapshot out;
    out.snapshot.app = app->name;
    out.snapshot.bundleIdentifier = app->bundleIdentifier;
    out.snapshot.pid = app->pid;
    out.snapshot.appStateText = app->stateText;
    out.snapshot.windowId = app->windowId;
    out.snapshot.windowOwnerPid = app->pid;
    out.snapshot.windowServerBounds = app->windowBounds;
    // The screenshot fields stay unset unless asked for, which lets a test see whether the daemon
    // requested a picture.
    if (includeScreenshot) {
      out.snapshot.screenshotPngBase64 = "iVBORw0KGgo=";
      // The width is cut to a whole number before scaling, so the pixel size is a multiple of the
      // scale.
      out.snapshot.screenshotPixelWidth =
          static_cast<std::int64_t>(app->windowBounds.width) * app->screenshotScale;
      out.snapshot.screenshotPixelHeight =
          static_cast<std::int64_t>(app->windowBounds.height) * app->screenshotScale;
    }
    for (std::int64_t index : app->indices) {
      // Ties the handle to the window of this moment. If that window later leaves the windows map,
      // validatedCapturedWindow rejects the handle. An application without a window gets id 0.
      AXWindowBinding binding{app->windowId.value_or(0), app->pid, app->pid, true};
      out.handles[index] =
          CachedAXTarget{elementOf(*app, index), app->pid,
                         AXTargetWindowSurface{Element::node(app->pid, 1), binding}};
    }
    return out;
  }

  std::vector<RunningAppJSON> runningApps() override {
    std::vector<RunningAppJSON> list;
    for (const auto& [pid, app] : apps) {
      RunningAppJSON entry;
      entry.name = app.name;
      entry.pid = pid;
      entry.running = true;
      list.push_back(entry);
    }
    return list;
  }

  // The shared path of every action. The order matters: the hook state is sampled first, then
  // duringAction may change the world or even set failAction, and only an action that gets past
  // that check is recorded.
  ActionOutcome act(const std::string& what) {
    hooksSetDuringAction = hooksInstalled;
    if (duringAction) duringAction();
    if (failAction) throw CLIError("The action failed.");
    actions.push_back(what);
    return ActionOutcome{"ax_press", true, ActionEffect::kConfirmed, std::nullopt};
  }

  ActionOutcome performClick(const ClickRequest& request) override {
    // Stored before act(), so a click that fails appears here but not in actions.
    clicks.push_back(request);
    ActionOutcome outcome = act("click");
    // Index 2 plays an element that did not react, so a test can get the advice to retry without
    // touching the fake. The click is still recorded as carried out.
    if (request.elementIndex == "2") {
      outcome.effect = ActionEffect::kSuspectedNoop;
      outcome.verified = false;
      outcome.escalation =
          ActionOutcome::Escalation{Recommendation::kPixelClick, "Retry with a coordinate click."};
    }
    return outcome;
  }
  void performSecondaryAction(const SecondaryActionRequest& r) override {
    // The outcome is dropped, as this operation returns none; a failure still reaches the daemon
    // as an exception.
    act("secondary:" + r.app + ":" + r.elementIndex + ":" + r.action);
  }
  ActionOutcome performScroll(const ScrollRequest& r) override {
    // A dash stands for a value that was not given, so a test can tell a missing point or window
    // from a zero.
    return act("scroll:" + r.app + ":" + r.direction + ":" + std::to_string(r.pages) + ":" +
               (r.x ? std::to_string(*r.x) : "-") + ":" +
               (r.targetWindow ? std::to_string(r.targetWindow->id) : "-"));
  }
  void performDrag(const DragRequest& r) override {
    // Of the two ends only the target's y is recorded.
    act("drag:" + r.app + ":" + std::to_string(r.to.y));
  }
  ActionOutcome typeText(const TypeTextRequest& r) override {
    return act("typeText:" + r.app.value_or("-") + ":" + r.text +
               (r.mode == TextInputMode::kKeys ? ":keys" : ":value"));
  }
  ActionOutcome typeAt(const TypeAtRequest& r) override {
    return act("typeAt:" + r.app + ":" + r.elementIndex.value_or("-") + ":" + r.text);
  }
  void pressKey(const PressKeyRequest& r) override {
    act("pressKey:" + r.app.value_or("-") + ":" + r.key);
  }
  void setValue(const SetValueRequest& r) override {
    act("setValue:" + r.app + ":" + r.elementIndex.value_or("-") + ":" + r.value);
  }

  void setElementHooks(ElementHandleResolver handle, ElementWindowResolver window) override {
    // Worked out before the moves below, which may leave both arguments empty. Passing two empty
    // hooks is how they are cleared, and that does not count as an install.
    hooksInstalled = static_cast<bool>(handle) || static_cast<bool>(window);
    if (hooksInstalled) ++hookInstalls;
    handleHook = std::move(handle);
    windowHook = std::move(window);
  }

  std::optional<WindowServerWindowGeometry> windowServerWindowGeometry(std::uint32_t id) override {
    auto it = windows.find(id);
    if (it == windows.end()) return std::nullopt;
    return it->second;
  }
  WindowServerForegroundSample windowServerForegroundSample(base::Point) override {
    return foreground;
  }

  // The functions look into apps and windows when they are called, so they see edits made after
  // this returns. Most hold a pointer to this object and must not outlive it.
  AXTargetServices axTargetServices() override {
    AXTargetServices s;
    s.elementPid = [](const AXElement& element) -> std::optional<std::int32_t> {
      return element.pid();
    };
    // Every element reports the bounds of its whole window; the fake keeps no rectangle per
    // element.
    s.elementRect = [this](const AXElement& element) -> std::optional<RectJSON> {
      auto it = apps.find(element.pid());
      if (it == apps.end()) return std::nullopt;
      return it->second.windowBounds;
    };
    s.windowNumber = [this](const AXElement& element) -> std::optional<std::uint32_t> {
      auto it = apps.find(element.pid());
      if (it == apps.end()) return std::nullopt;
      return it->second.windowId;
    };
    s.validatedCapturedWindow = [this](const std::optional<AXWindowBinding>& binding,
                                       std::optional<std::int32_t>, std::optional<std::uint32_t>,
                                       const base::Rect&) {
      // A handle without a binding looks for id 0, which addApp() never assigns for a positive
      // pid, so it is rejected like a closed window.
      auto it = windows.find(binding ? binding->id : 0);
      if (it == windows.end()) {
        throw ProviderDaemonError(
            -32001,
            "The AX target's captured window disappeared or changed owner. Take a fresh snapshot.",
            nlohmann::json{{"reason", "ax_target_window_stale"}});
      }
      return it->second;
    };
    s.clickPoint = [this](const AXElement& element) -> std::optional<base::Point> {
      // Unlike the lookups above, at() throws for an unknown pid instead of giving no value.
      const RectJSON& b = apps.at(element.pid()).windowBounds;
      // The fractions make the handling of coordinates visible: with the default bounds this is
      // (110.4, 60.6), which rounds to (110, 61) but truncates to (110, 60).
      return base::Point{b.x + 10.4, b.y + 10.6};
    };
    s.safeClickPoints = [](const AXElement&) { return std::vector<base::Point>{}; };
    // Ignores the point: the hit is the index 0 element of the application with the lowest pid, so
    // a click on any other element appears covered.
    s.elementAtPoint = [this](base::Point) -> std::optional<AXElement> {
      if (apps.empty()) return std::nullopt;
      return elementOf(apps.begin()->second, 0);
    };
    // The fake has no tree, so only the very same element counts as a match and the depth limit
    // plays no part.
    s.elementIsOrHasAncestor = [](const AXElement& a, const AXElement& b, int) { return a == b; };
    return s;
  }
};

}  // namespace tandrel::testing
