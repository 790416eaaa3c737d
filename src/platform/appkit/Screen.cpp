/*
 * Converts between top-left global and bottom-left coordinates, and builds Screen values from the
 * platform's screen list. Each conversion mirrors y about the first screen's height; the mirror
 * undoes itself, so one flip serves both directions. The Screen factories take that height once
 * and pass it to the constructor, which flips the frames up front.
 */
#include "platform/appkit/Screen.h"

namespace platform::appkit {

base::Rect flipRect(base::Rect rect, double h) {
  const base::Rect r = rect.standardized();
  // The height comes off too because the origin moves from the top edge to the bottom one: with h
  // 1000, y 100 and height 200 give 700.
  return {r.x(), h - r.y() - r.height(), r.width(), r.height()};
}

base::Point flipPoint(base::Point p, double h) {
  return {p.x, h - p.y};
}

double flipHeight() {
  const auto list = screens::screens();
  return list.empty() ? 0 : list.front().frame.height();
}

base::Point globalToCocoa(base::Point global) {
  return flipPoint(global, flipHeight());
}
base::Point cocoaToGlobal(base::Point cocoa) {
  return flipPoint(cocoa, flipHeight());
}
base::Rect globalToCocoa(base::Rect global) {
  return flipRect(global, flipHeight());
}
base::Rect cocoaToGlobal(base::Rect cocoa) {
  return flipRect(cocoa, flipHeight());
}

Screen::Screen(const screens::Screen& info, double h)
    : info_(info), frame_(flipRect(info.frame, h)), visibleFrame_(flipRect(info.visibleFrame, h)) {
  if (info.auxiliaryTopLeftArea) auxLeft_ = flipRect(*info.auxiliaryTopLeftArea, h);
  if (info.auxiliaryTopRightArea) auxRight_ = flipRect(*info.auxiliaryTopRightArea, h);
}

std::vector<Screen> Screen::screens() {
  const auto list = screens::screens();
  std::vector<Screen> out;
  if (list.empty()) return out;
  const double h = list.front().frame.height();
  for (const auto& s : list) out.push_back(Screen(s, h));
  return out;
}

std::optional<Screen> Screen::mainScreen() {
  const auto list = screens::screens();
  if (list.empty()) return std::nullopt;
  const double h = list.front().frame.height();
  // The main screen is flipped by the first screen's height, not its own, so that all frames share
  // one origin.
  if (auto m = screens::mainScreen()) return Screen(*m, h);
  return Screen(list.front(), h);
}

base::Point mouseLocation() {
  return globalToCocoa(screens::mouseLocation());
}

}  // namespace platform::appkit
