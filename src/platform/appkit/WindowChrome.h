// The frame of titled windows: a title bar above the content with the window's title and,
// for closable windows, a close button; dragging the title bar (and, for windows movable by
// their background, any part of the content no view takes) moves the window.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "base/geometry.h"
#include "platform/appkit/View.h"

namespace platform::appkit {
class Window;
}

namespace platform::appkit::chrome {

inline constexpr double kTitleBarHeight = 28;
inline constexpr double kUtilityTitleBarHeight = 22;

// The title bar's height for a style (0 for windows without one or whose content reaches
// under it).
double titleBarHeight(std::uint64_t styleMask);
// The view that holds the title bar and the content view, covering the whole frame.
std::shared_ptr<View> makeThemeFrame(Window& window);
// Places the title bar and the content view for a frame of `size`.
void layoutThemeFrame(View& themeFrame, View* contentView, base::Size size, double titleBarHeight);
// The title or the window's key state changed: the title bar draws again.
void titleBarNeedsDisplay(View& themeFrame);
// The close button in window coordinates (bottom-left origin).
base::Rect closeButtonRect(base::Size frameSize, double titleBarHeight);

}  // namespace platform::appkit::chrome
