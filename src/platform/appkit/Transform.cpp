/*
 * Composes, inverts and takes apart 2D affine transforms, with the left operand of concat acting
 * first.
 */
#include "platform/appkit/Transform.h"

#include <cmath>

namespace platform::ca {

Transform Transform::makeRotation(double radians) {
  const double cs = std::cos(radians), sn = std::sin(radians);
  return {cs, sn, -sn, cs, 0, 0};
}

Transform Transform::concat(const Transform& t1, const Transform& t2) {
  return {t1.a * t2.a + t1.b * t2.c,           t1.a * t2.b + t1.b * t2.d,
          t1.c * t2.a + t1.d * t2.c,           t1.c * t2.b + t1.d * t2.d,
          t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}

bool Transform::invertible() const {
  const double det = a * d - b * c;
  return std::isfinite(det) && det != 0;
}

Transform Transform::inverted() const {
  if (!invertible()) return identity();
  const double det = a * d - b * c;
  Transform r{d / det, -b / det, -c / det, a / det, 0, 0};
  // The inverse must send (tx, ty) back to the origin, so its translation is the inverted linear
  // part applied to (tx, ty), negated. A scale of 2 with tx 10 gives r.a 0.5 and r.tx -5.
  r.tx = -(r.a * tx + r.c * ty);
  r.ty = -(r.b * tx + r.d * ty);
  return r;
}

Transform::Parts Transform::decompose() const {
  Parts p;
  p.translationX = tx;
  p.translationY = ty;
  p.scaleX = std::hypot(a, b);
  if (p.scaleX == 0) {
    // A zero horizontal scale leaves no rotation to read; keep the vertical scale honest.
    p.rotation = 0;
    p.scaleY = std::hypot(c, d);
    return p;
  }
  p.rotation = std::atan2(b, a);
  // Dividing the determinant keeps its sign, so a mirrored transform shows as a negative scaleY: a
  // = 1, d = -1 gives rotation 0 and scaleY -1.
  p.scaleY = (a * d - b * c) / p.scaleX;
  return p;
}

Transform Transform::compose(const Parts& p) {
  return makeTranslation(p.translationX, p.translationY)
      .rotated(p.rotation)
      .scaled(p.scaleX, p.scaleY);
}

}  // namespace platform::ca
