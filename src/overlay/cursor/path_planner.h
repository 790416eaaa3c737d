// Plans a glide between two headed poses: the shortest turn-straight-turn (Dubins) path with a
// bounded turn radius, or a gentle cubic curve when that path would be a detour.
#pragma once

#include <array>
#include <optional>

#include "overlay/cursor/bezier.h"

namespace overlay::cursor {

// L turns with increasing angle, R with decreasing angle, S goes straight.
enum class SegmentKind { L, R, S };

struct Segment {
  SegmentKind kind = SegmentKind::S;
  double length = 0;  // in units of the radius; a turn's length is its angle in radians
};

struct PlannedPath {
  Pose start;  // the angle is the direction of travel
  double radius = 1;
  std::array<Segment, 3> segments{};
  bool uses_curve = false;
  std::optional<CubicBezier> curve;
  double length = 0;  // points
  double rest_heading = 0;

  // The pose at distance s along the path, clamped to its ends.
  Pose sample(double s) const;
};

struct PathPlanner {
  // From (x0, y0) travelling along a0 to (x1, y1) arriving along a1; the turn radius is at most
  // radius_bound and at most a quarter of the distance.
  static PlannedPath plan(double x0, double y0, double a0, double x1, double y1, double a1,
                          double rest_heading, double radius_bound);
};

// a - 2pi*floor(a / 2pi), moved into [0, 2pi).
double mod_angle(double a);

}  // namespace overlay::cursor
