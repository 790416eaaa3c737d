/*
 * Records a path as a list of move, line, curve and close elements and replays that list into a
 * cairo context. The shape builders and arcs are all expressed through the same few primitives, so
 * circles and rounded corners end up as cubic curves. The primitives share a current point, which
 * decides where the next segment starts and whether a move has to be put in first. Equality,
 * bounds and replay read the elements alone.
 */
#include "platform/appkit/BezierPath.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform::appkit {
namespace {

// Control distance, as a share of the radius, for a cubic spanning a quarter circle; it equals 4/3
// * tan(pi / 8), which addArc's formula gives for a quarter turn.
constexpr double kKappa = 0.5522847498;

}  // namespace

// Exact comparison of the drawing steps: the same outline built from another starting corner is
// unequal. Slots an element doesn't use are compared too, so the builders fill them with default
// points.
bool operator==(const BezierPath& a, const BezierPath& b) {
  if (a.elements_.size() != b.elements_.size()) return false;
  for (std::size_t i = 0; i < a.elements_.size(); ++i) {
    const auto& x = a.elements_[i];
    const auto& y = b.elements_[i];
    if (x.op != y.op) return false;
    for (int j = 0; j < 3; ++j) {
      if (x.points[j].x != y.points[j].x || x.points[j].y != y.points[j].y) return false;
    }
  }
  return true;
}

BezierPath BezierPath::rect(base::Rect r) {
  r = r.standardized();
  BezierPath p;
  p.moveTo({r.minX(), r.minY()});
  p.lineTo({r.maxX(), r.minY()});
  p.lineTo({r.maxX(), r.maxY()});
  p.lineTo({r.minX(), r.maxY()});
  p.close();
  return p;
}

BezierPath BezierPath::roundedRect(base::Rect r, double radius) {
  r = r.standardized();
  // At most half the shorter side, so opposite corners can't overlap: a 10 by 4 rectangle with
  // radius 5 gets 2. NaN and infinity count as 0.
  const double rad =
      std::clamp(std::isfinite(radius) ? radius : 0.0, 0.0, std::min(r.width(), r.height()) / 2);
  if (!(rad > 0)) return rect(r);
  const double k = kKappa * rad;
  const double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
  BezierPath p;
  p.moveTo({x0 + rad, y0});
  p.lineTo({x1 - rad, y0});
  p.curveTo({x1, y0 + rad}, {x1 - rad + k, y0}, {x1, y0 + rad - k});
  p.lineTo({x1, y1 - rad});
  p.curveTo({x1 - rad, y1}, {x1, y1 - rad + k}, {x1 - rad + k, y1});
  p.lineTo({x0 + rad, y1});
  p.curveTo({x0, y1 - rad}, {x0 + rad - k, y1}, {x0, y1 - rad + k});
  p.lineTo({x0, y0 + rad});
  p.curveTo({x0 + rad, y0}, {x0, y0 + rad - k}, {x0 + rad - k, y0});
  p.close();
  return p;
}

BezierPath BezierPath::ellipse(base::Rect r) {
  r = r.standardized();
  const double cx = r.midX(), cy = r.midY(), rx = r.width() / 2, ry = r.height() / 2;
  const double kx = kKappa * rx, ky = kKappa * ry;
  BezierPath p;
  p.moveTo({cx + rx, cy});
  p.curveTo({cx, cy + ry}, {cx + rx, cy + ky}, {cx + kx, cy + ry});
  p.curveTo({cx - rx, cy}, {cx - kx, cy + ry}, {cx - rx, cy + ky});
  p.curveTo({cx, cy - ry}, {cx - rx, cy - ky}, {cx - kx, cy - ry});
  p.curveTo({cx + rx, cy}, {cx + kx, cy - ry}, {cx + rx, cy - ky});
  p.close();
  return p;
}

BezierPath BezierPath::arc(base::Point center, double radius, double start, double end,
                           bool clockwise) {
  BezierPath p;
  p.addArc(center, radius, start, end, clockwise);
  return p;
}

void BezierPath::moveTo(base::Point pt) {
  elements_.push_back({Op::kMove, {pt, {}, {}}});
  current_ = pt;
  hasCurrent_ = true;
}

void BezierPath::lineTo(base::Point pt) {
  // With no current point there is nothing to draw from, so the first line only sets the start.
  if (!hasCurrent_) return moveTo(pt);
  elements_.push_back({Op::kLine, {pt, {}, {}}});
  current_ = pt;
}

void BezierPath::curveTo(base::Point end, base::Point c1, base::Point c2) {
  if (!hasCurrent_) moveTo(c1);
  // Stored in cairo's order, controls first, although the end point comes first in the parameters.
  elements_.push_back({Op::kCurve, {c1, c2, end}});
  current_ = end;
}

void BezierPath::quadCurveTo(base::Point end, base::Point c) {
  // Must come before current_ is read below, since the curve's first control is derived from it.
  if (!hasCurrent_) moveTo(c);
  const base::Point p0 = current_;
  // The cubic with the same shape: controls two thirds of the way to the quadratic one.
  const base::Point c1{p0.x + 2.0 / 3 * (c.x - p0.x), p0.y + 2.0 / 3 * (c.y - p0.y)};
  const base::Point c2{end.x + 2.0 / 3 * (c.x - end.x), end.y + 2.0 / 3 * (c.y - end.y)};
  curveTo(end, c1, c2);
}

void BezierPath::addArc(base::Point c, double radius, double start, double end, bool clockwise) {
  // Written as a negation so that a NaN radius is turned away too.
  if (!(radius >= 0) || !std::isfinite(radius) || !std::isfinite(start) || !std::isfinite(end))
    return;
  constexpr double kTwoPi = 2 * std::numbers::pi;
  double sweep = end - start;
  if (clockwise) {
    // Brings an angle of the wrong sign round to the clockwise side: from 0 to pi/2 becomes
    // -3pi/2, the long way. Anything beyond a full turn is then cut to one.
    if (sweep > 0) sweep = std::fmod(sweep, kTwoPi) - kTwoPi;
    sweep = std::max(sweep, -kTwoPi);
  } else {
    if (sweep < 0) sweep = kTwoPi + std::fmod(sweep, kTwoPi);
    sweep = std::min(sweep, kTwoPi);
  }
  const base::Point first{c.x + radius * std::cos(start), c.y + radius * std::sin(start)};
  if (hasCurrent_)
    lineTo(first);
  else
    moveTo(first);
  // Up to a quarter turn per cubic keeps the error invisible.
  const int parts =
      std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (std::numbers::pi / 2) - 1e-9)));
  // The small tolerance above keeps rounding from adding a part to an exact quarter turn; a zero
  // sweep still gets one.
  const double step = sweep / parts;
  // Takes the sign of the step, so the same tangent formulas below serve both directions.
  const double k = 4.0 / 3.0 * std::tan(step / 4) * radius;
  double a = start;
  for (int i = 0; i < parts; ++i) {
    const double b = a + step;
    const base::Point p1{c.x + radius * std::cos(a), c.y + radius * std::sin(a)};
    const base::Point p2{c.x + radius * std::cos(b), c.y + radius * std::sin(b)};
    const base::Point c1{p1.x - k * std::sin(a), p1.y + k * std::cos(a)};
    const base::Point c2{p2.x + k * std::sin(b), p2.y - k * std::cos(b)};
    curveTo(p2, c1, c2);
    a = b;
  }
}

void BezierPath::close() {
  if (!hasCurrent_) return;
  // Later segments may follow without a new move, so the search below can pass earlier closes to
  // reach the move that began the subpath.
  elements_.push_back({Op::kClose, {}});
  // After a close the current point is the start of the closed subpath.
  for (auto it = elements_.rbegin(); it != elements_.rend(); ++it) {
    if (it->op == Op::kMove) {
      current_ = it->points[0];
      break;
    }
  }
}

base::Rect BezierPath::bounds() const {
  bool any = false;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  auto add = [&](base::Point p) {
    if (!any) {
      x0 = x1 = p.x, y0 = y1 = p.y;
      any = true;
      return;
    }
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  };
  for (const auto& e : elements_) {
    // A close carries only default points, which would wrongly stretch the box towards them.
    const int n = e.op == Op::kCurve ? 3 : e.op == Op::kClose ? 0 : 1;
    for (int i = 0; i < n; ++i) add(e.points[i]);
  }
  return any ? base::Rect{x0, y0, x1 - x0, y1 - y0} : base::Rect{};
}

void BezierPath::addTo(cairo_t* cr) const {
  // Without this the elements would be added to whatever path the context already holds. Points
  // pass through the context's transformation as they are added, so it has to be set before this
  // call.
  cairo_new_path(cr);
  for (const auto& e : elements_) {
    switch (e.op) {
      case Op::kMove:
        cairo_move_to(cr, e.points[0].x, e.points[0].y);
        break;
      case Op::kLine:
        cairo_line_to(cr, e.points[0].x, e.points[0].y);
        break;
      case Op::kCurve:
        cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y,
                       e.points[2].x, e.points[2].y);
        break;
      case Op::kClose:
        cairo_close_path(cr);
        break;
    }
  }
}

}  // namespace platform::appkit
