/*
 * Rectangle arithmetic on doubles, where a size may be negative and an infinite origin marks the
 * null rectangle. Edges are read through standardized(), so either sign of a size gives the same
 * answer, and isEmpty() screens both operands before an overlap is computed.
 */
#include "base/geometry.h"

namespace base {

namespace {

bool isNull(const Rect& r) {
  return std::isinf(r.origin.x) || std::isinf(r.origin.y);
}

}  // namespace

Rect Rect::standardized() const {
  Rect r = *this;
  if (r.size.width < 0) {
    // The origin moves first, while the width is still negative: x 5 with width -10 becomes x -5
    // with width 10.
    r.origin.x += r.size.width;
    r.size.width = -r.size.width;
  }
  if (r.size.height < 0) {
    r.origin.y += r.size.height;
    r.size.height = -r.size.height;
  }
  return r;
}

bool Rect::isEmpty() const {
  if (isNull(*this)) return true;
  Rect r = standardized();
  // Written so that NaN sizes count as empty too.
  return !(r.size.width > 0) || !(r.size.height > 0);
}

bool Rect::contains(Point p) const {
  if (isEmpty()) return false;
  return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool Rect::contains(const Rect& other) const {
  // An empty `other` may still lie inside, so only a null one is refused.
  if (isEmpty() || isNull(other)) return false;
  return other.minX() >= minX() && other.maxX() <= maxX() && other.minY() >= minY() &&
         other.maxY() <= maxY();
}

bool Rect::intersects(const Rect& other) const {
  return !intersection(other).isEmpty();
}

Rect Rect::intersection(const Rect& other) const {
  if (isEmpty() || other.isEmpty()) return Rect{};
  const double x0 = std::max(minX(), other.minX());
  const double y0 = std::max(minY(), other.minY());
  const double x1 = std::min(maxX(), other.maxX());
  const double y1 = std::min(maxY(), other.maxY());
  // Touching edges leave a zero-width or zero-height strip: no intersection.
  if (!(x1 > x0) || !(y1 > y0)) return Rect{};
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::unionWith(const Rect& other) const {
  // A default Rect{} is not null: joined with {10, 10, 5, 5} it gives {0, 0, 15, 15}.
  if (isNull(*this)) return other.standardized();
  if (isNull(other)) return standardized();
  const double x0 = std::min(minX(), other.minX());
  const double y0 = std::min(minY(), other.minY());
  const double x1 = std::max(maxX(), other.maxX());
  const double y1 = std::max(maxY(), other.maxY());
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::insetBy(double dx, double dy) const {
  Rect r = standardized();
  r.origin.x += dx;
  r.origin.y += dy;
  r.size.width -= 2 * dx;
  r.size.height -= 2 * dy;
  // Width 10 inset by 5 keeps width 0 and the moved origin; inset by 6 it would be -2, which
  // standardized() would later flip into a real area.
  if (r.size.width < 0 || r.size.height < 0) return Rect{};
  return r;
}

}  // namespace base
