// Springs: motion described by a response time and a damping fraction instead of a
// duration and a curve. The response is the period (seconds) the undamped spring would
// swing with; a damping fraction of 1 is critical damping (no overshoot), below 1 the value
// overshoots and rings, above 1 it creeps.
//
// A spring that moves from 0 to 1 with an initial velocity follows
//   x'' = -k (x - 1) - c x',  k = (2π / response)²,  c = 4π · dampingFraction / response,
// and counts as settled once it stays within a small distance of its target at rest.
#pragma once

#include <optional>

#include "platform/appkit/Animation.h"

namespace platform::ca {

struct Spring {
  double response = 0.55;
  double dampingFraction = 0.825;

  // Progress from 0 towards 1 after `seconds`, starting with `initialVelocity` (in units of
  // the whole distance per second). Overshoots above 1 when under-damped.
  double progress(double seconds, double initialVelocity = 0) const;
  // The rate of change of progress at `seconds`.
  double velocity(double seconds, double initialVelocity = 0) const;
  // When the motion has come to rest: from then on it stays within 0.1 % of the distance of
  // its target, with a velocity below 0.1 % of the distance per second.
  double settlingDuration(double initialVelocity = 0) const;

  // A response of 0 or less (or not finite) acts as a jump; so do damping fractions that are
  // not finite. Negative damping is taken as 0.
  bool isInstant() const;
};

// A layer animation that follows a spring from `fromValue` to `toValue`. Its duration is the
// spring's settling duration; timing functions do not apply. Without `fromValue` it starts
// from the value the layer presents when it is added (a retarget: the spring takes over where
// the previous animation of that key path was); without `toValue` it ends at the model value.
class SpringAnimation final : public Animation {
 public:
  static std::unique_ptr<SpringAnimation> make(std::string keyPath, Spring spring);

  Spring spring;
  std::optional<Value> fromValue;
  std::optional<Value> toValue;
  // Initial velocity in units of the whole distance per second.
  double initialVelocity = 0;

  std::unique_ptr<Animation> clone() const override;
  std::optional<Value> valueAt(double p, const Value& base) const override;
  // Keeps the duration in step with the spring.
  void settle() { duration = std::max(spring.settlingDuration(initialVelocity), 1e-3); }
};

// One number that springs towards a target on base::clock(): the declarative views animate
// their geometry with these. A new target retargets from the value shown now and keeps the
// current velocity, so a change in the middle of a motion does not jerk.
class SpringValue {
 public:
  explicit SpringValue(double value = 0) : from_(value), to_(value) {}

  // Moves towards `target` with `spring`, starting from the current value.
  void setTarget(double target, Spring spring);
  // Jumps to `value` at once (no animation).
  void setValue(double value);
  double target() const { return to_; }
  double value() const;
  double velocity() const;  // value units per second
  bool isSettled() const;

 private:
  double elapsed() const;
  double from_, to_;
  double start_ = 0;
  double initialVelocity_ = 0;  // in units of the distance per second
  double settling_ = 0;
  Spring spring_;
  bool moving_ = false;
};

}  // namespace platform::ca
