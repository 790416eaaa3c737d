// Tool tips: a view's tool tip (View::toolTip) shows in a small window near the pointer once
// the pointer has rested over the view for the platform's usual delay, and goes away when the
// pointer leaves the view or a mouse button is pressed. One tip shows at a time in a process,
// as there is one pointer. Windows report the pointer to this module; nothing else calls it.
//
// Threading: main thread only. The delay runs on the main run loop's clock.
#pragma once

#include <memory>
#include <string>

#include "base/geometry.h"

namespace platform::appkit {

class View;
class Window;

namespace tool_tips {

inline constexpr double kInitialDelaySeconds = 1.0;
// Where the tip's top-left corner stands from the pointer: below it, clear of the arrow.
inline constexpr double kOffsetBelowPointer = 20;

// The pointer is over `under` (the view the window's hit test found, or null) at
// `screenLocation` (screen coordinates, y up).
void pointerMoved(Window& window, View* under, base::Point screenLocation);
// The pointer is over no part of `window` any more.
void pointerLeft(const Window& window);
// A mouse button went down: the tip goes and stays away until the pointer reaches another view.
void mouseDown();

// The window showing a tip, and its text; null and empty while none shows.
std::shared_ptr<Window> toolTipWindow();
std::string shownToolTip();

}  // namespace tool_tips
}  // namespace platform::appkit
