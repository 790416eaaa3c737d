/*
 * Checks the host's numbers before they become a rectangle, picks the screen it overlaps most, and
 * flips y between the top-down and bottom-up spaces.
 */
#include "hud/HUDGeometry.h"

#include <cmath>

namespace hud {

bool isWithinReach(const base::Rect& r) {
  // The far edges count too: x 60000 and width 60000 each pass, but their sum, 120000, does not.
  const double values[] = {
      r.x(), r.y(), r.width(), r.height(), r.x() + r.width(), r.y() + r.height()};
  for (double v : values) {
    if (!std::isfinite(v) || std::fabs(v) > kMaxCoordinate) return false;
  }
  return true;
}

std::optional<base::Rect> fieldRectFromNumbers(const std::vector<double>& n) {
  if (n.size() < 4) return std::nullopt;
  // Written so that NaN sides fail too.
  if (!(n[2] > kMinFieldSide) || !(n[3] > kMinFieldSide)) return std::nullopt;
  const base::Rect r(n[0], n[1], n[2], n[3]);
  if (!isWithinReach(r)) return std::nullopt;
  return r;
}

std::optional<std::size_t> screenForRect(const std::vector<base::Rect>& frames,
                                         const base::Rect& r) {
  std::optional<std::size_t> best;
  // A zero area cannot beat this, so `best` stays unset without overlap.
  double bestArea = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const double area = frames[i].intersection(r).area();
    if (area > bestArea) {
      bestArea = area;
      best = i;
    }
  }
  return best;
}

base::Rect systemRectFromGlobal(const base::Rect& g, double primaryMaxY) {
  // The origin changes corner, so the height comes off too: primaryMaxY 900, y 100, height 50 give
  // 750.
  return {g.x(), primaryMaxY - g.y() - g.height(), g.width(), g.height()};
}

base::Rect localRectFromGlobal(const base::Rect& g, double primaryMaxY, base::Point windowOrigin) {
  return systemRectFromGlobal(g, primaryMaxY).offsetBy(-windowOrigin.x, -windowOrigin.y);
}

}  // namespace hud
