// Colours as the drawing code hands them around: sRGB components and a straight
// (not premultiplied) alpha, each 0...1.
#pragma once

namespace platform::appkit {

struct Color {
  double red = 0, green = 0, blue = 0, alpha = 0;

  static constexpr Color clear() { return {0, 0, 0, 0}; }
  static constexpr Color black() { return {0, 0, 0, 1}; }
  static constexpr Color white() { return {1, 1, 1, 1}; }
  static constexpr Color rgba(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
  static constexpr Color white(double w, double a) { return {w, w, w, a}; }

  constexpr Color withAlpha(double a) const { return {red, green, blue, a}; }
  constexpr bool isClear() const { return alpha <= 0; }

  friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace platform::appkit
