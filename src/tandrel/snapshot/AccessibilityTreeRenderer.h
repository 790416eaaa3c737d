// Walks an application's windows and menu-bar items within fixed budgets, gives every kept
// element an index, and produces the indexed tree text, the first window's node tree and the
// map from index to live element. RenderedElementFinder repeats the same walk without budgets
// to find the element behind one index when no map is at hand.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "tandrel/snapshot/AXAccessHelpers.h"
#include "tandrel/snapshot/AXAttributeCache.h"
#include "tandrel/snapshot/Models.h"
#include "tandrel/snapshot/TextRules.h"
#include "tandrel/support/AXWindowBinding.h"

namespace tandrel {

// The walk counts exactly what the snapshot record reports.
using SnapshotBuildStats = SnapshotStatsJSON;

// The surface an element was found under.
struct AXTargetWindowSurface {
  AXElement window;
  std::optional<AXWindowBinding> binding;
  friend bool operator==(const AXTargetWindowSurface&, const AXTargetWindowSurface&) = default;
};
struct AXTargetMenuSurface {
  friend bool operator==(const AXTargetMenuSurface&, const AXTargetMenuSurface&) = default;
};
using AXTargetSurface = std::variant<AXTargetWindowSurface, AXTargetMenuSurface>;

// What an element index stands for.
struct CachedAXTarget {
  AXElement element;
  std::optional<std::int32_t> owningPid;
  AXTargetSurface surface;
};

struct RenderedTreeSnapshot {
  std::optional<NodeJSON> root;
  std::vector<std::string> lines;
  std::optional<std::string> focusedSummary;
  std::optional<std::string> selectedText;
  SnapshotBuildStats stats;
  std::map<std::int64_t, CachedAXTarget> handles;
};

inline constexpr const char* kMenuBarHeader =
    "── menu bar (indices continue; activate an item by clicking its index) ──";

class AccessibilityTreeRenderer {
 public:
  static constexpr std::int64_t kNodeBudget = 15000;
  static constexpr std::int64_t kMaxDepth = 64;
  static constexpr std::size_t kMaxChildren = 120;
  static constexpr double kTimeBudgetSeconds = 15.0;

  // The deadline is taken from `clock` now; the walk reads the time from it.
  explicit AccessibilityTreeRenderer(base::Clock& clock,
                                     std::int64_t characterLimit = kDefaultCharacterLimit);

  // Walks the windows (each with the binding at the same position, none beyond the end of
  // `bindings`), then the menu-bar items. Call once per renderer.
  RenderedTreeSnapshot renderForest(const std::vector<AXElement>& windows,
                                    const std::vector<std::optional<AXWindowBinding>>& bindings,
                                    const std::vector<AXElement>& menus);

  // One node from the element's attributes; counts it in the statistics. `visibleRegion` is
  // what the enclosing scroll areas show: an element lying wholly outside it is off screen.
  NodeJSON makeNode(const AXElement& element, std::int64_t index, const std::string& role,
                    std::vector<NodeJSON> children, const std::optional<std::string>& mergedSummary,
                    const std::optional<RectJSON>& visibleRegion = std::nullopt);

  // Budgets, exposed so that tests and benchmarks can start from other values.
  std::int64_t characterLimit;
  std::int64_t remaining = kNodeBudget;
  std::optional<base::MonoTime> deadline;
  SnapshotBuildStats stats;

 private:
  // The walk of one surface; returns the nodes the surface root produced (one when kept).
  std::vector<NodeJSON> render(const AXElement& surfaceRoot, const AXTargetSurface& surface);

  base::Clock& clock_;
  // Every read of the walk goes through it: one batched request per element.
  AXAttributeCache reads_;
  std::int64_t nextIndex_ = 0;
  std::vector<std::string> lines_;
  std::optional<std::string> focusedSummary_;
  std::optional<std::string> selectedText_;
  std::unordered_set<AXElementKey, AXElementKeyHash> visited_;
  std::unordered_set<AXElementKey, AXElementKeyHash> surfaceRoots_;
  std::map<std::int64_t, CachedAXTarget> handles_;
  std::vector<std::string> webAreaWarnings_;
};

// The element that a snapshot of these surfaces (windows, then menu-bar items, in the
// snapshot's order) gives `index`; none when no element has it.
std::optional<AXElement> renderedElementByIndex(const std::vector<AXElement>& surfaces,
                                                std::int64_t index);

}  // namespace tandrel
