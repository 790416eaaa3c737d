// A layer transform. Layers here live in a plane, so the 4x4 matrix of the original
// API reduces to an affine 2D transform; the composition rules are kept: each
// `translated`/`scaled`/`rotated` step applies *before* the transform it is called on,
// so identity().translated(0, lift).rotated(a).scaled(sx, sy) scales first, then turns,
// then lifts.
#pragma once

#include "base/geometry.h"

namespace platform::ca {

struct Transform {
  // p' = (a*x + c*y + tx, b*x + d*y + ty)
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static constexpr Transform identity() { return {}; }
  static Transform makeTranslation(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static Transform makeScale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static Transform makeRotation(double radians);

  // The transform that applies `first`, then `second`.
  static Transform concat(const Transform& first, const Transform& second);

  Transform translated(double x, double y) const { return concat(makeTranslation(x, y), *this); }
  Transform scaled(double sx, double sy) const { return concat(makeScale(sx, sy), *this); }
  Transform rotated(double radians) const { return concat(makeRotation(radians), *this); }

  base::Point apply(base::Point p) const {
    return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty};
  }
  bool isIdentity() const { return *this == Transform{}; }
  // No value when the transform is singular (a zero scale).
  bool invertible() const;
  Transform inverted() const;  // identity when not invertible

  // Translation, rotation and scale, the components the key paths "transform.scale",
  // "transform.rotation.z" and "transform.translation" read and animate. Skew is lost.
  struct Parts {
    double translationX = 0, translationY = 0;
    double scaleX = 1, scaleY = 1;
    double rotation = 0;
  };
  Parts decompose() const;
  static Transform compose(const Parts& parts);

  friend bool operator==(const Transform&, const Transform&) = default;
};

}  // namespace platform::ca
