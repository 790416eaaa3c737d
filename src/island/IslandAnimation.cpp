#include "island/IslandAnimation.h"

#include <cmath>

#include "base/clock.h"

namespace island {

namespace ca = platform::ca;

void AnimatedValue::set(double target, const Motion& motion) {
  if (!std::isfinite(target) || target == to_) return;
  if (motion.kind == Motion::Kind::instant) {
    jump(target);
    return;
  }
  const double current = value();
  if (motion.kind == Motion::Kind::eased) {
    eased_ = true;
    from_ = current;
    to_ = target;
    start_ = base::clock().nowSeconds();
    seconds_ = motion.seconds;
    curve_ = motion.curve;
    return;
  }
  // A spring takes over from an eased motion where it is; from another spring it keeps the
  // velocity.
  if (eased_) spring_.setValue(current);
  eased_ = false;
  to_ = target;
  spring_.setTarget(target, ca::Spring{motion.spring.response, motion.spring.dampingFraction});
}

void AnimatedValue::jump(double value) {
  if (!std::isfinite(value)) return;
  eased_ = false;
  to_ = value;
  spring_.setValue(value);
}

double AnimatedValue::value() const {
  if (!eased_) return spring_.value();
  if (!(seconds_ > 0)) return to_;
  const double t = (base::clock().nowSeconds() - start_) / seconds_;
  if (t >= 1) return to_;
  return mix(from_, to_, curve_.evaluate(std::max(0.0, t)));
}

bool AnimatedValue::isSettled() const {
  if (!eased_) return spring_.isSettled();
  return !(seconds_ > 0) || base::clock().nowSeconds() - start_ >= seconds_;
}

Rgba mix(const Rgba& a, const Rgba& b, double t) {
  // A spring may overshoot; colours stay colours.
  auto c = [t](double x, double y) { return std::clamp(mix(x, y, t), 0.0, 1.0); };
  // A colour that fades in or out keeps its hue instead of passing through black.
  const Rgba& from = a.alpha > 0 ? a : b;
  const Rgba& to = b.alpha > 0 ? b : a;
  return {c(from.red, to.red), c(from.green, to.green), c(from.blue, to.blue), c(a.alpha, b.alpha)};
}

PhaseBorder mix(const PhaseBorder& a, const PhaseBorder& b, double t) {
  return {mix(a.stroke, b.stroke, t), std::max(0.0, mix(a.lineWidth, b.lineWidth, t)),
          mix(a.glow, b.glow, t), std::max(0.0, mix(a.glowRadius, b.glowRadius, t))};
}

}  // namespace island
