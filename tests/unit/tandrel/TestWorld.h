// Small builders over the in-memory desktop for the tandrel tests, and the one fixture that
// gives a test its desktop, clock and services.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "platform/Desktop.h"
#include "platform/ax.h"
#include "platform/sim/World.h"
#include "support/Desktops.h"
#include "tandrel/snapshot/AccessibilityTreeRenderer.h"
#include "tandrel/support/Services.h"
#include "tandrel/support/WindowServer.h"

namespace tandrel::testing {

using platform::ax::Element;
using platform::sim::Application;
using platform::sim::Node;
using platform::sim::NodeId;
using platform::sim::WorldState;

using support::InstalledWorld;

// A window-server list entry: window `id` of process `pid` at `bounds` on `layer`.
inline WindowServerWindowGeometry windowEntry(std::uint32_t id, std::int32_t pid, base::Rect bounds,
                                              std::int64_t layer = 0) {
  WindowServerWindowGeometry w;
  w.id = id;
  w.owningPid = pid;
  w.layer = layer;
  w.bounds = bounds;
  return w;
}

// Records every effect it is asked to show; shows nothing.
class RecordingOverlay final : public VirtualInputOverlay {
 public:
  struct Shown {
    VirtualInputEffect effect;
    std::optional<std::int32_t> targetPid;
  };
  void showVirtualInputOverlay(const VirtualInputEffect& effect,
                               std::optional<std::int32_t> targetPid) override {
    shown.push_back({effect, targetPid});
  }
  std::vector<Shown> shown;
};

// A test's desktop (the shared support::TestDesktop: a virtual clock installed as the process
// clock, in-memory worlds installed as the process desktop) and, per install(), fresh services
// on it: settings of the test's own (no environment), symbol lookups made afresh, effects
// recorded by `overlay` unless `overlayOverride` is set. Everything the code under test keeps
// lives in these objects, so tests never reset anything process-wide themselves.
class TestDesk {
 public:
  TestDesk() = default;
  ~TestDesk() { services_.reset(); }
  TestDesk(const TestDesk&) = delete;
  TestDesk& operator=(const TestDesk&) = delete;

  // The services of the desktop before end first.
  platform::sim::World& install(WorldState state) {
    services_.reset();
    platform::sim::World& world = desktop_.install(std::move(state));
    renewServices();
    return world;
  }
  // New services on the same world: the symbol lookups start over, as in a new program run.
  void renewServices() {
    services_.reset();
    VirtualInputOverlay& shownOn = overlayOverride != nullptr ? *overlayOverride : overlay;
    services_ = std::make_unique<Services>(settings, clock, shownOn);
  }

  bool installed() const { return desktop_.installed(); }
  platform::sim::World& world() { return desktop_.world(); }
  Services& services() { return *services_; }

 private:
  support::TestDesktop desktop_;

 public:
  base::VirtualClock& clock = desktop_.clock;
  // Used by the next install().
  Settings settings;
  RecordingOverlay overlay;
  VirtualInputOverlay* overlayOverride = nullptr;

 private:
  std::unique_ptr<Services> services_;
};

inline Element element(const Application& app, const Node& node) {
  return Element::node(app.pid, node.id);
}

inline Element element(const Application& app, NodeId id) {
  return Element::node(app.pid, id);
}

// The surfaces a snapshot walks: the application's windows, then its menu-bar items.
struct Surfaces {
  std::vector<Element> windows;
  std::vector<Element> menus;
  std::vector<Element> all() const {
    std::vector<Element> out = windows;
    out.insert(out.end(), menus.begin(), menus.end());
    return out;
  }
};

inline Surfaces surfacesOf(platform::ax::Pid pid) {
  Surfaces surfaces;
  const Element app = Element::application(pid);
  surfaces.windows = axElements(app, "AXWindows");
  if (auto menuBar = axElement(app, "AXMenuBar"))
    surfaces.menus = axElements(*menuBar, "AXChildren");
  return surfaces;
}

// A walk on a clock of its own that never moves, so the time budget never ends it.
inline RenderedTreeSnapshot renderApp(platform::ax::Pid pid,
                                      std::int64_t characterLimit = kDefaultCharacterLimit) {
  const Surfaces surfaces = surfacesOf(pid);
  base::VirtualClock clock;
  AccessibilityTreeRenderer renderer(clock, characterLimit);
  return renderer.renderForest(surfaces.windows, {}, surfaces.menus);
}

inline std::string joinedLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

}  // namespace tandrel::testing
