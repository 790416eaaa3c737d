/*
 * Turns the window server's list of dictionaries into typed window records and answers questions
 * over them: which window is in front, which lies under a point and which should take background
 * pointer events. The live queries get their entries from windowInfoList and pass them through
 * windowEntry, so a malformed entry drops out alone. List order is front to back, and "first
 * match" therefore means "frontmost" in the searches of on-screen windows. Nothing is cached: a
 * later query reads the list again and may see other windows.
 */
#include "tandrel/support/WindowServer.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "base/number.h"

namespace tandrel {

// Three owner names are enough by themselves. The owners "Nerolet" and "Electron" must also carry
// the overlay's title, so their ordinary windows still count as foreground. A window without an
// owner name is not taken for an own one.
bool isOwnWindow(const WindowServerWindowGeometry& window) {
  if (window.ownerName) {
    const std::string& owner = *window.ownerName;
    if (owner == "nerolet-overlay" || owner == "nerolet-hud" || owner == "nerolet-chip")
      return true;
    if (window.windowName && *window.windowName == "Nerolet Overlay" &&
        (owner == "Nerolet" || owner == "Electron")) {
      return true;
    }
  }
  return false;
}

// One pass fills both answers, and each keeps its first hit because the list runs front to back.
// They may be different windows: a panel on layer 3 can be topmost at the point while the
// frontmost layer 0 window lies elsewhere.
WindowServerForegroundSample windowServerForegroundSample(
    base::Point at, const std::vector<WindowServerWindowGeometry>& orderedWindows) {
  WindowServerForegroundSample sample;
  // A point that is not finite empties the whole sample, including the layer 0 window, which does
  // not depend on the point.
  if (!std::isfinite(at.x) || !std::isfinite(at.y) || orderedWindows.empty()) return sample;
  for (const WindowServerWindowGeometry& window : orderedWindows) {
    // The negated comparison also skips a NaN size, which "<= 0" would let through.
    if (!(window.bounds.width() > 0 && window.bounds.height() > 0)) continue;
    if (isOwnWindow(window)) continue;
    if (!sample.topmostWindowAtPoint) {
      const base::Rect& b = window.bounds;
      // The far edges are exclusive: a window from x 0 to 100 holds 0 and 99.5 but not 100, so of
      // two abutting windows only one claims the shared edge.
      if (b.minX() <= at.x && at.x < b.maxX() && b.minY() <= at.y && at.y < b.maxY()) {
        sample.topmostWindowAtPoint = window;
      }
    }
    if (!sample.frontmostLayerZeroWindow && window.layer == 0) {
      sample.frontmostLayerZeroWindow = window;
    }
    if (sample.topmostWindowAtPoint && sample.frontmostLayerZeroWindow) break;
  }
  return sample;
}

// The origin may move by 32 points on each axis, and each size may change by 32 points or a tenth
// of the expected size, whichever is more. For an expected 1000 x 200 window that allows 100 in
// width but 32 in height, so 1090 x 230 matches and 1000 x 240 does not. The tolerance comes from
// `expected`, so swapping the arguments can change the answer.
bool backgroundWindowBoundsMatch(const base::Rect& expected, const base::Rect& actual) {
  if (!(expected.width() > 0 && expected.height() > 0)) return false;
  if (!(actual.width() > 0 && actual.height() > 0)) return false;
  if (!std::isfinite(expected.x()) || !std::isfinite(expected.y())) return false;
  if (!std::isfinite(actual.x()) || !std::isfinite(actual.y())) return false;
  if (!(std::fabs(actual.minX() - expected.minX()) <= 32)) return false;
  if (!(std::fabs(actual.minY() - expected.minY()) <= 32)) return false;
  if (!(std::fabs(actual.width() - expected.width()) <= std::max(0.1 * expected.width(), 32.0))) {
    return false;
  }
  return std::fabs(actual.height() - expected.height()) <= std::max(0.1 * expected.height(), 32.0);
}

namespace cf = platform::cf;
namespace cg = platform::cg;

std::vector<cf::Dictionary> windowInfoList(cg::CGWindowListOption options) {
  const cf::Value list = cg::copyWindowInfo(options, cg::kCGNullWindowID);
  const cf::Array* entries = list.asArray();
  if (entries == nullptr) return {};
  std::vector<cf::Dictionary> out;
  out.reserve(entries->size());
  for (const cf::Value& entry : *entries) {
    const cf::Dictionary* dictionary = entry.asDictionary();
    // One entry of another kind voids the whole list, including the entries already gathered.
    if (dictionary == nullptr) return {};
    out.push_back(*dictionary);
  }
  return out;
}

namespace {

// The result points into `dictionary` and is valid only as long as that is. A missing key gives
// null, which the converters below accept, so callers can pass lookups straight on.
const cf::Value* lookup(const cf::Dictionary& dictionary, std::string_view key) {
  auto found = dictionary.find(key);
  return found == dictionary.end() ? nullptr : &found->second;
}

// An integral number; reals count when they hold a whole number, as a bridged number would.
std::optional<std::int64_t> integralNumber(const cf::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (std::optional<std::int64_t> integer = value->asInteger()) return integer;
  if (value->kind() == cf::Value::Kind::kReal) {
    return base::exactIntegerCast<std::int64_t>(*value->asDouble());
  }
  return std::nullopt;
}

std::optional<double> number(const cf::Value* value) {
  if (value == nullptr || !value->isNumber()) return std::nullopt;
  return value->asDouble();
}

std::optional<std::string> text(const cf::Value* value) {
  if (value == nullptr || value->asString() == nullptr) return std::nullopt;
  return *value->asString();
}

}  // namespace

std::optional<WindowServerWindowGeometry> windowEntry(const cf::Dictionary& entry) {
  const std::optional<std::int64_t> number_ = integralNumber(lookup(entry, cg::kCGWindowNumber));
  const std::optional<std::int64_t> pid = integralNumber(lookup(entry, cg::kCGWindowOwnerPID));
  const std::optional<std::int64_t> layer = integralNumber(lookup(entry, cg::kCGWindowLayer));
  const cf::Value* boundsValue = lookup(entry, cg::kCGWindowBounds);
  // The range is checked before the cast below: 4294967296 would otherwise wrap to window 0.
  if (!number_ || *number_ < 0 || *number_ > 4294967295LL) return std::nullopt;
  if (!pid || *pid < INT32_MIN || *pid > INT32_MAX) return std::nullopt;
  if (!layer) return std::nullopt;
  if (boundsValue == nullptr || boundsValue->asDictionary() == nullptr) return std::nullopt;
  const cf::Dictionary& bounds = *boundsValue->asDictionary();
  const std::optional<double> x = number(lookup(bounds, "X"));
  const std::optional<double> y = number(lookup(bounds, "Y"));
  const std::optional<double> width = number(lookup(bounds, "Width"));
  const std::optional<double> height = number(lookup(bounds, "Height"));
  if (!x || !y || !width || !height) return std::nullopt;

  WindowServerWindowGeometry window;
  window.id = static_cast<std::uint32_t>(*number_);
  window.owningPid = static_cast<std::int32_t>(*pid);
  window.layer = *layer;
  window.bounds = base::Rect(*x, *y, *width, *height);
  window.ownerName = text(lookup(entry, cg::kCGWindowOwnerName));
  window.windowName = text(lookup(entry, cg::kCGWindowName));
  window.alpha = number(lookup(entry, cg::kCGWindowAlpha));
  return window;
}

namespace {

// Keeps the order of the list, which the front-to-back searches rely on.
std::vector<WindowServerWindowGeometry> parsedWindows(cg::CGWindowListOption options) {
  std::vector<WindowServerWindowGeometry> windows;
  for (const cf::Dictionary& entry : windowInfoList(options)) {
    if (std::optional<WindowServerWindowGeometry> window = windowEntry(entry)) {
      windows.push_back(std::move(*window));
    }
  }
  return windows;
}

}  // namespace

std::vector<WindowServerWindowGeometry> windowServerWindows() {
  return parsedWindows(cg::kCGWindowListOptionAll);
}

std::optional<WindowServerWindowGeometry> firstWindowServerWindow(std::uint32_t windowId) {
  for (const cf::Dictionary& entry : windowInfoList(cg::kCGWindowListOptionAll)) {
    std::optional<WindowServerWindowGeometry> window = windowEntry(entry);
    if (window && window->id == windowId) return window;
  }
  return std::nullopt;
}

std::optional<WindowServerWindowGeometry> windowServerWindowGeometry(std::uint32_t windowId) {
  if (windowId == 0) return std::nullopt;
  return firstWindowServerWindow(windowId);
}

WindowServerForegroundSample windowServerForegroundSample(base::Point at) {
  std::vector<WindowServerWindowGeometry> windows =
      parsedWindows(cg::kCGWindowListOptionOnScreenOnly | cg::kCGWindowListExcludeDesktopElements);
  // Windows without an area go first, so a list of nothing else reaches the overload empty.
  std::erase_if(windows, [](const WindowServerWindowGeometry& window) {
    return !(window.bounds.width() > 0 && window.bounds.height() > 0);
  });
  return windowServerForegroundSample(at, windows);
}

std::optional<BackgroundTargetWindow> backgroundTargetWindow(std::int32_t forPid,
                                                             base::Point containing) {
  // The pid already settles whose window it is, so isOwnWindow is not asked here.
  auto candidate = [&](const WindowServerWindowGeometry& window) {
    return window.owningPid == forPid && window.layer == 0 && window.bounds.contains(containing);
  };
  auto target = [&](const WindowServerWindowGeometry& window) {
    return BackgroundTargetWindow{window.id, forPid, window.bounds.origin, window.bounds};
  };
  // The on-screen list is searched first, and its first match wins whatever its size.
  for (const WindowServerWindowGeometry& window :
       parsedWindows(cg::kCGWindowListOptionOnScreenOnly)) {
    if (candidate(window)) return target(window);
  }
  // Minimised windows and windows on other desktops still take background events.
  std::optional<WindowServerWindowGeometry> best;
  // Starting at 0 with a strict comparison means a window without area is not chosen, and of equal
  // areas the earlier one stays: 300, 500, 500 gives the second.
  double bestArea = 0;
  for (const WindowServerWindowGeometry& window : parsedWindows(cg::kCGWindowListOptionAll)) {
    if (!candidate(window)) continue;
    const double area = window.bounds.width() * window.bounds.height();
    if (area > bestArea) {
      best = window;
      bestArea = area;
    }
  }
  if (!best) return std::nullopt;
  return target(*best);
}

}  // namespace tandrel
