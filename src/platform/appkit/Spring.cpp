/*
 * Evaluates the closed-form motion of a damped spring and builds an animation and a self-timed
 * number on it. state() gives the displacement left to the target and its rate; progress(),
 * velocity() and settlingDuration() go through it once isInstant() has ruled out parameters it
 * cannot work with. SpringAnimation samples progress at a fraction of its duration, SpringValue at
 * the time elapsed on base::clock(), scaling the result to its own distance.
 */
#include "platform/appkit/Spring.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/clock.h"

namespace platform::ca {
namespace {

// One limit for both tests of rest: displacement as a fraction of the distance, and rate in
// distances per second.
constexpr double kRestDistance = 1e-3;
constexpr double kMaxSettling = 60;

struct Coefficients {
  double omega;  // undamped angular frequency
  double zeta;   // damping fraction
};

Coefficients coefficientsOf(const Spring& s) {
  return {2 * std::numbers::pi / s.response, std::max(0.0, s.dampingFraction)};
}

// Displacement from the target (x - 1) and its derivative, starting at -1 with velocity v0.
void state(const Spring& s, double t, double v0, double& displacement, double& rate) {
  const auto [w, z] = coefficientsOf(s);
  const double x0 = -1;
  // The narrow band around 1 goes to the critical formula, because wd here and r2 - r1 in the
  // over-damped case shrink towards 0 there and are divisors.
  if (z < 1 - 1e-9) {
    const double wd = w * std::sqrt(1 - z * z);
    const double a = x0, b = (v0 + z * w * x0) / wd;
    const double e = std::exp(-z * w * t);
    const double c = std::cos(wd * t), sn = std::sin(wd * t);
    displacement = e * (a * c + b * sn);
    rate = e * ((-z * w) * (a * c + b * sn) + (-a * wd * sn + b * wd * c));
  } else if (z <= 1 + 1e-9) {
    const double a = x0, b = v0 + w * x0;
    const double e = std::exp(-w * t);
    displacement = e * (a + b * t);
    rate = e * (b - w * (a + b * t));
  } else {
    const double r = w * std::sqrt(z * z - 1);
    const double r1 = -z * w + r, r2 = -z * w - r;
    // x = c1 e^{r1 t} + c2 e^{r2 t}, x(0) = x0, x'(0) = v0
    const double c2 = (v0 - r1 * x0) / (r2 - r1);
    const double c1 = x0 - c2;
    displacement = c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
    rate = c1 * r1 * std::exp(r1 * t) + c2 * r2 * std::exp(r2 * t);
  }
}

}  // namespace

bool Spring::isInstant() const {
  return !(std::isfinite(response) && response > 0 && std::isfinite(dampingFraction));
}

double Spring::progress(double t, double v0) const {
  // A NaN t fails the comparison and counts as not started; an instant spring reports 1 even at t
  // = 0.
  if (isInstant() || !(t > 0)) return isInstant() || t > 0 ? 1 : 0;
  double d = 0, r = 0;
  state(*this, t, std::isfinite(v0) ? v0 : 0, d, r);
  return 1 + d;
}

double Spring::velocity(double t, double v0) const {
  if (isInstant()) return 0;
  double d = 0, r = 0;
  state(*this, std::max(0.0, t), std::isfinite(v0) ? v0 : 0, d, r);
  return r;
}

double Spring::settlingDuration(double v0) const {
  if (isInstant()) return 0;
  if (!std::isfinite(v0)) v0 = 0;
  // Walk forward in small steps and remember the last moment the motion was not at rest; the
  // envelope decays exponentially, so once a long stretch is quiet it stays quiet.
  const double step = response / 200;
  double lastMoving = 0;
  for (double t = 0; t <= kMaxSettling; t += step) {
    double d = 0, r = 0;
    state(*this, t, v0, d, r);
    if (std::fabs(d) > kRestDistance || std::fabs(r) > kRestDistance) {
      lastMoving = t;
    } else if (t - lastMoving > 2 * response) {
      // Ends the walk after two undamped periods of quiet: a response of 0.5 gives steps of 0.0025
      // s and stops after 1 s without movement. An undamped spring keeps swinging and runs into
      // kMaxSettling instead.
      break;
    }
  }
  return std::min(kMaxSettling, lastMoving + step);
}

std::unique_ptr<SpringAnimation> SpringAnimation::make(std::string keyPath, Spring spring) {
  auto a = std::make_unique<SpringAnimation>();
  a->keyPath = std::move(keyPath);
  a->spring = spring;
  // Has to follow the assignment of the spring, which settle() reads along with initialVelocity;
  // changing either one later calls for another settle() to keep the duration in step.
  a->settle();
  return a;
}

std::unique_ptr<Animation> SpringAnimation::clone() const {
  return std::make_unique<SpringAnimation>(*this);
}

std::optional<Value> SpringAnimation::valueAt(double p, const Value& base) const {
  const Value from = fromValue.value_or(base);
  const Value to = toValue.value_or(base);
  const double t = std::clamp(p, 0.0, 1.0) * (duration > 0 ? duration : 0);
  // The last moment shows the target exactly, whatever tiny ringing is left.
  const double f = p >= 1 ? 1 : spring.progress(t, initialVelocity);
  return interpolate(from, to, f);
}

double SpringValue::elapsed() const {
  return base::clock().nowSeconds() - start_;
}

void SpringValue::setTarget(double target, Spring spring) {
  if (!std::isfinite(target)) return;
  // Position and velocity are read before the fields below change, since both are computed from
  // the old from_, to_, start_ and spring_.
  const double current = value();
  const double v = velocity();
  from_ = current;
  to_ = target;
  spring_ = spring;
  start_ = base::clock().nowSeconds();
  const double distance = to_ - from_;
  // Converts units per second into distances per second: at 40, moving at 50, a new target of 20
  // gives 50 / -20 = -2.5, a start that heads away from the target.
  initialVelocity_ = std::fabs(distance) > 1e-12 ? v / distance : 0;
  moving_ = !spring.isInstant() && std::fabs(distance) > 1e-12;
  settling_ = moving_ ? spring_.settlingDuration(initialVelocity_) : 0;
}

void SpringValue::setValue(double value) {
  if (!std::isfinite(value)) return;
  from_ = to_ = value;
  moving_ = false;
}

double SpringValue::value() const {
  if (!moving_) return to_;
  const double t = elapsed();
  // moving_ is not cleared when a motion ends, so this comparison is what makes the value land
  // exactly on to_.
  if (t >= settling_) return to_;
  return from_ + (to_ - from_) * spring_.progress(t, initialVelocity_);
}

double SpringValue::velocity() const {
  if (!moving_ || isSettled()) return 0;
  return (to_ - from_) * spring_.velocity(elapsed(), initialVelocity_);
}

bool SpringValue::isSettled() const {
  return !moving_ || elapsed() >= settling_;
}

}  // namespace platform::ca
