// What the display's in-process tests share: the published picture of the display's panel, and
// a look at the desktop's window entry of it.
#pragma once

#include <optional>
#include <string>

#include "platform/appkit/DesktopWindows.h"
#include "platform/sim/World.h"

namespace hud::testing {

// The desktop's entry of a window of this process (none when it is not in the list).
inline std::optional<platform::sim::Window> windowEntry(const platform::sim::World& world,
                                                        std::uint32_t number) {
  for (const auto& w : world.snapshot().windows) {
    if (w.number == number && number != 0) return w;
  }
  return std::nullopt;
}

// The last picture the window published; null when none.
inline platform::appkit::ImageRef publishedPicture(const platform::sim::World& world,
                                                   std::uint32_t number) {
  const auto entry = windowEntry(world, number);
  return entry ? platform::appkit::desktop::publishedSurface(world, *entry) : nullptr;
}

// A premultiplied 0xAARRGGBB pixel that shows the display's teal (green well above red).
inline bool isTeal(std::uint32_t pixel) {
  const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF;
  return (pixel >> 24) > 0 && g > r + 8;
}

}  // namespace hud::testing
