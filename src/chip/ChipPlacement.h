// Where the chip goes and how its text is laid out, as pure functions of the command, the chip's
// size and the screens. Screen coordinates (the host's rectangles) have their origin at the
// primary screen's top-left corner with y growing downward; system coordinates (frames, the
// mouse) start at its bottom-left corner with y growing upward. The primary screen is the first
// of the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "base/png.h"
#include "chip/ChipCommands.h"

namespace chip {

// The screens as the chip sees them when it places itself.
struct ScreenLayout {
  struct Screen {
    base::Rect frame;         // system coordinates
    base::Rect visibleFrame;  // without the menu bar and the Dock
  };
  std::vector<Screen> screens;      // the system's order; the first is the primary screen
  std::optional<std::size_t> main;  // the screen with the focused window
  base::Point mouse;                // system coordinates

  // The top edge of the primary screen; 0 without screens.
  double primaryMaxY() const { return screens.empty() ? 0 : screens.front().frame.maxY(); }
};

// How a show command's text is laid out and where it is anchored, before the content is
// measured.
struct ChipTextPlan {
  bool ghost = false;  // mode "ghost"
  bool caret = false;  // the anchor looks like a text caret
  double fontSize = 14;
  // Ghost text inside a field: laid out at this width, starting at textX.
  std::optional<double> fixedWidth;
  double textX = 0;
  double firstLineIndent = 0;
  bool wraps = false;  // the caret is too far right: the text starts on the next line
  // What the chip is placed at: the anchor, moved down a line when backed or wrapping.
  std::optional<base::Rect> placementAnchor;
  // Whether to look at the screen under the chip to choose a light or dark look.
  bool samplesBackground = false;

  // What the content is laid out with: a backed chip has neither the field's width nor its
  // indent, and options count as backed.
  std::optional<double> layoutWidth;
  double layoutIndent = 0;
  bool layoutBacked = false;
};
ChipTextPlan planText(const ShowCommand& c);

// The rectangle (screen coordinates) whose pixels decide between the light and the dark look.
base::Rect sampleRect(const base::Rect& anchor);
// The average pixel of what lies under ghost text: light when its luminance is above 0.55.
bool isLightBackground(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// A picture (premultiplied RGBA) reduced to the average of its pixels, as drawing it scaled into
// a single premultiplied pixel does. None for a picture less than 2 pixels wide, or one whose
// pixel rows are short.
struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
std::optional<Rgb> averagePixel(const base::png::Image& picture);

// The first screen whose frame holds the point (screen coordinates), all four edges inclusive.
std::optional<std::size_t> screenContaining(const ScreenLayout& layout, base::Point global);
// The first screen holding the mouse (left and bottom edges inclusive, right and top not).
std::optional<std::size_t> screenOfMouse(const ScreenLayout& layout);
// The frame moved into the visible frame with kEdgeMargin to spare (the low edge wins when it
// does not fit); the size is kept.
base::Rect edgeClamped(const base::Rect& frame, const base::Rect& visible);
// A frame for a chip without a usable caret: below and right of the pointer when it is on the
// screen of `near`, else just below `near`, else somewhat below the middle of the screen.
base::Rect fallbackFrame(const ScreenLayout& layout, base::Size size,
                         const std::optional<base::Rect>& near);

// The chip's frame (system coordinates) for its measured size: in a corner, as ghost text at the
// caret, or as a card under or over the caret, each with its fallbacks.
base::Rect placeChip(const ShowCommand& c, const ChipTextPlan& plan, base::Size size,
                     const ScreenLayout& layout);

}  // namespace chip
