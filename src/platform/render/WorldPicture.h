// Builds the picture of the simulated desktop from its world: the windows the window server
// shows, each drawn from the accessibility window it is bound to (or from the surface a real
// program registered), the frontmost application's menu bar and the pointer.
#pragma once

#include <optional>
#include <string>

#include "platform/render/DesktopPainter.h"
#include "platform/render/DesktopPicture.h"
#include "platform/sim/World.h"

namespace desktop_render {

// `world` (may be null) holds the published pictures of the real programs' windows.
DesktopPicture pictureOfWorld(const platform::sim::WorldState& state,
                              const platform::sim::World* world);

// Window `number` alone, as pictureOfWorld would show it, built without the other windows; none
// when the picture would not show it.
std::optional<DrawWindow> windowOfWorld(const platform::sim::WorldState& state,
                                        const platform::sim::World* world, std::int64_t number);

// The accessibility subtree of one element, as the painter sees it (hidden elements left out).
std::optional<DrawElement> drawElementOf(const platform::sim::Application& app,
                                         platform::sim::NodeId node, bool keyWindow);

// The backing scale of the screen that holds most of `area` (the primary's when none does).
double backingScaleFor(const platform::sim::WorldState& state, const base::Rect& area);

// Whole rectangle of every screen together.
std::optional<base::Rect> desktopBounds(const platform::sim::WorldState& state);

// Converts a painted surface into the platform's packed RGBA image.
base::png::Image toPngImage(cairo_surface_t* surface);

// Keeps only what lies below window `number` (the window list's "on screen below window"):
// the windows behind it, and the menu bar when the window is above the menu bar's level.
// A window that is not in the picture leaves it as it is.
void keepOnlyBelow(DesktopPicture& picture, std::int64_t number);

}  // namespace desktop_render
