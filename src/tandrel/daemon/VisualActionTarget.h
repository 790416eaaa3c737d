// A pixel of a state's screenshot turned into a point on the screen, but only while it
// provably means the same spot: same revision, same captured window and image size, and the
// live window still that window, of the same owner, on layer 0 and of the same size.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/geometry.h"
#include "tandrel/daemon/ProviderDaemonError.h"
#include "tandrel/snapshot/Models.h"
#include "tandrel/support/WindowServer.h"

namespace tandrel {

struct VisualActionTarget {
  std::int32_t pid = 0;
  // Where background events for the point go.
  BackgroundTargetWindow window;
  // The live window the pixel was mapped into.
  WindowServerWindowGeometry geometry;
  // Global logical point; fractional in general.
  base::Point point;
};

// Window number to its live geometry (the window server's, in the daemon).
using WindowGeometryLookup =
    std::function<std::optional<WindowServerWindowGeometry>(std::uint32_t windowId)>;

// True when any of window_id, window_x, window_y, capture_pixel_width, capture_pixel_height is
// present, whatever its value.
bool hasAnyVisualActionMetadata(const nlohmann::json& params);

// With all five keys present, the request must name the current revision; fewer keys never fail.
void validateVisualActionRevision(const nlohmann::json& params,
                                  std::optional<std::int64_t> requestedRevision,
                                  std::int64_t currentRevision);

// None when no visual key is present; otherwise the mapped target, or -32001 stale_visual_target.
std::optional<VisualActionTarget> resolveVisualActionTarget(
    const nlohmann::json& params, std::int32_t sessionPid,
    std::optional<std::uint32_t> sessionWindowId,
    const std::optional<RectJSON>& capturedWindowBounds,
    std::optional<std::int64_t> snapshotPixelWidth, std::optional<std::int64_t> snapshotPixelHeight,
    const WindowGeometryLookup& windowLookup);

// A whole number from 1 to 4294967295, as a number or as "+"-optional decimal digits.
std::optional<std::uint32_t> visualWindowId(const nlohmann::json* value);
// A finite number, or a text read whole as one (no leading white space, nothing left over).
std::optional<double> visualFiniteDouble(const nlohmann::json* value);
bool validLiveWindowBounds(const base::Rect& bounds);
// Live size within 1 point (inclusive) of the captured size on both axes.
bool capturedWindowSizeStillMatches(const std::optional<RectJSON>& captured,
                                    const base::Rect& live);
ProviderDaemonError staleVisualTarget(const std::string& message,
                                      std::optional<std::uint32_t> windowId,
                                      std::int32_t sessionPid);

}  // namespace tandrel
