// Points, sizes and rectangles with the platform's rectangle rules.
#pragma once

#include <algorithm>
#include <cmath>

namespace base {

struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  Point origin;
  Size size;

  constexpr Rect() = default;
  constexpr Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
  constexpr Rect(Point o, Size s) : origin(o), size(s) {}

  double x() const { return origin.x; }
  double y() const { return origin.y; }
  double width() const { return size.width; }
  double height() const { return size.height; }

  // Negative sizes flipped so that width and height are >= 0.
  Rect standardized() const;
  double minX() const { return standardized().origin.x; }
  double minY() const { return standardized().origin.y; }
  double maxX() const {
    auto r = standardized();
    return r.origin.x + r.size.width;
  }
  double maxY() const {
    auto r = standardized();
    return r.origin.y + r.size.height;
  }
  double midX() const {
    auto r = standardized();
    return r.origin.x + r.size.width / 2;
  }
  double midY() const {
    auto r = standardized();
    return r.origin.y + r.size.height / 2;
  }
  Point center() const { return {midX(), midY()}; }
  // Zero width or height (after standardising), or a null rectangle.
  bool isEmpty() const;
  // Half-open: minX <= x < maxX and minY <= y < maxY; an empty rectangle contains nothing.
  bool contains(Point p) const;
  // The other rectangle lies inside this one (edges may coincide); false when this one is
  // empty or the other is null.
  bool contains(const Rect& other) const;
  // Rectangles that only touch at an edge do not intersect.
  bool intersects(const Rect& other) const;
  // The common part; an empty Rect{} when they do not intersect.
  Rect intersection(const Rect& other) const;
  // The smallest rectangle holding both; a null rectangle (infinite origin) is ignored, but a
  // zero-size one still counts with its origin.
  Rect unionWith(const Rect& other) const;
  // Standardised, moved in by dx and dy on each side; Rect{} when nothing is left.
  Rect insetBy(double dx, double dy) const;
  Rect offsetBy(double dx, double dy) const {
    return {origin.x + dx, origin.y + dy, size.width, size.height};
  }
  double area() const {
    auto r = standardized();
    return r.size.width * r.size.height;
  }

  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace base
