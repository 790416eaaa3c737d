/*
 * Turns a start pose and a goal pose into a path that can be sampled by distance. The planner
 * picks a radius, expresses both headings relative to the line to the goal, tries six three-part
 * words and keeps the shortest. Goals that are very near and words that are too long get a Bezier
 * curve instead. Sampling then either asks the curve or walks the three segments from the start
 * pose. Word lengths are in radii, while distances given to sampling are in points.
 */
#include "overlay/cursor/path_planner.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace overlay::cursor {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// One candidate path: t, p and q are the lengths of its three parts in radii, which for a turn
// equals its angle in radians.
struct Word {
  SegmentKind first, middle, last;
  double t, p, q;
};

// The six words of the closed-form solution, in the order in which a tie is broken.
std::optional<Word> solveWord(int which, double alpha, double beta, double d) {
  // The formulas use a scaled frame: the start lies at the origin, the goal at (d, 0), the turn
  // radius is 1, and alpha and beta are measured from the line between them.
  const double sa = std::sin(alpha), sb = std::sin(beta);
  const double ca = std::cos(alpha), cb = std::cos(beta);
  const double cab = std::cos(alpha - beta);
  using K = SegmentKind;
  switch (which) {
    case 0: {  // LSL
      // The squared distance between the two turning-circle centres, which equals the straight
      // part because both turns go the same way. With alpha = beta = 0 and d = 4 it is 16, so p =
      // 4 and both turns vanish.
      const double p2 = 2 + d * d - 2 * cab + 2 * d * (sa - sb);
      // Written as a negation so that NaN is refused along with negative values.
      if (!(p2 >= 0)) return std::nullopt;
      const double w = std::atan2(cb - ca, d + sa - sb);
      return Word{K::L, K::S, K::L, mod_angle(w - alpha), std::sqrt(p2), mod_angle(beta - w)};
    }
    case 1: {  // RSR
      const double p2 = 2 + d * d - 2 * cab + 2 * d * (sb - sa);
      if (!(p2 >= 0)) return std::nullopt;
      const double w = std::atan2(ca - cb, d - sa + sb);
      return Word{K::R, K::S, K::R, mod_angle(alpha - w), std::sqrt(p2), mod_angle(w - beta)};
    }
    case 2: {  // LSR
      // The straight part crosses between the circles, so its square is the squared centre
      // distance minus 4; it is negative when the circles overlap and no such path exists.
      const double p2 = -2 + d * d + 2 * cab + 2 * d * (sa + sb);
      if (!(p2 >= 0)) return std::nullopt;
      const double p = std::sqrt(p2);
      const double w = std::atan2(-ca - cb, d + sa + sb) - std::atan2(-2.0, p);
      return Word{K::L, K::S, K::R, mod_angle(w - alpha), p, mod_angle(w - mod_angle(beta))};
    }
    case 3: {  // RSL
      const double p2 = -2 + d * d + 2 * cab - 2 * d * (sa + sb);
      if (!(p2 >= 0)) return std::nullopt;
      const double p = std::sqrt(p2);
      const double w = std::atan2(ca + cb, d - sa - sb) - std::atan2(2.0, p);
      return Word{K::R, K::S, K::L, mod_angle(alpha - w), p, mod_angle(beta - w)};
    }
    case 4: {  // RLR
      // The cosine of the angle at the middle circle, which touches both outer ones. Outer centres
      // more than 4 radii apart push it below -1, and the word is refused.
      const double c = (6 - d * d + 2 * cab + 2 * d * (sa - sb)) / 8;
      if (!(c >= -1 && c <= 1)) return std::nullopt;
      const double p = mod_angle(kTwoPi - std::acos(c));
      const double t = mod_angle(alpha - std::atan2(ca - cb, d - sa + sb) + p / 2);
      return Word{K::R, K::L, K::R, t, p, mod_angle(alpha - beta - t + p)};
    }
    case 5: {  // LRL
      const double c = (6 - d * d + 2 * cab + 2 * d * (sb - sa)) / 8;
      if (!(c >= -1 && c <= 1)) return std::nullopt;
      const double p = mod_angle(kTwoPi - std::acos(c));
      const double t = mod_angle(-alpha + std::atan2(cb - ca, d + sa - sb) + p / 2);
      return Word{K::L, K::R, K::L, t, p, mod_angle(mod_angle(beta) - alpha - t + p)};
    }
  }
  return std::nullopt;
}

PlannedPath curvePlan(double x0, double y0, double a0, double x1, double y1, double rest_heading,
                      double r) {
  PlannedPath path;
  // The headings do not shape the curve: a slight, fixed bend reads as a hand's motion.
  CubicBezier curve = build_motion_bezier(x0, y0, x1, y1, 0.3, 0.3, 0.1, 0);
  path.start = {x0, y0, a0};
  path.radius = r;
  path.segments = {Segment{SegmentKind::S, 0}, Segment{SegmentKind::S, 0},
                   Segment{SegmentKind::S, 0}};
  path.uses_curve = true;
  // At least 1 point, so even a curve between equal points has a length to travel.
  path.length = std::fmax(curve.length, 1.0);
  path.curve = curve;
  path.rest_heading = rest_heading;
  return path;
}

// Walks one segment of the given length (points) from pose p.
Pose walk(const Pose& p, SegmentKind kind, double l, double r) {
  if (kind == SegmentKind::S) {
    return {p.x + l * std::cos(p.angle), p.y + l * std::sin(p.angle), p.angle};
  }
  const double turn = kind == SegmentKind::L ? l / r : -l / r;
  const double side = kind == SegmentKind::L ? std::numbers::pi / 2 : -std::numbers::pi / 2;
  // The turning centre lies one radius to the side of the heading, and the offset from it is
  // rotated by the turn. From (0, 0) at angle 0, a left quarter turn ends at (r, r) at angle pi/2.
  const double cx = p.x + r * std::cos(p.angle + side);
  const double cy = p.y + r * std::sin(p.angle + side);
  const double ox = p.x - cx, oy = p.y - cy;
  const double c = std::cos(turn), s = std::sin(turn);
  return {cx + ox * c - oy * s, cy + ox * s + oy * c, p.angle + turn};
}

}  // namespace

double mod_angle(double a) {
  double m = a - kTwoPi * std::floor(a / kTwoPi);
  // Rounding in the division can make the floor one too large and leave m slightly negative.
  if (m < 0) m += kTwoPi;
  return m;
}

PlannedPath PathPlanner::plan(double x0, double y0, double a0, double x1, double y1, double a1,
                              double rest_heading, double radius_bound) {
  const double dist = std::hypot(x1 - x0, y1 - y0);
  const double quarter = 0.25 * dist;
  const double bounded = (std::isnan(radius_bound) || std::isnan(quarter))
                             ? radius_bound
                             : std::fmin(radius_bound, quarter);
  // Never below 1, which keeps the division by r valid. std::fmax also turns a NaN bound into 1.
  const double r = std::fmax(1.0, bounded);

  // The negated test sends a NaN distance to the curve as well.
  if (!(dist >= 0.5)) return curvePlan(x0, y0, a0, x1, y1, rest_heading, r);

  const double theta = mod_angle(std::atan2(y1 - y0, x1 - x0));
  const double alpha = mod_angle(a0 - theta);
  const double beta = mod_angle(a1 - theta);
  const double d = dist / r;

  std::optional<Word> best;
  double bestTotal = std::numeric_limits<double>::infinity();
  for (int which = 0; which < 6; ++which) {
    auto word = solveWord(which, alpha, beta, d);
    if (!word) continue;
    const double total = word->t + word->p + word->q;
    // Strictly smaller, so the earlier word wins a tie.
    if (std::isfinite(total) && total >= 0 && total < bestTotal) {
      best = word;
      bestTotal = total;
    }
  }
  if (!best) return curvePlan(x0, y0, a0, x1, y1, rest_heading, r);

  // For a goal 100 points away the limit is 136. Setting off directly away from it with radius 25
  // and arriving along the line takes about 7.65 radii, or 191 points, so the curve is used.
  const double length = bestTotal * r;
  // A word much longer than the chord loops around; the curve looks calmer then.
  if (!(1.35 * dist + 1 >= length)) return curvePlan(x0, y0, a0, x1, y1, rest_heading, r);

  PlannedPath path;
  path.start = {x0, y0, a0};
  path.radius = r;
  path.segments = {Segment{best->first, best->t}, Segment{best->middle, best->p},
                   Segment{best->last, best->q}};
  path.uses_curve = false;
  path.length = length;
  path.rest_heading = rest_heading;
  return path;
}

Pose PlannedPath::sample(double s) const {
  if (uses_curve && curve) return curve->sample_at_distance(s);
  // Also catches a NaN distance, which would otherwise pass through the clamp below.
  if (!(s > 0)) return start;
  const double total = (segments[0].length + segments[1].length + segments[2].length) * radius;
  s = std::fmin(s, total);
  Pose pose = start;
  for (const Segment& seg : segments) {
    const double segLength = seg.length * radius;
    if (s <= segLength) return walk(pose, seg.kind, s, radius);
    pose = walk(pose, seg.kind, segLength, radius);
    s -= segLength;
  }
  // Reached when rounding in the subtractions leaves s slightly longer than the last segment.
  return pose;
}

}  // namespace overlay::cursor
