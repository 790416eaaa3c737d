// What the island view draws, computed from the state alone: theme colours, springs, the
// island's width, height and outline, the compact bar's preview line and status text, the
// phase border and the accent bar. The view holds no state of its own.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "base/geometry.h"
#include "island/IslandState.h"

namespace island {

// An sRGB colour with an opacity.
struct Rgba {
  double red = 0, green = 0, blue = 0, alpha = 1;
  Rgba withOpacity(double opacity) const { return {red, green, blue, opacity}; }
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// The theme colours.
namespace C {
inline constexpr Rgba cyan{0.51, 0.97, 1.0};
inline constexpr Rgba green{0.43, 0.91, 0.72};
inline constexpr Rgba amber{1.0, 0.70, 0.0};
inline constexpr Rgba red{0.86, 0.31, 0.31};
inline constexpr Rgba purple{0.55, 0.20, 1.0};
inline constexpr Rgba pink{1.0, 0.0, 0.60};
inline constexpr Rgba cobalt{0.30, 0.50, 1.0};
inline constexpr Rgba white{1, 1, 1};
inline constexpr Rgba black{0, 0, 0};
inline constexpr Rgba clear{0, 0, 0, 0};
// The primary colour of a phase and its companion.
Rgba of(AgentPhase phase);
Rgba secondary(AgentPhase phase);
}  // namespace C

inline constexpr Spring springOpen{0.42, 0.8};
inline constexpr Spring springClose{0.45, 1.0};
inline constexpr Spring springHover{0.38, 0.8};
inline constexpr Spring springVisibility{0.4, 0.82};

// The island view's two parameters.
struct IslandViewConfig {
  double wingMin = 80;
  double detailMaxH = 360;
};

// The height the plain text is expected to need: 14 points per wrapped line of 52
// characters, plus 24, between 40 and `detailMaxH`.
double estimatedContentH(const std::string& content, double detailMaxH);
// The last line of the content that is not blank, trimmed of blanks and tabs.
std::string contentPreview(const std::string& content);
// The preview line shows only on a detached compact island with something to show.
bool showContentLine(const IslandState& state);
std::string statusLabel(const IslandState& state);

double compactW(const IslandState& state, const IslandViewConfig& config);
double islandWidth(const IslandState& state, const IslandViewConfig& config);
// The width the island has in expanded mode (its expanded area is laid out in it).
double expandedIslandWidth(const IslandState& state, const IslandViewConfig& config);
// `textHeight`: the plain text's measured height (its padded document), once the view has
// laid the text out; it sizes the text area in place of the estimate, so that the island is
// as tall as its text.
double islandHeight(const IslandState& state, const IslandViewConfig& config,
                    std::optional<double> textHeight = std::nullopt);

// The island's outline: the notch shape while attached, a rounded rectangle (continuous
// corners) while detached; the radii grow in expanded mode.
struct IslandOutline {
  enum class Kind { notch, roundedRectangle };
  Kind kind = Kind::notch;
  double topRadius = 0;     // notch
  double bottomRadius = 0;  // notch
  double cornerRadius = 0;  // rounded rectangle
  friend bool operator==(const IslandOutline&, const IslandOutline&) = default;
};
IslandOutline islandOutline(const IslandState& state);

// The stroke around the island and its glow.
struct PhaseBorder {
  Rgba stroke;  // colour with the stroke's opacity
  double lineWidth = 0.5;
  Rgba glow = C::clear;
  double glowRadius = 0;
  friend bool operator==(const PhaseBorder&, const PhaseBorder&) = default;
};
PhaseBorder phaseBorder(const IslandState& state);
// How long the border takes to follow a change of phase, hover or snap preview.
inline constexpr double kBorderPhaseSeconds = 0.4;
inline constexpr double kBorderHoverSeconds = 0.2;
inline constexpr double kBorderSnapSeconds = 0.15;

bool animationsActive(const IslandState& state);
// The accent bar's gradient stops, leading to trailing; drawn only while the phase is active.
std::array<Rgba, 4> accentBarStops(AgentPhase phase);
inline constexpr double kAccentBarHeight = 1.5;
inline constexpr double kAccentBarInset = 16;

// The compact bar's status text colour.
Rgba statusTextColor(AgentPhase phase);
// The tool badge shows in the active phases while a tool is named.
bool toolBadgeShown(const IslandState& state);

// Hidden, the island shrinks about its top centre towards the notch's width and fades out.
double visibilityScale(const IslandState& state, double width);
inline double visibilityOpacity(const IslandState& state) {
  return state.isVisible() ? 1 : 0;
}
inline double hoverScale(const IslandState& state) {
  return state.isHovered() ? 1.008 : 1;
}
inline double hoverBrightness(const IslandState& state) {
  return state.isHovered() ? 0.03 : 0;
}

// The island's layout rectangle in the hosting view's top-left coordinates: centred
// horizontally, hanging from the top edge.
base::Rect islandFrameIn(double viewWidth, double width, double height);

}  // namespace island
