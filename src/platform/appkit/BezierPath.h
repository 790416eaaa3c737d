// Paths of lines and curves, as shape layers and views draw them. Points are in the
// coordinate space of whoever draws the path (a layer's own space for a shape layer).
#pragma once

#include <vector>

#include "base/geometry.h"

typedef struct _cairo cairo_t;

namespace platform::appkit {

class BezierPath {
 public:
  enum class Op { kMove, kLine, kCurve, kClose };
  struct Element {
    Op op;
    base::Point points[3];  // kMove/kLine: [0]; kCurve: control 1, control 2, end
  };

  static BezierPath rect(base::Rect rect);
  static BezierPath roundedRect(base::Rect rect, double radius);
  static BezierPath ellipse(base::Rect rect);
  // An arc about `center` from `startAngle` to `endAngle` (radians, counter-clockwise
  // positive in a y-up space); `clockwise` follows the platform's flag.
  static BezierPath arc(base::Point center, double radius, double startAngle, double endAngle,
                        bool clockwise);

  void moveTo(base::Point p);
  void lineTo(base::Point p);
  void curveTo(base::Point end, base::Point control1, base::Point control2);
  void quadCurveTo(base::Point end, base::Point control);
  // Adds an arc; starts with a line from the current point when there is one.
  void addArc(base::Point center, double radius, double startAngle, double endAngle,
              bool clockwise);
  void close();

  bool isEmpty() const { return elements_.empty(); }
  const std::vector<Element>& elements() const { return elements_; }
  // The smallest rectangle holding every point, control points included; empty for no path.
  base::Rect bounds() const;
  // Replaces cairo's current path with this one.
  void addTo(cairo_t* cr) const;

  friend bool operator==(const BezierPath&, const BezierPath&);

 private:
  std::vector<Element> elements_;
  base::Point current_{};
  bool hasCurrent_ = false;
};

}  // namespace platform::appkit
