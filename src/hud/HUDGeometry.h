// Rectangles of the heads-up display: the host's field rectangles, the screen a rectangle
// belongs to, and the three coordinate spaces. Screen coordinates (the host's and
// accessibility's) have their origin at the primary screen's top-left corner with y growing
// downward; system coordinates (screen and panel frames) start at its bottom-left corner with
// y growing upward; a view's own coordinates are the system's, moved to its window's origin.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "base/geometry.h"

namespace hud {

// A field whose width or height is this or less is no field (a caret, a collapsed element).
inline constexpr double kMinFieldSide = 4;
// Farther than any arrangement of screens reaches. Values beyond it are bad input; left in,
// they would turn into paths the rasteriser cannot represent.
inline constexpr double kMaxCoordinate = 100000;

// Finite, with every edge and side within kMaxCoordinate.
bool isWithinReach(const base::Rect& r);

// The host's numbers as a field rectangle: the first four are x, y, width and height (more are
// ignored); none when there are fewer than four, when the width or height is kMinFieldSide or
// less, or when the rectangle is not within reach.
std::optional<base::Rect> fieldRectFromNumbers(const std::vector<double>& numbers);

// The index of the frame that `r` overlaps most (overlap = intersection area), all in system
// coordinates; a later frame wins only with a strictly larger overlap. None without overlap.
std::optional<std::size_t> screenForRect(const std::vector<base::Rect>& frames,
                                         const base::Rect& r);

// Screen coordinates to system coordinates, about the primary screen's top edge.
base::Rect systemRectFromGlobal(const base::Rect& g, double primaryMaxY);
// Screen coordinates to the coordinates of a view that fills a window at `windowOrigin`.
base::Rect localRectFromGlobal(const base::Rect& g, double primaryMaxY, base::Point windowOrigin);

}  // namespace hud
