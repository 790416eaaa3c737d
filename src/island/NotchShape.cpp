#include "island/NotchShape.h"

namespace island {

std::vector<PathElement> NotchShape::path(base::Rect r) const {
  using K = PathElement::Kind;
  const double t = topRadius;
  const double b = bottomRadius;
  const double minX = r.minX(), maxX = r.maxX(), minY = r.minY(), maxY = r.maxY();
  return {
      {K::moveTo, {minX, minY}, {}},
      {K::quadTo, {minX + t, minY + t}, {minX + t, minY}},
      {K::lineTo, {minX + t, maxY - b}, {}},
      {K::quadTo, {minX + t + b, maxY}, {minX + t, maxY}},
      {K::lineTo, {maxX - t - b, maxY}, {}},
      {K::quadTo, {maxX - t, maxY - b}, {maxX - t, maxY}},
      {K::lineTo, {maxX - t, minY + t}, {}},
      {K::quadTo, {maxX, minY}, {maxX - t, minY}},
      {K::close, {}, {}},
  };
}

bool islandTakesClick(base::Rect islandFrame, base::Point p, double boundsHeight) {
  if (islandFrame == base::Rect()) return true;
  return islandFrame.contains(base::Point{p.x, boundsHeight - p.y});
}

}  // namespace island
