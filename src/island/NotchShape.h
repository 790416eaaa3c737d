// The outline of the attached island: a bar that flares out into the screen's top edge and
// has rounded lower corners; and the click rule of the panel's content view, which lets
// clicks outside the island through to whatever lies below the panel.
#pragma once

#include <vector>

#include "base/geometry.h"

namespace island {

// One step of an outline, in top-left coordinates (y grows downward).
struct PathElement {
  enum class Kind { moveTo, lineTo, quadTo, close };
  Kind kind = Kind::moveTo;
  base::Point to;
  base::Point control;  // quadTo only
  friend bool operator==(const PathElement&, const PathElement&) = default;
};

struct NotchShape {
  double topRadius = 0;
  double bottomRadius = 0;
  // The outline for a rectangle: the top edge spans the full width, the body below the
  // flares is `topRadius` narrower on each side.
  std::vector<PathElement> path(base::Rect r) const;
};

// Whether the panel's content view takes a click at `p` (its own bottom-left coordinates, in
// a view `boundsHeight` high). `islandFrame` is the island's frame in top-left coordinates;
// before the island has reported one (zero rectangle) every click is taken. Containment
// includes the left and top edges and excludes the right and bottom ones.
bool islandTakesClick(base::Rect islandFrame, base::Point p, double boundsHeight);

}  // namespace island
