// Small builders over the in-memory desktop for the tandrel tests.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/Desktop.h"
#include "platform/ax.h"
#include "platform/sim/World.h"
#include "tandrel/snapshot/AccessibilityTreeRenderer.h"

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

inline Element element(const Application& app, const Node& node) {
  return Element::node(app.pid, node.id);
}

inline Element element(const Application& app, NodeId id) { return Element::node(app.pid, id); }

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
  if (auto menuBar = axElement(app, "AXMenuBar")) surfaces.menus = axElements(*menuBar, "AXChildren");
  return surfaces;
}

inline RenderedTreeSnapshot renderApp(platform::ax::Pid pid,
                                      std::int64_t characterLimit = kDefaultCharacterLimit) {
  const Surfaces surfaces = surfacesOf(pid);
  AccessibilityTreeRenderer renderer(characterLimit);
  return renderer.renderForest(surfaces.windows, {}, surfaces.menus);
}

inline std::string joinedLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

}  // namespace tandrel::testing
