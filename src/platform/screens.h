// Screens, the mouse location and the current system cursor.
// Coordinates are global points: origin at the top-left corner of the primary screen, y down.
// Helpers convert to the bottom-left-origin ("Cocoa") space where a program needs it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.h"

namespace platform::screens {

struct Screen {
  base::Rect frame;         // global points
  base::Rect visibleFrame;  // without menu bar and Dock, global points
  double backingScaleFactor = 1;
  // Safe-area top inset (the notch's height on screens with a notch, else 0).
  double safeAreaTopInset = 0;
  // The areas left and right of the notch (global points); absent without a notch.
  std::optional<base::Rect> auxiliaryTopLeftArea;
  std::optional<base::Rect> auxiliaryTopRightArea;
  std::uint32_t screenNumber = 0;  // NSScreenNumber (the display id)
  friend bool operator==(const Screen&, const Screen&) = default;
};

// NSScreen.screens; the first is the primary screen (frame origin (0, 0)).
std::vector<Screen> screens();
// NSScreen.mainScreen: the screen holding the focused window; here the screen under the
// frontmost application's front window, else the primary screen. None without screens.
std::optional<Screen> mainScreen();
// Height of the primary screen (the first screen whose origin is (0, 0), else the first), 0
// without screens: what flips between global and Cocoa coordinates.
double primaryScreenHeight();
base::Rect toCocoa(base::Rect global);
base::Rect fromCocoa(base::Rect cocoa);
base::Point toCocoa(base::Point global);
base::Point fromCocoa(base::Point cocoa);

// The pointer location in global points. While the thread handles an input event (see
// EventPointer) it is where that event happened.
base::Point mouseLocation();
// NSEvent.mouseLocation: bottom-left origin.
base::Point cocoaMouseLocation();

// Held while a thread handles an input event: the pointer it reads is that event's location,
// as a window server answers while the event is handled, however far the pointer has gone
// on since. A run loop nested inside the handling (a menu tracking the pointer) reads the
// pointer as it is again. Scopes nest; each restores the one around it.
class EventPointer {
 public:
  explicit EventPointer(base::Point global);
  ~EventPointer();
  EventPointer(const EventPointer&) = delete;
  EventPointer& operator=(const EventPointer&) = delete;

 private:
  const EventPointer* outer_;
  base::Point location_;
  int depth_;  // the main run loop's depth when it was made
  friend base::Point mouseLocation();
};

}  // namespace platform::screens

namespace platform::cursors {

// The standard cursors by NSCursor class-property name ("arrowCursor", "IBeamCursor",
// "pointingHandCursor", ...). The image's TIFF representation (the desktop's bytes for it);
// none for an unknown name.
std::optional<std::string> standardCursorTIFF(std::string_view propertyName);
// The property names of every standard cursor the desktop knows.
std::vector<std::string> standardCursorNames();
// NSCursor.currentSystemCursor's image as TIFF bytes; none when no cursor is available.
std::optional<std::string> currentSystemCursorTIFF();

}  // namespace platform::cursors
