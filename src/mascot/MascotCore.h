// The pet's arithmetic, kept free of windows and shared state: the width rule and the
// size of the square panel, the visible columns of a skin picture, the speed a flung pet
// keeps, the screen a control menu opens on and the menu's place beside the pet, and the
// menu session gate.
//
// Rectangles are in whatever global coordinates the caller passes; only "minimum y" and
// "maximum y" being the two vertical ends matters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.h"

namespace platform::appkit {
class Image;
}

namespace mascot {

inline constexpr double kDefaultMascotWidth = 112;
inline constexpr double kMinMascotWidth = 80;
inline constexpr double kMaxMascotWidth = 224;

struct MascotScale {
  // The width rule: a non-finite width becomes 112; any other is rounded (halves away from
  // zero) and kept within 80...224.
  static double normalizedWidth(double width);
  // The width stored in the size file; 112 when the file is missing, unreadable, not
  // wholly a number or not finite.
  static double load(const std::string& path);
  // Parses a size file's text (trimmed first) by the same rule.
  static double parse(std::string_view text);
  // The square panel: 1.5 times the taller side of the picture, rounded up.
  static base::Size panelSize(double width, double skinRatio);
  // "112 px".
  static std::string label(double width);
};

// A closed range of fractions within 0...1.
struct UnitRange {
  double lower = 0;
  double upper = 1;
  double length() const { return upper - lower; }
  friend bool operator==(const UnitRange&, const UnitRange&) = default;
};

struct MascotOpaqueBounds {
  // The columns holding pixels with alpha above 38 of 255, widened by one pixel on each
  // side, as fractions of the width; the whole 0...1 when nothing is visible.
  static UnitRange normalizedHorizontalRange(const platform::appkit::Image& image);
};

struct MascotPhysics {
  // The velocity a pet keeps when released: fading linearly to nothing over 0.15 s of
  // rest before the release, and never faster than maxSpeed.
  static base::Point releaseVelocity(base::Point velocity, double idleFor, double maxSpeed);
};

enum class MascotMenuSide { left, right };

struct MascotMenuPlacement {
  MascotMenuSide side = MascotMenuSide::right;
  base::Rect rootFrame;
  base::Rect confinementFrame;
  double petTranslationX = 0;
  double facingEdge = 0;
};

struct MascotMenuGeometry {
  // The screen holding most of the pet (nearest to its centre on a near tie); none only
  // for an empty list.
  static std::optional<std::size_t> bestScreenIndex(base::Rect petFrame,
                                                    const std::vector<base::Rect>& screenFrames);
  // Where the control menu goes beside the visible pet; none when it fits on neither side.
  static std::optional<MascotMenuPlacement> placement(base::Rect petFrame, double maximumPetWidth,
                                                      base::Size rootSize,
                                                      const std::vector<base::Size>& submenuSizes,
                                                      base::Rect screenVisibleFrame, double gap,
                                                      double edgeInset);
};

// Guards against two control menus at once. Only "tracking or closing" matters elsewhere:
// then the pet stands still, untransformed and attached to the menu.
struct MascotMenuSessionGate {
  enum class Phase { idle, pending, tracking, closing };
  Phase phase = Phase::idle;
  bool isActive() const { return phase == Phase::tracking || phase == Phase::closing; }
};

}  // namespace mascot
