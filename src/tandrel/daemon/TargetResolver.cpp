/*
 * Turns a captured target into one whole-number screen point inside its window, or throws a
 * ProviderDaemonError naming the reason. For an Accessibility target the owner, the kind of
 * surface and the window are checked first; then candidate points are tried in order until a whole
 * point near one lies in the window and hits the element. A visual target only needs a whole point
 * inside its captured bounds. The revision and foreground checks stand apart from resolving, and
 * the caller runs them.
 */
#include "tandrel/daemon/TargetResolver.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/json.h"
#include "base/number.h"
#include "tandrel/daemon/ProviderDaemonError.h"

namespace tandrel {

namespace {

using Json = nlohmann::json;

// Nearest first (halves away from zero), then the whole numbers below and above.
std::vector<double> axisCandidates(double v) {
  // Example: 10.2 gives 10 then 11, 10.5 gives 11 then 10, and 10 gives only itself, since
  // repeated values are dropped.
  std::vector<double> out;
  auto add = [&](double c) {
    if (std::isfinite(c) && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  };
  add(std::round(v));
  add(std::floor(v));
  add(std::ceil(v));
  return out;
}

}  // namespace

// A non-finite point or origin is never inside. The edges are taken from the standardized
// rectangle, so the comparisons below can rely on min lying before max.
bool pointInsideHalfOpen(base::Point p, const base::Rect& r) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(r.x()) ||
      !std::isfinite(r.y())) {
    return false;
  }
  const base::Rect s = r.standardized();
  // Written as a negated comparison so that a NaN size is refused as well as zero.
  if (!(s.width() > 0) || !(s.height() > 0)) return false;
  // The far edges are left out: in a window from x = 0 to 100, 99 is inside and 100 already
  // belongs to whatever lies beside it.
  return s.minX() <= p.x && p.x < s.maxX() && s.minY() <= p.y && p.y < s.maxY();
}

std::vector<base::Point> uniqueCandidatePoints(const std::vector<base::Point>& points) {
  std::vector<base::Point> kept;
  for (const base::Point& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    const bool nearKept = std::any_of(kept.begin(), kept.end(), [&](const base::Point& k) {
      // The earlier point wins, which keeps the caller's order of preference. After (10, 10), the
      // point (10.4, 10.3) is dropped but (10.5, 10) stays, because its x differs by a full 0.5.
      return std::fabs(k.x - p.x) < 0.5 && std::fabs(k.y - p.y) < 0.5;
    });
    if (!nearKept) kept.push_back(p);
  }
  return kept;
}

// Tries the whole points around `around`, at most four since each axis gives its floor and
// ceiling, nearest first. Returns nullopt if none lies in `inside` and passes `validate`.
std::optional<base::Point> validatedIntegerDispatchPoint(
    base::Point around, const base::Rect& inside,
    const std::function<bool(base::Point)>& validate) {
  if (!std::isfinite(around.x) || !std::isfinite(around.y)) return std::nullopt;
  std::vector<base::Point> candidates;
  for (double x : axisCandidates(around.x)) {
    for (double y : axisCandidates(around.y)) candidates.push_back({x, y});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](const base::Point& a, const base::Point& b) {
                     const double da = std::hypot(a.x - around.x, a.y - around.y);
                     const double db = std::hypot(b.x - around.x, b.y - around.y);
                     // Equal distances go to the smaller x, then the smaller y: around (10.5, 5)
                     // both 10 and 11 are 0.5 away, and (10, 5) comes first although
                     // axisCandidates lists 11 first.
                     if (da != db) return da < db;
                     if (a.x != b.x) return a.x < b.x;
                     return a.y < b.y;
                   });
  for (const base::Point& candidate : candidates) {
    // The bounds test comes first, so that `validate`, a live hit test for Accessibility targets,
    // runs only for points in the window.
    if (!pointInsideHalfOpen(candidate, inside)) continue;
    // An empty function means no further check; calling it would throw.
    if (!validate || validate(candidate)) return candidate;
  }
  return std::nullopt;
}

Json ResolvedDesktopTarget::json() const {
  return Json{{"source", source},
              {"pid", pid},
              {"window_id", window.id},
              {"point", {{"x", point.x}, {"y", point.y}}},
              {"coordinate_space", "global_logical"}};
}

// Accepts JSON numbers and strings of plain digits, so 12 and "12" both give 12. A missing value,
// null, a boolean, an array or an object gives nullopt.
std::optional<std::int64_t> strictTargetInteger(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // Asked before is_number_integer, which is also true for unsigned values: without this branch a
  // number above the signed maximum would come out negative.
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) return base::exactIntegerCast<std::int64_t>(value->get<double>());
  if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    // A sign, a blank or an empty string is refused, so text never yields a negative number, while
    // a JSON integer can.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    return base::parseInt64(text);
  }
  return std::nullopt;
}

// A missing revision fails just like a wrong one and is reported as -1, unlike
// SessionStore::beginRevisionCheck, where naming no revision means no check.
void validateStrictTargetRevision(std::optional<std::int64_t> expected, std::int64_t current) {
  if (expected && *expected == current) return;
  throw ProviderDaemonError(
      daemon_error_code::kStale,
      "Desktop target revision is no longer current. Take a fresh desktop snapshot.",
      Json{{"reason", daemon_error_reason::kStaleTargetRevision},
           {"expected_revision", expected.value_or(-1)},
           {"current_revision", current}});
}

// The owner is checked before the surface, so a menu target whose process changed is reported as
// stale, not as invalid parameters. Returns the geometry from the validation callback, which
// callers should use in place of captured bounds.
WindowServerWindowGeometry validatedTargetSurfaceWindow(const CachedAXTarget& target,
                                                        const AXElement& element,
                                                        const AXTargetServices& services,
                                                        const char* ownerChangedMessage) {
  const std::optional<std::int32_t> elementPid = services.elementPid(element);
  // A pid missing on either side counts as a mismatch, so an unknown owner is never accepted.
  if (!target.owningPid || !elementPid || *elementPid != *target.owningPid) {
    throw ProviderDaemonError(daemon_error_code::kStale, ownerChangedMessage,
                              Json{{"reason", daemon_error_reason::kAXTargetOwnerChanged}});
  }
  const auto* surface = std::get_if<AXTargetWindowSurface>(&target.surface);
  if (surface == nullptr) {
    throw ProviderDaemonError(
        daemon_error_code::kInvalidParams,
        "Menu AX indices are semantic actions and are not bound to a physical window for HID "
        "input.",
        Json{{"reason", daemon_error_reason::kAXMenuTargetHasNoPhysicalWindow}});
  }
  const std::optional<RectJSON> rect = services.elementRect(surface->window);
  if (!rect) {
    throw ProviderDaemonError(
        daemon_error_code::kStale,
        "The AX source window no longer has live geometry. Take a fresh snapshot.",
        Json{{"reason", daemon_error_reason::kAXTargetWindowStale}});
  }
  // The window's pid and number may be empty here; judging that is left to the callback.
  return services.validatedCapturedWindow(surface->binding, services.elementPid(surface->window),
                                          services.windowNumber(surface->window),
                                          base::Rect(rect->x, rect->y, rect->width, rect->height));
}

ResolvedDesktopTarget resolveAXDesktopTarget(const CachedAXTarget& target,
                                             const AXTargetServices& services) {
  const WindowServerWindowGeometry live = validatedTargetSurfaceWindow(
      target, target.element, services,
      "The Accessibility target no longer belongs to its captured process. Take a fresh snapshot.");

  std::vector<base::Point> candidates;
  // The click point goes in first and is therefore preferred; the others serve as fallbacks.
  // Removing near duplicates afterwards saves repeated hit tests.
  if (auto point = services.clickPoint(target.element)) candidates.push_back(*point);
  for (const base::Point& p : services.safeClickPoints(target.element)) candidates.push_back(p);
  candidates = uniqueCandidatePoints(candidates);

  // The point must hit the element itself (or something inside it, or something it lies in),
  // so that a pointer event there lands on what the caller meant.
  auto hitsTarget = [&](base::Point p) {
    const std::optional<AXElement> hit = services.elementAtPoint(p);
    if (!hit) return false;
    // Hitting a label inside a target button passes the first test, and hitting the group around
    // the button passes the second; a sibling passes neither. Each walk is limited to a depth of
    // 12.
    return services.elementIsOrHasAncestor(*hit, target.element, 12) ||
           services.elementIsOrHasAncestor(target.element, *hit, 12);
  };
  for (const base::Point& candidate : candidates) {
    if (auto point = validatedIntegerDispatchPoint(candidate, live.bounds, hitsTarget)) {
      return ResolvedDesktopTarget{"ax", live.owningPid, live, *point};
    }
  }
  throw ProviderDaemonError(
      daemon_error_code::kStale,
      "The current Accessibility target has no safe integer live point in its exact "
      "window. Take a fresh snapshot.",
      Json{{"reason", daemon_error_reason::kAXTargetHasNoSafePoint},
           {"target_window_id", live.id}});
}

ResolvedDesktopTarget resolvedVisualDesktopTarget(const VisualActionTarget& target) {
  // With no validator given, the nearest whole point inside the captured bounds is taken without a
  // live hit test.
  auto point = validatedIntegerDispatchPoint(target.point, target.geometry.bounds);
  if (!point) {
    throw ProviderDaemonError(
        daemon_error_code::kStale,
        "The captured visual target has no dispatchable integer point in its exact "
        "window. Take a fresh snapshot.",
        Json{{"reason", daemon_error_reason::kVisualTargetHasNoSafeIntegerPoint},
             {"target_window_id", target.geometry.id}});
  }
  return ResolvedDesktopTarget{"vision", target.pid, target.geometry, *point};
}

// Checks application, window and point in that order, so the error names the broadest mismatch.
// Returning without a throw is the only sign of success.
void validateForegroundResolvedTarget(
    std::int32_t pid, const WindowServerWindowGeometry& window, base::Point point,
    std::optional<std::int32_t> frontmostPid,
    const std::optional<WindowServerWindowGeometry>& frontmostWindow,
    const std::optional<WindowServerWindowGeometry>&) {
  // A pid below 1 is refused even when the frontmost pid equals it.
  if (pid < 1 || !frontmostPid || *frontmostPid != pid) {
    throw ProviderDaemonError(
        daemon_error_code::kNotForeground,
        "The desktop target app is no longer foreground. Focus it and take a fresh snapshot.",
        Json{{"reason", daemon_error_reason::kTargetNotForeground},
             {"target_pid", pid},
             {"frontmost_pid", frontmostPid.value_or(-1)}});
  }
  // A matching id is not enough: both records must also carry the target's pid and lie on layer 0,
  // the normal window level, which rules out menus and floating panels.
  if (!frontmostWindow || frontmostWindow->id != window.id || frontmostWindow->owningPid != pid ||
      window.owningPid != pid || frontmostWindow->layer != 0 || window.layer != 0) {
    throw ProviderDaemonError(
        daemon_error_code::kNotForeground,
        "The exact desktop target window is no longer foreground. Take a fresh snapshot.",
        Json{
            {"reason", daemon_error_reason::kTargetWindowNotForeground},
            {"target_pid", pid},
            {"target_window_id", window.id},
            {"frontmost_window_id",
             frontmostWindow ? static_cast<std::int64_t>(frontmostWindow->id) : std::int64_t{-1}}});
  }
  // frontmostWindow is set here, because the check above throws without it. The point must lie in
  // both rectangles: if the window moved from x 0-100 to 50-150, a point at 20 fits the resolved
  // bounds but not the present ones.
  if (!pointInsideHalfOpen(point, window.bounds) ||
      !pointInsideHalfOpen(point, frontmostWindow->bounds)) {
    throw ProviderDaemonError(
        daemon_error_code::kStale,
        "The resolved point is outside the exact foreground target window. Take a fresh snapshot.",
        Json{{"reason", daemon_error_reason::kTargetPointOutsideWindow},
             {"target_pid", pid},
             {"target_window_id", window.id}});
  }
}

}  // namespace tandrel
