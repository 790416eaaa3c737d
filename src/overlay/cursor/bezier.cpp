/*
 * Builds a cubic between two points and turns a travelled distance into a position and heading on
 * it. build_motion_bezier places the control points and measures the length, which
 * sample_at_distance then divides by, so changing a control point afterwards leaves that length
 * stale.
 */
#include "overlay/cursor/bezier.h"

#include <algorithm>
#include <cmath>

namespace overlay::cursor {

CurvePoint CubicBezier::point_at(double t) const {
  const double u = 1 - t;
  const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
  return {b0 * p0.x + b1 * p1.x + b2 * p2.x + b3 * p3.x,
          b0 * p0.y + b1 * p1.y + b2 * p2.y + b3 * p3.y};
}

Pose CubicBezier::sample_at_distance(double s) const {
  // The negated test also catches a NaN length. The pose is then the end point, heading along the
  // last control leg.
  if (!(length > 0)) {
    return {p3.x, p3.y, std::atan2(3 * (p3.y - p2.y), 3 * (p3.x - p2.x))};
  }
  // NaN distance counts as the start, like any distance below it.
  const double t = std::isnan(s) ? 0.0 : std::clamp(s / length, 0.0, 1.0);
  const double u = 1 - t;
  const double dx =
      3 * u * u * (p1.x - p0.x) + 6 * u * t * (p2.x - p1.x) + 3 * t * t * (p3.x - p2.x);
  const double dy =
      3 * u * u * (p1.y - p0.y) + 6 * u * t * (p2.y - p1.y) + 3 * t * t * (p3.y - p2.y);
  const CurvePoint p = point_at(t);
  return {p.x, p.y, std::atan2(dy, dx)};
}

CubicBezier build_motion_bezier(double x0, double y0, double x1, double y1, double a, double b,
                                double c, double d) {
  const double dx = x1 - x0, dy = y1 - y0;
  // The floor of 1 avoids dividing by zero when both ends coincide.
  const double chord = std::fmax(1.0, std::hypot(dx, dy));
  const double nx = -dy / chord, ny = dx / chord;
  // Maps d from -1..1 to 0..1 to share the bend: d = -1 gives factors 1 and 0.5, 0 gives 0.75
  // twice, 1 gives 0.5 and 1.
  const double u = (d + 1) / 2;
  const double bend1 = (1 - u / 2) * chord * c;
  const double bend2 = (1 - (1 - u) / 2) * chord * c;

  CubicBezier curve;
  curve.p0 = {x0, y0};
  curve.p1 = {x0 + a * dx + bend1 * nx, y0 + a * dy + bend1 * ny};
  curve.p2 = {x1 - b * dx + bend2 * nx, y1 - b * dy + bend2 * ny};
  curve.p3 = {x1, y1};
  double total = 0;
  CurvePoint prev = curve.p0;
  for (int i = 1; i <= 32; ++i) {
    const CurvePoint next = curve.point_at(i / 32.0);
    total += std::hypot(next.x - prev.x, next.y - prev.y);
    prev = next;
  }
  curve.length = total;
  return curve;
}

}  // namespace overlay::cursor
