/*
 * Turns a pixel in a captured window's screenshot into a point on the live screen, and refuses
 * when the two can no longer be tied together. Loose JSON parameters first pass through tolerant
 * readers that yield a value or nothing, and one combined test then decides whether the request is
 * complete. Only after that is the window looked up live and compared with the captured one. The
 * revision check is a separate function that resolveVisualActionTarget does not call, so a caller
 * wanting both has to run both.
 */
#include "tandrel/daemon/VisualActionTarget.h"

#include <cmath>

#include "base/json.h"
#include "base/number.h"
#include "tandrel/daemon/ParameterReaders.h"

namespace tandrel {

namespace {

using Json = nlohmann::json;

// One key is enough to make a request visual, but the revision check acts only on all five. A
// partial set therefore passes that check and is refused as incomplete in
// resolveVisualActionTarget.
constexpr const char* kVisualKeys[] = {"window_id", "window_x", "window_y", "capture_pixel_width",
                                       "capture_pixel_height"};
constexpr std::uint64_t kMaxWindowId = 4294967295ULL;

}  // namespace

bool hasAnyVisualActionMetadata(const Json& params) {
  for (const char* key : kVisualKeys) {
    if (paramValue(params, key) != nullptr) return true;
  }
  return false;
}

void validateVisualActionRevision(const Json& params, std::optional<std::int64_t> requestedRevision,
                                  std::int64_t currentRevision) {
  for (const char* key : kVisualKeys) {
    if (paramValue(params, key) == nullptr) return;
  }
  if (requestedRevision && *requestedRevision == currentRevision) return;
  // A request that named no revision is reported with expected_revision -1.
  throw ProviderDaemonError(
      daemon_error_code::kStale,
      "The captured visual state revision is no longer current. Re-read state before acting.",
      Json{{"reason", daemon_error_reason::kStaleVisualTarget},
           {"expected_revision", requestedRevision.value_or(-1)},
           {"current_revision", currentRevision}});
}

std::optional<std::uint32_t> visualWindowId(const Json* value) {
  if (value == nullptr) return std::nullopt;
  std::optional<std::uint64_t> number;
  // The unsigned test has to come first, because is_number_integer is also true for unsigned
  // values.
  if (value->is_number_unsigned()) {
    number = value->get<std::uint64_t>();
  } else if (value->is_number_integer()) {
    const auto i = value->get<std::int64_t>();
    if (i >= 0) number = static_cast<std::uint64_t>(i);
  } else if (value->is_number_float()) {
    number = base::exactIntegerCast<std::uint64_t>(value->get<double>());
  } else if (value->is_string()) {
    std::string_view text = value->get_ref<const std::string&>();
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    number = base::parseUInt64(text);
  }
  // The range is checked before narrowing: 4294967296 would otherwise wrap to 0 in the cast.
  if (!number || *number < 1 || *number > kMaxWindowId) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

std::optional<double> visualFiniteDouble(const Json* value) {
  if (value == nullptr) return std::nullopt;
  std::optional<double> number;
  if (value->is_number()) {
    number = value->get<double>();
  } else if (value->is_string()) {
    number = base::parseDoubleWhole(value->get_ref<const std::string&>());
  }
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

// Sizes are judged by magnitude, so a width of -800 passes as 800 while zero, infinite or NaN
// sizes fail.
bool validLiveWindowBounds(const base::Rect& bounds) {
  if (!std::isfinite(bounds.x()) || !std::isfinite(bounds.y())) return false;
  const double width = std::fabs(bounds.width());
  const double height = std::fabs(bounds.height());
  return std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0;
}

// Only the size is compared, so a window that merely moved still matches. With a captured width of
// 800, a live width of 801 passes and 801.5 fails.
bool capturedWindowSizeStillMatches(const std::optional<RectJSON>& captured,
                                    const base::Rect& live) {
  if (!captured) return false;
  if (!std::isfinite(captured->width) || !std::isfinite(captured->height)) return false;
  if (captured->width <= 0 || captured->height <= 0) return false;
  const base::Rect standardized = live.standardized();
  return std::fabs(standardized.width() - captured->width) <= 1.0 &&
         std::fabs(standardized.height() - captured->height) <= 1.0;
}

// Builds the error without throwing it. The window id goes into the data only when the request
// held a readable one.
ProviderDaemonError staleVisualTarget(const std::string& message,
                                      std::optional<std::uint32_t> windowId,
                                      std::int32_t sessionPid) {
  Json data{{"reason", daemon_error_reason::kStaleVisualTarget}, {"session_pid", sessionPid}};
  if (windowId) data["window_id"] = *windowId;
  return ProviderDaemonError(daemon_error_code::kStale, message + " Re-read state before acting.",
                             data);
}

std::optional<VisualActionTarget> resolveVisualActionTarget(
    const Json& params, std::int32_t sessionPid, std::optional<std::uint32_t> sessionWindowId,
    const std::optional<RectJSON>& capturedWindowBounds,
    std::optional<std::int64_t> snapshotPixelWidth, std::optional<std::int64_t> snapshotPixelHeight,
    const WindowGeometryLookup& windowLookup) {
  if (!hasAnyVisualActionMetadata(params)) return std::nullopt;

  const auto windowId = visualWindowId(paramValue(params, "window_id"));
  const auto windowX = visualFiniteDouble(paramValue(params, "window_x"));
  const auto windowY = visualFiniteDouble(paramValue(params, "window_y"));
  const auto captureWidth = visualFiniteDouble(paramValue(params, "capture_pixel_width"));
  const auto captureHeight = visualFiniteDouble(paramValue(params, "capture_pixel_height"));

  // The order matters: each optional is tested before it is dereferenced. The capture size must
  // equal the snapshot's exactly, and pixels are half-open, so in an image 1600 wide x may be 0 or
  // 1599.5 but not 1600.
  const bool complete =
      sessionPid > 0 && sessionWindowId && windowId && *windowId == *sessionWindowId && windowX &&
      windowY && captureWidth && captureHeight && *captureWidth > 0 && *captureHeight > 0 &&
      snapshotPixelWidth && snapshotPixelHeight && *snapshotPixelWidth > 0 &&
      *snapshotPixelHeight > 0 && *captureWidth == static_cast<double>(*snapshotPixelWidth) &&
      *captureHeight == static_cast<double>(*snapshotPixelHeight) && *windowX >= 0 &&
      *windowX < *captureWidth && *windowY >= 0 && *windowY < *captureHeight;
  if (!complete) {
    throw staleVisualTarget(
        "The captured visual target metadata is incomplete or outside its screenshot.", windowId,
        sessionPid);
  }

  const char* const windowMessage =
      "The captured window disappeared, changed owner, resized, or no longer has valid bounds.";
  std::optional<WindowServerWindowGeometry> live;
  // Without a lookup function the window stays unknown and the request is refused as stale.
  if (windowLookup) live = windowLookup(*sessionWindowId);
  if (!live || live->id != *sessionWindowId || live->owningPid != sessionPid || live->layer != 0 ||
      !validLiveWindowBounds(live->bounds) ||
      !capturedWindowSizeStillMatches(capturedWindowBounds, live->bounds)) {
    throw staleVisualTarget(windowMessage, windowId, sessionPid);
  }

  const base::Rect liveBounds = live->bounds;
  // The scale uses the captured size, the one the screenshot shows, while the origin is the live
  // one, so the point follows a moved window. With 800 points captured as 1600 pixels, pixel 300
  // lies 150 points in; at a live left edge of 100 that gives x = 250. The captured bounds are
  // known to be present here because the size match above fails without them.
  const double x = liveBounds.minX() + *windowX * (capturedWindowBounds->width / *captureWidth);
  const double y = liveBounds.minY() + *windowY * (capturedWindowBounds->height / *captureHeight);
  // Finite inputs can still overflow in the arithmetic above.
  if (!std::isfinite(x) || !std::isfinite(y)) {
    throw staleVisualTarget("The captured window could not be mapped to a live screen point.",
                            windowId, sessionPid);
  }

  // Both window records come from the same live reading, so their bounds agree with the point.
  VisualActionTarget target;
  target.pid = sessionPid;
  target.window.id = *sessionWindowId;
  target.window.owningPid = sessionPid;
  target.window.origin = liveBounds.origin;
  target.window.bounds = liveBounds;
  target.geometry = *live;
  target.point = {x, y};
  return target;
}

}  // namespace tandrel
