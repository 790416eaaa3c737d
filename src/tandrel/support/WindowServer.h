// tandrel's view of the window server: the window list, one window's live geometry, the
// foreground sample and the window that receives background pointer events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "platform/cf.h"
#include "platform/cg.h"

namespace tandrel {

struct WindowServerWindowGeometry {
  std::uint32_t id = 0;
  std::int32_t owningPid = 0;
  std::int64_t layer = 0;
  base::Rect bounds;
  std::optional<std::string> ownerName;
  std::optional<std::string> windowName;
  std::optional<double> alpha;
  friend bool operator==(const WindowServerWindowGeometry&,
                         const WindowServerWindowGeometry&) = default;
};

struct WindowServerForegroundSample {
  std::optional<WindowServerWindowGeometry> frontmostLayerZeroWindow;
  std::optional<WindowServerWindowGeometry> topmostWindowAtPoint;
};

struct BackgroundTargetWindow {
  std::uint32_t id = 0;
  std::int32_t owningPid = 0;
  // A window-local point is the screen point minus `origin`.
  base::Point origin;
  base::Rect bounds;
  friend bool operator==(const BackgroundTargetWindow&, const BackgroundTargetWindow&) = default;
};

// The windows of the system's own programs (cursor overlay, HUD, chip) that the foreground
// sample looks through.
bool isOwnWindow(const WindowServerWindowGeometry& window);

// The foreground over a front-to-back list, without the window server.
WindowServerForegroundSample windowServerForegroundSample(
    base::Point at, const std::vector<WindowServerWindowGeometry>& orderedWindows);

// Whether a captured window rectangle still describes the live one.
bool backgroundWindowBoundsMatch(const base::Rect& expected, const base::Rect& actual);

// The window server's list for the given options, front to back; empty when unavailable or
// not an array of dictionaries.
std::vector<platform::cf::Dictionary> windowInfoList(platform::cg::CGWindowListOption options);

// One entry, when its number, owner pid, layer and bounds are present with the right kinds;
// optional values of the wrong kind count as absent.
std::optional<WindowServerWindowGeometry> windowEntry(const platform::cf::Dictionary& entry);

// Every window, on screen or not, in list order.
std::vector<WindowServerWindowGeometry> windowServerWindows();

// The live geometry of one window; window number 0 is never looked up.
std::optional<WindowServerWindowGeometry> windowServerWindowGeometry(std::uint32_t windowId);

// The first parsed window of the complete list with that number (0 included).
std::optional<WindowServerWindowGeometry> firstWindowServerWindow(std::uint32_t windowId);

// The foreground at a point, from the on-screen list.
WindowServerForegroundSample windowServerForegroundSample(base::Point at);

// The window of `forPid` that should receive background pointer events at `containing`: the
// frontmost on-screen one, else the largest of all (minimised and other desktops included).
std::optional<BackgroundTargetWindow> backgroundTargetWindow(std::int32_t forPid,
                                                             base::Point containing);

}  // namespace tandrel
