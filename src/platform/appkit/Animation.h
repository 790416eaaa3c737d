// Explicit animations of layer properties by key path, on the injectable clock.
//
// An animation never changes the layer's model value: while it runs the layer's
// presentation shows the animated value; when it ends (and is removed, the default)
// the presentation falls back to the model value. All animation objects are plain
// configuration; a layer keeps its own copy, so changing an animation after adding it
// changes nothing on screen.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/geometry.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/TimingFunction.h"
#include "platform/appkit/Transform.h"

namespace platform::ca {

// A value of an animatable property: numbers for scalar key paths ("opacity",
// "position.y", "transform.scale"), points, sizes, rectangles, colours, transforms.
using Value = std::variant<double, base::Point, base::Size, base::Rect, appkit::Color, Transform>;

enum class FillMode { kRemoved, kForwards, kBackwards, kBoth };

class Animation {
 public:
  virtual ~Animation() = default;

  std::string keyPath;
  // Seconds of one pass; 0 or less takes the transaction's default duration (0.25 s).
  double duration = 0;
  // Start on the clock in seconds (base::Clock::nowSeconds); 0 starts when added.
  double beginTime = 0;
  // Applied to the whole pass; none is linear pacing.
  std::optional<TimingFunction> timingFunction;
  // Passes to play; fractional counts stop part-way, infinity repeats for ever.
  double repeatCount = 0;
  bool autoreverses = false;
  FillMode fillMode = FillMode::kRemoved;
  // When false the animation stays on the layer after it ends (and, with a forwards
  // fill, keeps showing its last value).
  bool removedOnCompletion = true;
  // Called on the main thread when the animation leaves the layer: finished is true when
  // it ran to its end, false when it was removed or replaced first.
  std::function<void(bool finished)> onStop;

  virtual std::unique_ptr<Animation> clone() const = 0;
  // The animated value at eased progress p (0...1) over `base`, the value beneath it;
  // nothing when the configured values do not fit the key path's type.
  virtual std::optional<Value> valueAt(double p, const Value& base) const = 0;
};

// Interpolates between two values. Which two follows the usual rules: from and to;
// from and from+by; to−by and to; from and the current value; the current value and
// to; the current value and current+by.
class BasicAnimation final : public Animation {
 public:
  static std::unique_ptr<BasicAnimation> make(std::string keyPath);

  std::optional<Value> fromValue;
  std::optional<Value> toValue;
  std::optional<Value> byValue;

  std::unique_ptr<Animation> clone() const override;
  std::optional<Value> valueAt(double p, const Value& base) const override;
};

enum class CalculationMode { kLinear, kDiscrete };

// Steps through `values`. `keyTimes` (0...1, one per value, non-decreasing) place the
// values in the pass; without them the values are evenly spaced. `timingFunctions` (one
// per segment) ease each segment. Mismatched counts fall back to even spacing / linear.
class KeyframeAnimation final : public Animation {
 public:
  static std::unique_ptr<KeyframeAnimation> make(std::string keyPath);

  std::vector<Value> values;
  std::vector<double> keyTimes;
  std::vector<TimingFunction> timingFunctions;
  CalculationMode calculationMode = CalculationMode::kLinear;

  std::unique_ptr<Animation> clone() const override;
  std::optional<Value> valueAt(double p, const Value& base) const override;
};

// Value arithmetic the animations use; nothing when the two alternatives differ.
std::optional<Value> interpolate(const Value& a, const Value& b, double t);
std::optional<Value> add(const Value& a, const Value& b);
std::optional<Value> subtract(const Value& a, const Value& b);

}  // namespace platform::ca
