// Paints the desktop: wallpaper per screen, the windows back to front, the menu bar with
// the frontmost application's menus, and the mouse pointer; and turns pictures into PNGs.
#pragma once

#include <cairo.h>

#include <memory>
#include <optional>
#include <string>

#include "base/graphics_handles.h"
#include "platform/render/DesktopPicture.h"

namespace desktop_render {

using SurfacePtr = base::gfx::Surface;

enum class PointerMode { kDrawn, kHidden };

// Height of the menu bar on a screen: the notch's unsafe area when there is one.
double menuBarHeight(const DrawScreen& screen);

// Paints `area` (global points) of the desktop; the caller's user space maps global points
// (translate by -area.origin and scale by the backing scale before calling).
void paintDesktop(cairo_t* cr, const DesktopPicture& picture, const base::Rect& area,
                  PointerMode pointer);

// The largest picture, in pixels per side, the renderers will allocate.
inline constexpr int kMaxPixelsPerSide = 16384;

// A new ARGB32 image of `area` at `scale` pixels per point (its size is the area's size
// times the scale, rounded). No value when the size is empty or too large.
std::optional<SurfacePtr> renderArea(const DesktopPicture& picture, const base::Rect& area,
                                     double scale, PointerMode pointer);
// One window alone, without its shadow or anything in front of or behind it; the corners
// outside the rounded frame stay transparent.
std::optional<SurfacePtr> renderWindow(const DrawWindow& window, double scale);
// The same window alone inside `area` (global points); everything else is transparent.
std::optional<SurfacePtr> renderWindowInArea(const DrawWindow& window, const base::Rect& area,
                                             double scale);

// Writes the surface as a PNG at `path`, through a temporary file in the same directory,
// so that a failed write leaves no file behind. Returns an error text or nothing.
std::optional<std::string> writePng(cairo_surface_t* surface, const std::string& path);

}  // namespace desktop_render
