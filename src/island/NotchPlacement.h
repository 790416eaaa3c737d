// Where the island goes: the notch of a screen, the panel's fixed size, its place at the top
// of a screen, the snap zones a dragged island falls back into, and the two start-up lines.
//
// Positions are points in the system's bottom-left screen coordinates (origin at the
// bottom-left corner of the primary screen, y growing upward): the coordinates of screen
// frames, window frames and the pointer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"

namespace island {

// What the island reads of a screen.
struct ScreenDescription {
  base::Rect frame;
  double safeAreaTopInset = 0;
  // Widths of the areas left and right of the notch; none where the system reports none.
  std::optional<double> auxiliaryTopLeftWidth;
  std::optional<double> auxiliaryTopRightWidth;
  // The device description's "NSScreenNumber"; none where it is missing or not a number.
  std::optional<std::uint32_t> screenNumber;
  friend bool operator==(const ScreenDescription&, const ScreenDescription&) = default;
};

struct NotchInfo {
  bool hasNotch = false;
  double notchWidth = 224;
  double notchHeight = 38;
  // Signed distance of the notch's centre from the screen's centre, positive to the right.
  double notchOffsetX = 0;
  friend bool operator==(const NotchInfo&, const NotchInfo&) = default;
};

// A screen without a top safe-area inset has no notch and gets the 224 x 38 stand-in.
NotchInfo detectNotchInfo(const ScreenDescription& screen);

struct PanelSize {
  double estCompactW = 0;
  double estExpandedW = 0;
  double panelWidth = 0;
  double height = 0;
};
// The panel's size, fixed at start-up from the notch and the main screen's width. Without a
// main screen nothing narrows the panel.
PanelSize panelSizeFor(double notchWidth, double notchHeight,
                       std::optional<double> mainScreenWidth);

// The screen with that display id; else the main screen; else the first; none without screens.
std::optional<std::size_t> findScreen(std::optional<std::uint32_t> id,
                                      const std::vector<ScreenDescription>& screens,
                                      std::optional<std::size_t> mainScreen);

// The panel's origin at the top centre of a screen, shifted right by `offset`; each coordinate
// rounded to the nearest integer, halves away from zero.
base::Point positionAtScreenTop(base::Rect screenFrame, base::Size panelSize, double offset);

// The screen whose snap zone holds a panel with frame `panel`: the first screen holding the
// point 8 points below the panel's top centre (else `current`), when the panel's top lies
// less than 56 points from that screen's top and its centre less than 130 points from the
// screen's centre.
std::optional<ScreenDescription> snapZoneScreen(base::Rect panel,
                                                const std::vector<ScreenDescription>& screens,
                                                const ScreenDescription& current);

// A number as the start-up lines write it: the shortest decimal text that reads back as the
// same value, with at least one fractional digit ("570.0", "0.5", "-101.0").
std::string formatPoints(double value);
// "[nerolet-island] panel: (x, y, width, height), level: N"
std::string panelLine(base::Rect panelFrame, std::int64_t level);
// "[nerolet-island] notch: true, 185.0x32.0"
std::string notchLine(bool hasNotch, double notchWidth, double notchHeight);

// The pointer in the top-left coordinates of the first window whose frame holds it, edges
// included; none when no window does.
std::optional<base::Point> pointInWindowTopLeft(const std::vector<base::Rect>& windowFrames,
                                                base::Point pointer);

}  // namespace island
