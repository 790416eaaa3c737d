/*
 * Computes what an animated property shows at a given progress. Values are variants, and
 * interpolate, add and subtract work on two of the same kind, giving none on a mismatch. A basic
 * animation first turns its from, to and by values into two ends, using the arithmetic here and
 * the base value, then blends them; a keyframe animation finds the segment around the progress and
 * blends its two values. Neither keeps state between calls.
 */
#include "platform/appkit/Animation.h"

#include <algorithm>
#include <cmath>

namespace platform::ca {
namespace {

// Does not clamp t: beyond 0 to 1 it extrapolates, so lerp(10, 20, 1.2) gives 22.
double lerp(double a, double b, double t) {
  return a + (b - a) * t;
}

// Null when v holds another kind; otherwise the pointer leads into v and lasts no longer than it.
template <typename T>
const T* as(const Value& v) {
  return std::get_if<T>(&v);
}

}  // namespace

// The index check lets each std::get on b follow from the kind found in a. Whatever no branch
// takes must be a Transform, so a new kind of Value needs its own branch here, in add and in
// subtract.
std::optional<Value> interpolate(const Value& a, const Value& b, double t) {
  if (a.index() != b.index()) return std::nullopt;
  if (auto x = as<double>(a)) return lerp(*x, std::get<double>(b), t);
  if (auto x = as<base::Point>(a)) {
    const auto& y = std::get<base::Point>(b);
    return base::Point{lerp(x->x, y.x, t), lerp(x->y, y.y, t)};
  }
  if (auto x = as<base::Size>(a)) {
    const auto& y = std::get<base::Size>(b);
    return base::Size{lerp(x->width, y.width, t), lerp(x->height, y.height, t)};
  }
  if (auto x = as<base::Rect>(a)) {
    const auto& y = std::get<base::Rect>(b);
    return base::Rect{lerp(x->x(), y.x(), t), lerp(x->y(), y.y(), t),
                      lerp(x->width(), y.width(), t), lerp(x->height(), y.height(), t)};
  }
  if (auto x = as<appkit::Color>(a)) {
    const auto& y = std::get<appkit::Color>(b);
    return appkit::Color{lerp(x->red, y.red, t), lerp(x->green, y.green, t),
                         lerp(x->blue, y.blue, t), lerp(x->alpha, y.alpha, t)};
  }
  // Transforms blend by their parts so that a turn stays a turn instead of collapsing
  // through a squashed matrix half-way.
  const auto pa = std::get<Transform>(a).decompose();
  const auto pb = std::get<Transform>(b).decompose();
  Transform::Parts p;
  p.translationX = lerp(pa.translationX, pb.translationX, t);
  p.translationY = lerp(pa.translationY, pb.translationY, t);
  p.scaleX = lerp(pa.scaleX, pb.scaleX, t);
  p.scaleY = lerp(pa.scaleY, pb.scaleY, t);
  p.rotation = lerp(pa.rotation, pb.rotation, t);
  return Transform::compose(p);
}

// Sums component by component without limiting the result, so colour parts may exceed 1.
std::optional<Value> add(const Value& a, const Value& b) {
  if (a.index() != b.index()) return std::nullopt;
  if (auto x = as<double>(a)) return *x + std::get<double>(b);
  if (auto x = as<base::Point>(a)) {
    const auto& y = std::get<base::Point>(b);
    return base::Point{x->x + y.x, x->y + y.y};
  }
  if (auto x = as<base::Size>(a)) {
    const auto& y = std::get<base::Size>(b);
    return base::Size{x->width + y.width, x->height + y.height};
  }
  if (auto x = as<base::Rect>(a)) {
    const auto& y = std::get<base::Rect>(b);
    return base::Rect{x->x() + y.x(), x->y() + y.y(), x->width() + y.width(),
                      x->height() + y.height()};
  }
  if (auto x = as<appkit::Color>(a)) {
    const auto& y = std::get<appkit::Color>(b);
    return appkit::Color{x->red + y.red, x->green + y.green, x->blue + y.blue, x->alpha + y.alpha};
  }
  // "By" a transform means: then apply it as well.
  return Transform::concat(std::get<Transform>(a), std::get<Transform>(b));
}

// Undoes add: a transform is followed by the inverse of b, other kinds add the negated b.
std::optional<Value> subtract(const Value& a, const Value& b) {
  if (a.index() != b.index()) return std::nullopt;
  if (auto x = as<Transform>(b)) return Transform::concat(std::get<Transform>(a), x->inverted());
  // The copy gives negB its kind; the tests below look at b, so just one of them replaces it.
  Value negB = b;
  if (auto x = as<double>(b)) negB = -*x;
  if (auto x = as<base::Point>(b)) negB = base::Point{-x->x, -x->y};
  if (auto x = as<base::Size>(b)) negB = base::Size{-x->width, -x->height};
  if (auto x = as<base::Rect>(b)) negB = base::Rect{-x->x(), -x->y(), -x->width(), -x->height()};
  if (auto x = as<appkit::Color>(b)) negB = appkit::Color{-x->red, -x->green, -x->blue, -x->alpha};
  return add(a, negB);
}

std::unique_ptr<BasicAnimation> BasicAnimation::make(std::string keyPath) {
  auto a = std::make_unique<BasicAnimation>();
  a->keyPath = std::move(keyPath);
  return a;
}

std::unique_ptr<Animation> BasicAnimation::clone() const {
  return std::make_unique<BasicAnimation>(*this);
}

// With all three values set, from and to win and by is ignored. When just one is set, base
// supplies the other end. For example, by 5 and to 20 run from 15 to 20, whatever base is.
std::optional<Value> BasicAnimation::valueAt(double p, const Value& base) const {
  std::optional<Value> from, to;
  if (fromValue && toValue) {
    from = fromValue, to = toValue;
  } else if (fromValue && byValue) {
    from = fromValue, to = add(*fromValue, *byValue);
  } else if (byValue && toValue) {
    from = subtract(*toValue, *byValue), to = toValue;
  } else if (fromValue) {
    from = fromValue, to = base;
  } else if (toValue) {
    from = base, to = toValue;
  } else if (byValue) {
    from = base, to = add(base, *byValue);
  } else {
    return base;
  }
  // An end is missing when add or subtract met values of different kinds.
  if (!from || !to) return std::nullopt;
  return interpolate(*from, *to, p);
}

std::unique_ptr<KeyframeAnimation> KeyframeAnimation::make(std::string keyPath) {
  auto a = std::make_unique<KeyframeAnimation>();
  a->keyPath = std::move(keyPath);
  return a;
}

std::unique_ptr<Animation> KeyframeAnimation::clone() const {
  return std::make_unique<KeyframeAnimation>(*this);
}

std::optional<Value> KeyframeAnimation::valueAt(double p, const Value& base) const {
  (void)base;
  const std::size_t n = values.size();
  if (n == 0) return std::nullopt;
  if (n == 1) return values[0];
  std::vector<double> times;
  // Key times count only if there is one per value, within 0 to 1 and never falling; otherwise all
  // are replaced by even spacing, 0, 0.5 and 1 for three values.
  bool usable = keyTimes.size() == n;
  for (std::size_t i = 0; usable && i < n; ++i) {
    usable = std::isfinite(keyTimes[i]) && keyTimes[i] >= 0 && keyTimes[i] <= 1 &&
             (i == 0 || keyTimes[i] >= keyTimes[i - 1]);
  }
  if (usable) {
    times = keyTimes;
  } else {
    for (std::size_t i = 0; i < n; ++i)
      times.push_back(static_cast<double>(i) / static_cast<double>(n - 1));
  }
  // Outside the key times the end values hold, without any timing function.
  if (p <= times.front()) return values.front();
  if (p >= times.back()) return values.back();
  // Finds the last segment starting at or before p; the bound keeps seg + 1 a valid index. With
  // times 0, 0.5, 1 and p 0.75, seg is 1 and local below is 0.5.
  std::size_t seg = 0;
  while (seg + 2 < n && p >= times[seg + 1]) ++seg;
  if (calculationMode == CalculationMode::kDiscrete) return values[seg];
  const double span = times[seg + 1] - times[seg];
  double local = span > 0 ? (p - times[seg]) / span : 1;
  // Needs one function per gap between values, two for three values; with any other count the
  // segments stay linear.
  if (timingFunctions.size() == n - 1) local = timingFunctions[seg].evaluate(local);
  return interpolate(values[seg], values[seg + 1], local);
}

}  // namespace platform::ca
