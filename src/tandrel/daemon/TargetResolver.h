// Where on the screen a target of the current state lies: an element index or a screenshot
// pixel becomes one whole-number point in global logical coordinates, with the process and the
// exact window that own it, proven to still be what the caller saw. Also the whole-number
// dispatch point search that both kinds of target use.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "tandrel/daemon/VisualActionTarget.h"
#include "tandrel/snapshot/AccessibilityTreeRenderer.h"
#include "tandrel/support/WindowServer.h"

namespace tandrel {

// Half-open containment with finite inputs and a rectangle of positive size.
bool pointInsideHalfOpen(base::Point point, const base::Rect& rect);

// Drops points with a non-finite coordinate and points within 0.5 on both axes of one already
// kept; keeps the input order.
std::vector<base::Point> uniqueCandidatePoints(const std::vector<base::Point>& points);

// The nearest whole-number neighbour of `around` (at most nine are tried, nearest first; ties
// by smaller x, then smaller y) that lies inside `inside` and that `validate` accepts.
// `validate` runs only for candidates inside the rectangle and never after an acceptance.
std::optional<base::Point> validatedIntegerDispatchPoint(
    base::Point around, const base::Rect& inside,
    const std::function<bool(base::Point)>& validate = {});

struct ResolvedDesktopTarget {
  std::string source;  // "ax" or "vision"
  std::int32_t pid = 0;
  WindowServerWindowGeometry window;
  base::Point point;  // whole numbers

  nlohmann::json json() const;
};

// A JSON integer, a finite whole number in the signed 64-bit range, or a text of decimal
// digits only that fits; anything else is none.
std::optional<std::int64_t> strictTargetInteger(const nlohmann::json* value);

// -32001 stale_target_revision unless `expected` is present and equal to `current`.
void validateStrictTargetRevision(std::optional<std::int64_t> expected, std::int64_t current);

// What resolving an element needs from the live desktop. The daemon fills it from the
// window server, the accessibility interface and the click-point helpers; tests fill it
// with fakes.
struct AXTargetServices {
  // The process that owns an element, when readable (AXUIElementGetPid).
  std::function<std::optional<std::int32_t>(const AXElement&)> elementPid;
  // The element's accessibility rectangle.
  std::function<std::optional<RectJSON>(const AXElement&)> elementRect;
  // The window-server number an accessibility window reports.
  std::function<std::optional<std::uint32_t>(const AXElement&)> windowNumber;
  // Proves the captured window is still the live one; throws its -32001 errors.
  std::function<WindowServerWindowGeometry(
      const std::optional<AXWindowBinding>& binding, std::optional<std::int32_t> sourcePid,
      std::optional<std::uint32_t> sourceWindowId, const base::Rect& expectedBounds)>
      validatedCapturedWindow;
  std::function<std::optional<base::Point>(const AXElement&)> clickPoint;
  std::function<std::vector<base::Point>(const AXElement&)> safeClickPoints;
  // The element the system-wide hit test finds at a point.
  std::function<std::optional<AXElement>(base::Point)> elementAtPoint;
  // Whether `element` is `ancestor` or lies below it, looking at most `depthLimit` levels up.
  std::function<bool(const AXElement& element, const AXElement& ancestor, int depthLimit)>
      elementIsOrHasAncestor;
};

// The live window-server window of a cached target's window surface, after the owner check
// (`element` must still belong to the captured process; `ownerChangedMessage` says otherwise),
// the surface check (menu targets have no window) and the geometry check.
WindowServerWindowGeometry validatedTargetSurfaceWindow(const CachedAXTarget& target,
                                                        const AXElement& element,
                                                        const AXTargetServices& services,
                                                        const char* ownerChangedMessage);

ResolvedDesktopTarget resolveAXDesktopTarget(const CachedAXTarget& target,
                                             const AXTargetServices& services);

ResolvedDesktopTarget resolvedVisualDesktopTarget(const VisualActionTarget& target);

// -32002 when the app or its exact window is not in front; -32001 when the point lies
// outside the target or the frontmost window. `topmostWindowAtPoint` is deliberately unused:
// a window of another process floating above the point does not make the target stale.
void validateForegroundResolvedTarget(
    std::int32_t pid, const WindowServerWindowGeometry& window, base::Point point,
    std::optional<std::int32_t> frontmostPid,
    const std::optional<WindowServerWindowGeometry>& frontmostWindow,
    const std::optional<WindowServerWindowGeometry>& topmostWindowAtPoint);

}  // namespace tandrel
