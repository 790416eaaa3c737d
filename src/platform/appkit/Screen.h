// Screens as window programs see them: frames in the bottom-left ("Cocoa") coordinates
// of windows and the pointer, whose origin is the bottom-left corner of the first
// screen in the list and whose y grows upward; and conversion to and from the top-left
// global coordinates of accessibility and the window list.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "platform/screens.h"

namespace platform::appkit {

struct EdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
};

class Screen {
 public:
  // The screens in the system's order (the first is the primary screen); empty without
  // a desktop.
  static std::vector<Screen> screens();
  // The screen with the focused window, else the first; none without screens.
  static std::optional<Screen> mainScreen();

  base::Rect frame() const { return frame_; }
  base::Rect visibleFrame() const { return visibleFrame_; }
  // Reported as the system reports it; callers guard against 0 or less themselves.
  double backingScaleFactor() const { return info_.backingScaleFactor; }
  EdgeInsets safeAreaInsets() const { return {info_.safeAreaTopInset, 0, 0, 0}; }
  // The areas beside a notch, in bottom-left coordinates; none without a notch.
  std::optional<base::Rect> auxiliaryTopLeftArea() const { return auxLeft_; }
  std::optional<base::Rect> auxiliaryTopRightArea() const { return auxRight_; }
  // The display id, the device description's "NSScreenNumber".
  std::uint32_t screenNumber() const { return info_.screenNumber; }
  // The same screen in global (top-left) coordinates.
  const screens::Screen& globalInfo() const { return info_; }

  friend bool operator==(const Screen& a, const Screen& b) { return a.info_ == b.info_; }

 private:
  explicit Screen(const screens::Screen& info, double primaryHeight);
  screens::Screen info_;
  base::Rect frame_;
  base::Rect visibleFrame_;
  std::optional<base::Rect> auxLeft_;
  std::optional<base::Rect> auxRight_;
};

// Flips between global top-left coordinates and bottom-left coordinates. The flip is
// about the first screen's height, wherever that screen lies.
double flipHeight();
base::Point globalToCocoa(base::Point global);
base::Point cocoaToGlobal(base::Point cocoa);
base::Rect globalToCocoa(base::Rect global);
base::Rect cocoaToGlobal(base::Rect cocoa);
// The same with an explicit flip height (for code that read the screens already).
base::Rect flipRect(base::Rect rect, double flipHeight);
base::Point flipPoint(base::Point point, double flipHeight);

// The pointer in bottom-left coordinates (the event class's mouse location).
base::Point mouseLocation();

}  // namespace platform::appkit
