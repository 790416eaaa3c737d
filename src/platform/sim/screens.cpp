/*
 * Answers questions about screens, the mouse position and the system cursor from the installed
 * world. Coordinates are held with y growing downward and flipped against the primary screen's
 * height for Cocoa. While an event is being handled, an EventPointer on the stack overrides the
 * live mouse position for its thread. Cursor images are generated from a name and its place in a
 * fixed list, so they are the same on each call.
 */
#include "platform/screens.h"

#include <algorithm>

#include "base/util.h"
#include "platform/RunLoop.h"
#include "platform/sim/Installed.h"

namespace platform::screens {

std::vector<Screen> screens() {
  sim::World* w = detail::world();
  if (!w) return {};
  return w->read([](const sim::WorldState& s) { return s.screens; });
}

// The screen holding the centre of the frontmost application's first on-screen window at layer 0.
std::optional<Screen> mainScreen() {
  sim::World* w = detail::world();
  if (!w) return std::nullopt;
  return w->read([](const sim::WorldState& s) -> std::optional<Screen> {
    if (s.screens.empty()) return std::nullopt;
    for (const auto& win : s.windows) {
      if (win.ownerPid != s.frontmost || win.layer != 0 || !win.onScreen) continue;
      for (const auto& sc : s.screens)
        if (sc.frame.contains(win.bounds.center())) return sc;
      // Only that first window counts. If its centre lies on no screen, the first screen is the
      // answer.
      break;
    }
    return s.screens.front();
  });
}

// The primary screen is the one with its origin at 0,0, wherever it is in the list. The first
// screen stands in if there is none, and the height is 0 without screens.
double primaryScreenHeight() {
  auto all = screens();
  for (const auto& s : all)
    if (s.frame.origin.x == 0 && s.frame.origin.y == 0) return s.frame.height();
  return all.empty() ? 0 : all.front().frame.height();
}

base::Rect toCocoa(base::Rect g) {
  double h = primaryScreenHeight();
  // With a height of 900, a rectangle at y 100 and 200 tall lands at 900 - 100 - 200 = 600;
  // flipping it again gives 900 - 600 - 200 = 100.
  return {g.x(), h - g.y() - g.height(), g.width(), g.height()};
}
base::Rect fromCocoa(base::Rect c) {
  return toCocoa(c);
}  // the flip is its own inverse
base::Point toCocoa(base::Point g) {
  return {g.x, primaryScreenHeight() - g.y};
}
base::Point fromCocoa(base::Point c) {
  return toCocoa(c);
}

namespace {
thread_local const EventPointer* tHandled = nullptr;
}  // namespace

// Saves the pointer it replaces, so nested handlers form a stack. They must be destroyed in
// reverse order on the thread that made them.
EventPointer::EventPointer(base::Point global)
    : outer_(tHandled), location_(global), depth_(RunLoop::main().depth()) {
  tHandled = this;
}
EventPointer::~EventPointer() {
  tHandled = outer_;
}

base::Point mouseLocation() {
  // The event's location holds only at the run loop depth where handling began. A loop run inside
  // the handler is deeper, so code there gets the live position.
  if (tHandled && tHandled->depth_ == RunLoop::main().depth()) return tHandled->location_;
  sim::World* w = detail::world();
  if (!w) return {};
  return w->read([](const sim::WorldState& s) { return s.mouse; });
}
base::Point cocoaMouseLocation() {
  return toCocoa(mouseLocation());
}

}  // namespace platform::screens

namespace platform::cursors {

namespace {
// The order matters: the index sets the image's length and bytes, so inserting a name changes the
// images of those after it.
const std::vector<std::string>& names() {
  static const std::vector<std::string> n = {"arrowCursor",
                                             "IBeamCursor",
                                             "IBeamCursorForVerticalLayout",
                                             "pointingHandCursor",
                                             "operationNotAllowedCursor",
                                             "crosshairCursor",
                                             "closedHandCursor",
                                             "openHandCursor",
                                             "dragCopyCursor",
                                             "dragLinkCursor",
                                             "disappearingItemCursor",
                                             "resizeLeftCursor",
                                             "resizeRightCursor",
                                             "resizeLeftRightCursor",
                                             "resizeUpCursor",
                                             "resizeDownCursor",
                                             "resizeUpDownCursor",
                                             "contextualMenuCursor"};
  return n;
}
// A small, stable TIFF-like image per cursor: a little-endian TIFF header, the name, and a
// pattern whose length depends on the cursor, so sizes and digests differ between cursors.
std::string imageFor(std::string_view name, std::size_t index) {
  // The length is given because the literal contains a zero byte, at which the string would
  // otherwise end. arrowCursor at index 0 comes to 4 + 11 + 256 = 271 bytes, IBeamCursor at index
  // 1 to 287.
  std::string bytes("II*\0", 4);
  bytes += name;
  for (std::size_t i = 0; i < 256 + index * 16; ++i)
    bytes.push_back(static_cast<char>((i * 31 + index * 7) & 0xFF));
  return bytes;
}
}  // namespace

std::vector<std::string> standardCursorNames() {
  return names();
}

std::optional<std::string> standardCursorTIFF(std::string_view propertyName) {
  const auto& n = names();
  auto it = std::find(n.begin(), n.end(), propertyName);
  if (it == n.end()) return std::nullopt;
  return imageFor(propertyName, static_cast<std::size_t>(it - n.begin()));
}

std::optional<std::string> currentSystemCursorTIFF() {
  sim::World* w = detail::world();
  if (!w) return std::nullopt;
  auto c = w->read([](const sim::WorldState& s) { return s.cursor; });
  // Unavailable wins over a custom image, and a custom image over the standard name.
  if (c.unavailable) return std::nullopt;
  if (c.customTIFF) return base::base64Decode(*c.customTIFF);
  return standardCursorTIFF(c.standard);
}

}  // namespace platform::cursors
