// The cubic curve that a glide follows when no turn-straight-turn path suits it.
#pragma once

namespace overlay::cursor {

// A point on a path and the direction of travel there (radians, y downward).
struct Pose {
  double x = 0, y = 0, angle = 0;
};

struct CurvePoint {
  double x = 0, y = 0;
  friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

struct CubicBezier {
  CurvePoint p0, p1, p2, p3;
  // Sum of 32 chords; an approximation that sampling maps distance onto linearly.
  double length = 0;

  CurvePoint point_at(double t) const;
  // Distance is mapped to the curve parameter linearly (no arc-length correction): the cursor
  // eases where the control points bunch up.
  Pose sample_at_distance(double s) const;
};

// A curve from (x0, y0) to (x1, y1) whose control points sit at fractions a and b of the chord
// from either end, bent off the chord along its left normal by amounts set by c and d.
CubicBezier build_motion_bezier(double x0, double y0, double x1, double y1, double a, double b,
                                double c, double d);

}  // namespace overlay::cursor
