// How the island's changes move on screen. Every value the view draws has a model value (what
// the state says now) and a presented value (what is drawn at this moment on base::clock()); a
// change of the model moves the presented value with a spring, eases it over a duration, or
// jumps. A new target in the middle of a motion starts from the value shown now, so nothing
// jerks.
//
// Threading: main thread only.
#pragma once

#include <algorithm>
#include <array>

#include "island/IslandGeometry.h"
#include "island/IslandState.h"
#include "platform/appkit/Spring.h"
#include "platform/appkit/TimingFunction.h"

namespace island {

// One way of moving to a new value.
struct Motion {
  enum class Kind { instant, spring, eased };
  Kind kind = Kind::instant;
  Spring spring;
  double seconds = 0;
  platform::ca::TimingFunction curve = platform::ca::TimingFunction::linear();

  static Motion instant() { return {}; }
  static Motion springy(Spring s) {
    return {Kind::spring, s, 0, platform::ca::TimingFunction::linear()};
  }
  static Motion easeInOut(double seconds) {
    return {Kind::eased, {}, seconds, platform::ca::TimingFunction::easeInEaseOut()};
  }
  static Motion easeOut(double seconds) {
    return {Kind::eased, {}, seconds, platform::ca::TimingFunction::easeOut()};
  }
  bool isInstant() const { return kind == Kind::instant; }
  friend bool operator==(const Motion& a, const Motion& b) {
    return a.kind == b.kind && a.spring == b.spring && a.seconds == b.seconds && a.curve == b.curve;
  }
};

// A number shown on screen that follows its model value with a motion.
class AnimatedValue {
 public:
  explicit AnimatedValue(double value = 0) : spring_(value), to_(value) {}

  // Moves towards `target` from the value shown now; an unchanged target changes nothing.
  void set(double target, const Motion& motion);
  // Shows `value` at once.
  void jump(double value);

  double value() const;
  double target() const { return to_; }
  bool isSettled() const;

 private:
  platform::ca::SpringValue spring_;
  bool eased_ = false;
  double from_ = 0, to_ = 0, start_ = 0, seconds_ = 0;
  platform::ca::TimingFunction curve_ = platform::ca::TimingFunction::linear();
};

// Values that have no single number (colours, the border) move as a blend from what was
// shown to the new value, with a progress that follows the motion.
inline double mix(double a, double b, double t) {
  return a + (b - a) * t;
}
Rgba mix(const Rgba& a, const Rgba& b, double t);
PhaseBorder mix(const PhaseBorder& a, const PhaseBorder& b, double t);
template <std::size_t N>
std::array<Rgba, N> mix(const std::array<Rgba, N>& a, const std::array<Rgba, N>& b, double t) {
  std::array<Rgba, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = mix(a[i], b[i], t);
  return out;
}

template <typename T>
class Blend {
 public:
  explicit Blend(T value) : from_(value), to_(value), progress_(1) {}

  void set(const T& target, const Motion& motion) {
    if (target == to_) return;
    from_ = value();
    to_ = target;
    if (motion.isInstant()) {
      from_ = to_;
      progress_.jump(1);
      return;
    }
    progress_.jump(0);
    progress_.set(1, motion);
  }
  T value() const { return mix(from_, to_, progress_.value()); }
  const T& target() const { return to_; }
  bool isSettled() const { return progress_.isSettled(); }

 private:
  T from_, to_;
  AnimatedValue progress_;
};

// The springs and curves the view binds to changes of single values.
inline constexpr double kAccentFadeSeconds = 0.3;
inline constexpr double kAreaFadeSeconds = 0.2;
inline constexpr double kBadgeEnterScale = 0.7;

}  // namespace island
