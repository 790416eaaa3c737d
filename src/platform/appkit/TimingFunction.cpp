/*
 * Maps linear time to eased progress along a cubic Bézier curve. The curve gives both time x and
 * progress y as functions of a parameter s, so evaluate() first searches for the s whose x equals
 * t and then returns y at that s.
 */
#include "platform/appkit/TimingFunction.h"

#include <algorithm>
#include <cmath>

namespace platform::ca {

TimingFunction TimingFunction::named(std::string_view name) {
  if (name == "easeIn") return easeIn();
  if (name == "easeOut") return easeOut();
  if (name == "easeInEaseOut") return easeInEaseOut();
  if (name == "default") return defaultCurve();
  return linear();
}

// A control value that is not finite is replaced by its counterpart in the linear curve. The y
// values are not clamped, so a curve may leave 0...1.
TimingFunction::TimingFunction(double c1x, double c1y, double c2x, double c2y)
    : c1x_(std::isfinite(c1x) ? std::clamp(c1x, 0.0, 1.0) : 0),
      c1y_(std::isfinite(c1y) ? c1y : 0),
      c2x_(std::isfinite(c2x) ? std::clamp(c2x, 0.0, 1.0) : 1),
      c2y_(std::isfinite(c2y) ? c2y : 1) {}

double TimingFunction::evaluate(double t) const {
  if (!(t > 0)) return 0;
  if (t >= 1) return 1;
  auto bez = [](double p1, double p2, double s) {
    const double u = 1 - s;
    return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
  };
  auto dbez = [](double p1, double p2, double s) {
    const double u = 1 - s;
    return 3 * u * u * p1 + 6 * u * s * (p2 - p1) + 3 * s * s * (1 - p2);
  };
  // Solve x(s) = t: Newton first (fast on smooth curves), bisection as the safe fallback.
  double s = t;
  for (int i = 0; i < 8; ++i) {
    const double x = bez(c1x_, c2x_, s) - t;
    if (std::fabs(x) < 1e-7) return bez(c1y_, c2y_, s);
    const double dx = dbez(c1x_, c2x_, s);
    // A nearly flat slope would throw the next step far off, so bisection takes over. For easeIn
    // at t = 0.5 the first step is regular: x is 0.6575, the slope 1.185, and s moves to about
    // 0.367.
    if (std::fabs(dx) < 1e-6) break;
    s -= x / dx;
    if (s < 0 || s > 1) break;
  }
  // Starts afresh on the whole range. With control x values in 0...1, x does not decrease as s
  // grows, so comparing x with t tells which half holds the solution.
  double lo = 0, hi = 1;
  s = t;
  for (int i = 0; i < 60; ++i) {
    const double x = bez(c1x_, c2x_, s);
    if (std::fabs(x - t) < 1e-7) break;
    if (x < t)
      lo = s;
    else
      hi = s;
    s = (lo + hi) / 2;
  }
  return bez(c1y_, c2y_, s);
}

}  // namespace platform::ca
