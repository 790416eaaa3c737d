// Field geometry for the focused-field watcher: the common factor by which some applications
// report the frames inside their content (the content root under the window then has the
// window's frame divided by it), and the caret rectangle sent with a typing pause.
#pragma once

#include <array>
#include <optional>

#include "base/geometry.h"
#include "platform/ax.h"

namespace sensors::watch {

// s such that content units times s are screen points.
struct FieldGeometryScale {
  double scale = 1;

  // The least-squares factor that carries the content root's size onto the window's, when it
  // is a real factor (positive, finite, not within 0.01 of 1) and carries every edge of the
  // content root onto the window's within 1 point. None otherwise.
  static std::optional<FieldGeometryScale> make(const base::Rect& window,
                                                const base::Rect& contentRoot);
};

// Walks up to 32 parents from the field to the element directly under the window; when that
// content root is an "AXGroup" with a frame, the scale between it and the window.
std::optional<FieldGeometryScale> fieldGeometryScale(
    const platform::ax::Element& field, const std::optional<platform::ax::Element>& window);

// [x, y, width, height] of the caret: the right edge of the character before an empty
// selection, else the left edge of the selection; at most 2 wide, 0 < height <= 200.
std::optional<std::array<double, 4>> caretBounds(const platform::ax::Element& field);

}  // namespace sensors::watch
