// Draws one application window from its accessibility tree: the frame with its title bar
// and window buttons, then every element at the bounds it reports, so that what the tree
// says and what the picture shows agree.
//
// The look of a few elements depends on hints a scene gives through AXIdentifier, where
// the role alone cannot tell: an identifier ending in "-badge" draws a static text as a
// red count badge, "-secondary" as grey secondary text, and a group ending in "-bubble"
// or "-bubble-mine" as a chat bubble (incoming, or the user's own).
#pragma once

#include <cairo.h>

#include "platform/render/DesktopPicture.h"

namespace desktop_render {

enum class ShadowMode { kWithShadow, kWithoutShadow };

// Height of the title bar the frame draws at the top of a titled window.
inline constexpr double kTitleBarHeight = 28;
inline constexpr double kWindowCornerRadius = 10;

// Paints the window in global points (the caller's user space maps global points).
void paintWindow(cairo_t* cr, const DrawWindow& window, ShadowMode shadow);

// Paints an element subtree alone (used for menus that live outside any window).
void paintElementTree(cairo_t* cr, const DrawElement& element, bool keyWindow);

}  // namespace desktop_render
