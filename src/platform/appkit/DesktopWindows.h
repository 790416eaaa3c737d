// The real window programs' windows on the shared desktop: each visible window is a
// window-list entry (number, owner pid and process name, level as the list's layer,
// bounds in global points, alpha, on-screen flag) and a published picture, so that
// automation sees the window and screenshots show it. Also the reading side that the
// screenshot tools use.
//
// All functions work on the installed desktop (platform::installedDesktop()); without
// one they do nothing. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/geometry.h"
#include "platform/appkit/Image.h"
#include "platform/sim/World.h"

typedef struct _cairo cairo_t;

namespace platform::appkit::desktop {

using WindowNumber = sim::WindowNumber;

// The name the window list shows for this process (its executable's name).
std::string processName();

struct WindowRecord {
  std::int64_t level = 0;
  base::Rect bounds;  // global points
  double alpha = 1;
  bool onScreen = false;
  bool ignoresMouseEvents = false;
};

// A new entry owned by this process, ordered out; 0 without a desktop.
WindowNumber registerWindow(const WindowRecord& record);
// Changes the entry's level, bounds, alpha and click-through flag (not its order or
// on-screen state). A level change moves the window to the front of its new level.
void updateWindow(WindowNumber number, const WindowRecord& record);
enum class Ordering { kBelow = -1, kOut = 0, kAbove = 1 };
// Orders the window in (above or below `relativeTo`, 0 meaning all windows of its level)
// or out. The list stays sorted by level: a window ordered relative to a window of
// another level goes to the nearest place inside its own level.
void orderWindow(WindowNumber number, Ordering ordering, WindowNumber relativeTo);
void removeWindow(WindowNumber number);
// Shows `image` as the window's whole picture, on a surface of its own (SharedSurface.h).
// Windows draw their frames into their surface in place; this is for pictures made whole.
void publishSurface(WindowNumber number, const ImageRef& image);

// --- Reading side (screenshots) ---
bool ignoresMouse(const sim::Window& window);
bool isProgramWindow(const sim::Window& window);
// The published picture of a program window, copied; null when there is none or its file
// is unreadable. Files are the surfaces of SharedSurface.h, or PNGs a scene supplies.
ImageRef publishedSurface(const sim::World& world, const sim::Window& window);
// Paints a picture over `bounds` (global points) with `alpha`: the one way every
// screenshot shows a program window.
void drawSurface(cairo_t* cr, const Image& image, const base::Rect& bounds, double alpha);
// Paints a program window's picture at its bounds with its alpha. `cr`'s user space must
// be global points (y down); nothing for windows without a picture or off screen.
void drawProgramWindow(cairo_t* cr, const sim::World& world, const sim::Window& window);

}  // namespace platform::appkit::desktop
