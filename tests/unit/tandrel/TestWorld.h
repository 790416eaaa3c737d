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
#include "platform/dl.h"
#include "platform/sim/World.h"
#include "tandrel/snapshot/AccessibilityTreeRenderer.h"
#include "tandrel/support/Services.h"

namespace tandrel::testing {

using platform::ax::Element;
using platform::sim::Application;
using platform::sim::Node;
using platform::sim::NodeId;
using platform::sim::WorldState;

// Installs the state as the process desktop for the life of the object.
class InstalledWorld {
 public:
  explicit InstalledWorld(WorldState state)
      : world_(platform::sim::World::inMemory(std::move(state))), scope_(world_) {}
  platform::sim::World& world() { return *world_; }

 private:
  std::shared_ptr<platform::sim::World> world_;
  platform::ScopedDesktop scope_;
};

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

// A test's desktop: a virtual clock installed as the process clock for the fixture's life, and
// per install() an in-memory world installed as the process desktop with the platform's
// library loads forgotten, and fresh services (settings of the test's own, no environment;
// symbol lookups made afresh; effects recorded by `overlay` unless `overlayOverride` is set).
// Everything the code under test keeps lives in these objects, so tests never reset anything
// process-wide themselves.
class TestDesk {
 public:
  explicit TestDesk(base::MonoTime start = std::chrono::seconds(1000), double wallStartMs = 1.7e12)
      : clock(start, wallStartMs), scopedClock_(clock) {}
  ~TestDesk() { uninstall(); }
  TestDesk(const TestDesk&) = delete;
  TestDesk& operator=(const TestDesk&) = delete;

  // The desktop before ends first (its services, then its world).
  platform::sim::World& install(WorldState state) {
    uninstall();
    world_ = platform::sim::World::inMemory(std::move(state));
    scope_.emplace(world_);
    VirtualInputOverlay& shownOn = overlayOverride != nullptr ? *overlayOverride : overlay;
    services_ = std::make_unique<Services>(settings, clock, shownOn);
    return *world_;
  }
  // New services on the same world: the symbol lookups start over, as in a new program run.
  void renewServices() {
    services_.reset();
    VirtualInputOverlay& shownOn = overlayOverride != nullptr ? *overlayOverride : overlay;
    services_ = std::make_unique<Services>(settings, clock, shownOn);
  }
  void uninstall() {
    services_.reset();
    scope_.reset();
    world_.reset();
    platform::dl::resetForTesting();
  }

  bool installed() const { return world_ != nullptr; }
  platform::sim::World& world() { return *world_; }
  std::shared_ptr<platform::sim::World> worldPointer() { return world_; }
  Services& services() { return *services_; }

  base::VirtualClock clock;
  // Used by the next install().
  Settings settings;
  RecordingOverlay overlay;
  VirtualInputOverlay* overlayOverride = nullptr;

 private:
  base::ScopedClock scopedClock_;
  std::shared_ptr<platform::sim::World> world_;
  std::optional<platform::ScopedDesktop> scope_;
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
