// Screens as the user arranges them in the display settings: added, removed and moved, with
// the applications' windows and the pointer that were on them (programs place their own
// windows when they see the screens change).
#include <algorithm>
#include <cmath>

#include "base/number.h"
#include "platform/sim/WorldImpl.h"

namespace platform::sim {

namespace {

bool fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

std::string rectText(const base::Rect& r) {
  return base::formatDouble(r.x()) + "," + base::formatDouble(r.y()) + " " +
         base::formatDouble(r.width()) + "x" + base::formatDouble(r.height());
}

// Two frames share a stretch of an edge (not only a corner).
bool touches(const base::Rect& a, const base::Rect& b) {
  const bool sideBySide = (a.maxX() == b.minX() || b.maxX() == a.minX()) &&
                          std::min(a.maxY(), b.maxY()) > std::max(a.minY(), b.minY());
  const bool stacked = (a.maxY() == b.minY() || b.maxY() == a.minY()) &&
                       std::min(a.maxX(), b.maxX()) > std::max(a.minX(), b.minX());
  return sideBySide || stacked;
}

// Whether `frame` may take the place of screen `index` (or join the screens, index npos):
// it overlaps no other screen and touches one of them.
bool checkPlace(const std::vector<screens::Screen>& all, std::size_t index, const base::Rect& frame,
                std::string* error) {
  bool touching = false;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i == index) continue;
    if (all[i].frame.intersects(frame)) {
      return fail(error, "the screen at " + rectText(frame) + " would overlap screen " +
                             std::to_string(all[i].screenNumber));
    }
    touching = touching || touches(all[i].frame, frame);
  }
  if (!touching && all.size() > (index < all.size() ? 1u : 0u)) {
    return fail(error,
                "the screen at " + rectText(frame) + " must touch another screen along an edge");
  }
  return true;
}

std::optional<base::Rect> shifted(const std::optional<base::Rect>& r, double dx, double dy) {
  if (!r) return r;
  return r->offsetBy(dx, dy);
}

bool onAnyScreen(const std::vector<screens::Screen>& all, const base::Rect& bounds) {
  return std::any_of(all.begin(), all.end(),
                     [&](const screens::Screen& s) { return s.frame.intersects(bounds); });
}

// The screen whose frame holds most of `bounds` (its index), or npos.
std::size_t screenHolding(const std::vector<screens::Screen>& all, const base::Rect& bounds) {
  std::size_t best = std::string::npos;
  double bestArea = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const double area = all[i].frame.intersection(bounds).area();
    if (area > bestArea) {
      bestArea = area;
      best = i;
    }
  }
  return best;
}

}  // namespace

bool World::addScreen(screens::Screen screen, std::string* error, std::uint32_t* number) {
  const base::Rect& f = screen.frame;
  if (!std::isfinite(f.x()) || !std::isfinite(f.y()) || !(f.width() > 0) || !(f.height() > 0) ||
      !std::isfinite(f.width()) || !std::isfinite(f.height())) {
    return fail(error, "a screen needs a finite frame with a positive width and height");
  }
  if (!(screen.backingScaleFactor >= 1 && screen.backingScaleFactor <= 4)) {
    return fail(error, "a screen's backing scale must be between 1 and 4");
  }
  return impl_->change([&](WorldState& s) {
    if (s.screens.empty() && (f.x() != 0 || f.y() != 0)) {
      return fail(error, "the first screen is the primary screen: its frame starts at 0,0");
    }
    if (!checkPlace(s.screens, std::string::npos, f, error)) return false;
    std::uint32_t next = 1;
    for (const auto& sc : s.screens) next = std::max(next, sc.screenNumber + 1);
    screen.screenNumber = next;
    s.screens.push_back(std::move(screen));
    if (number) *number = next;
    return true;
  });
}

bool World::removeScreen(std::uint32_t number, std::string* error) {
  return impl_->change([&](WorldState& s) {
    auto it = std::find_if(s.screens.begin(), s.screens.end(),
                           [&](const screens::Screen& sc) { return sc.screenNumber == number; });
    if (it == s.screens.end()) return fail(error, "no screen " + std::to_string(number));
    if (it == s.screens.begin()) return fail(error, "the primary screen cannot be removed");
    const base::Rect gone = it->frame;
    s.screens.erase(it);
    // What was left on no screen comes onto the primary one, at the same place relative to
    // its top-left corner as on the screen it was on, kept inside the primary screen.
    const base::Rect primary = s.screens.front().frame;
    auto bring = [&](double x, double y, double w, double h) {
      double nx = primary.x() + (x - gone.x()), ny = primary.y() + (y - gone.y());
      nx = std::clamp(nx, primary.minX(), std::max(primary.minX(), primary.maxX() - w));
      ny = std::clamp(ny, primary.minY(), std::max(primary.minY(), primary.maxY() - h));
      return base::Point{nx, ny};
    };
    std::vector<std::pair<WindowNumber, base::Rect>> moves;
    for (const auto& w : s.windows) {
      // A program places its own windows when the screens change.
      if (w.desktopElement || !w.surface.empty() || onAnyScreen(s.screens, w.bounds)) continue;
      if (!gone.intersects(w.bounds)) continue;
      moves.emplace_back(w.number, base::Rect{bring(w.bounds.x(), w.bounds.y(), w.bounds.width(),
                                                    w.bounds.height()),
                                              w.bounds.size});
    }
    for (const auto& [n, frame] : moves) impl_->moveWindowLocked(n, frame);
    if (gone.contains(s.mouse) &&
        std::none_of(s.screens.begin(), s.screens.end(),
                     [&](const screens::Screen& sc) { return sc.frame.contains(s.mouse); })) {
      s.mouse = bring(s.mouse.x, s.mouse.y, 1, 1);
    }
    return true;
  });
}

bool World::moveScreen(std::uint32_t number, base::Point origin, std::string* error) {
  if (!std::isfinite(origin.x) || !std::isfinite(origin.y)) {
    return fail(error, "a screen's origin must be finite");
  }
  return impl_->change([&](WorldState& s) {
    auto it = std::find_if(s.screens.begin(), s.screens.end(),
                           [&](const screens::Screen& sc) { return sc.screenNumber == number; });
    if (it == s.screens.end()) return fail(error, "no screen " + std::to_string(number));
    if (it == s.screens.begin()) {
      return fail(error, "the primary screen stays at 0,0; move the other screens around it");
    }
    const std::size_t index = static_cast<std::size_t>(it - s.screens.begin());
    const base::Rect before = it->frame;
    const double dx = origin.x - before.x(), dy = origin.y - before.y();
    const base::Rect after = before.offsetBy(dx, dy);
    if (!checkPlace(s.screens, index, after, error)) return false;
    it->frame = after;
    it->visibleFrame = it->visibleFrame.offsetBy(dx, dy);
    it->auxiliaryTopLeftArea = shifted(it->auxiliaryTopLeftArea, dx, dy);
    it->auxiliaryTopRightArea = shifted(it->auxiliaryTopRightArea, dx, dy);
    // Windows that were mostly on the screen keep their place on it.
    std::vector<screens::Screen> old = s.screens;
    old[index].frame = before;
    std::vector<std::pair<WindowNumber, base::Rect>> moves;
    for (const auto& w : s.windows) {
      if (w.desktopElement || !w.surface.empty() || screenHolding(old, w.bounds) != index) continue;
      moves.emplace_back(w.number, w.bounds.offsetBy(dx, dy));
    }
    for (const auto& [n, frame] : moves) impl_->moveWindowLocked(n, frame);
    if (before.contains(s.mouse)) s.mouse = {s.mouse.x + dx, s.mouse.y + dy};
    return true;
  });
}

}  // namespace platform::sim
