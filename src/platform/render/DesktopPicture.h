// What a picture of the desktop is made of, independent of where the data comes from.
// WorldPicture fills it from the simulated desktop; tests build it by hand. Everything is
// in global points (origin top-left of the primary screen, y downward).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "platform/appkit/Image.h"

namespace desktop_render {

// One accessibility element as far as drawing needs it.
struct DrawElement {
  std::string role;
  std::string subrole;
  std::string identifier;
  std::string title;
  std::string description;
  std::string placeholder;
  // The value in text form (numbers written shortly, bools as 0/1), when there is one.
  std::optional<std::string> valueText;
  std::optional<double> valueNumber;
  std::optional<double> minValue;
  std::optional<double> maxValue;
  // Caret or selection in the value, in UTF-16 units as the platform counts them.
  std::optional<std::int64_t> selectionLocation;
  std::optional<base::Rect> bounds;
  bool enabled = true;
  bool focused = false;
  bool selected = false;
  bool expanded = false;
  // Menu items: the shortcut key and modifiers (the platform's AXMenuItemCmdModifiers bits).
  std::string cmdChar;
  int cmdModifiers = 0;
  std::string markChar;
  std::vector<DrawElement> children;
};

// Premultiplied ARGB32 pixels (cairo's native format), for the system cursor image.
struct RasterImage {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<std::uint8_t> pixels;
};

struct DrawWindow {
  std::int64_t number = 0;
  int ownerPid = 0;
  std::string ownerName;
  std::string title;
  base::Rect bounds;
  int layer = 0;
  double alpha = 1.0;
  // The window of the frontmost application that has keyboard focus: coloured window
  // buttons and a dark title, where background windows are drawn greyed.
  bool key = false;
  // Terminals set their text in a fixed-width face.
  bool monospaceText = false;
  // The accessibility window this window server window shows; drawn from its tree.
  std::optional<DrawElement> tree;
  // A program that draws itself publishes a picture of its window; it is composited as it
  // is, scaled to `bounds`, instead of a drawn tree.
  platform::appkit::ImageRef surface;
};

struct DrawMenuBar {
  std::string appName;
  // The frontmost application's AXMenuBar, when it has one.
  std::optional<DrawElement> menuBar;
};

struct DrawScreen {
  base::Rect frame;
  // The notch: the height of the unsafe top area (0 without a notch) and the notch's
  // own rectangle between the two auxiliary top areas.
  double safeAreaTopInset = 0;
  std::optional<base::Rect> notch;
};

struct DesktopPicture {
  std::vector<DrawScreen> screens;
  // Back to front; the painter draws them in this order.
  std::vector<DrawWindow> windows;
  DrawMenuBar menuBar;
  // The menu bar is drawn between the windows of lower and of higher layer, unless a picture
  // of only some windows leaves it out.
  int menuBarLayer = 24;
  bool showsMenuBar = true;
  base::Point mouse;
  std::optional<RasterImage> cursorImage;
  base::Point cursorHotSpot;
  // Text of the clock at the right end of the menu bar.
  std::string clockText;
};

}  // namespace desktop_render
