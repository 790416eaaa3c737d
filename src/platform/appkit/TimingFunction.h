// Timing functions of animations: cubic Bézier curves from (0, 0) to (1, 1).
#pragma once

#include <string_view>

namespace platform::ca {

class TimingFunction {
 public:
  // The named curves: "linear", "easeIn", "easeOut", "easeInEaseOut", "default".
  // Unknown names give linear.
  static TimingFunction named(std::string_view name);
  static TimingFunction linear() { return {0, 0, 1, 1}; }
  static TimingFunction easeIn() { return {0.42, 0, 1, 1}; }
  static TimingFunction easeOut() { return {0, 0, 0.58, 1}; }
  static TimingFunction easeInEaseOut() { return {0.42, 0, 0.58, 1}; }
  static TimingFunction defaultCurve() { return {0.25, 0.1, 0.25, 1}; }

  // Control points; x values are clamped to 0...1 so the curve stays a function of time.
  TimingFunction(double c1x, double c1y, double c2x, double c2y);

  // Eased progress for linear progress t (clamped to 0...1).
  double evaluate(double t) const;

  friend bool operator==(const TimingFunction&, const TimingFunction&) = default;

 private:
  double c1x_, c1y_, c2x_, c2y_;
};

}  // namespace platform::ca
