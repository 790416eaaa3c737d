#include "island/NotchPlacement.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace island {

NotchInfo detectNotchInfo(const ScreenDescription& screen) {
  const double top = screen.safeAreaTopInset;
  // A NaN inset is no notch either.
  if (!(top > 0)) return NotchInfo{};
  const double left = screen.auxiliaryTopLeftWidth.value_or(0);
  const double right = screen.auxiliaryTopRightWidth.value_or(0);
  return NotchInfo{true, screen.frame.width() - left - right + 4, top, (left - right) * 0.5};
}

PanelSize panelSizeFor(double nw, double nh, std::optional<double> mainScreenWidth) {
  PanelSize s;
  s.estCompactW = std::max(std::max(100.0, nw - 20) + 160, nw + 40);
  s.estExpandedW = std::max(400.0, s.estCompactW) * 1.75;
  s.panelWidth = std::max(700.0, s.estExpandedW + 80);
  if (mainScreenWidth) s.panelWidth = std::min(s.panelWidth, *mainScreenWidth - 200);
  s.height = nh + 420;
  return s;
}

std::optional<std::size_t> findScreen(std::optional<std::uint32_t> id,
                                      const std::vector<ScreenDescription>& screens,
                                      std::optional<std::size_t> mainScreen) {
  if (id) {
    for (std::size_t i = 0; i < screens.size(); ++i) {
      if (screens[i].screenNumber == id) return i;
    }
  }
  if (mainScreen && *mainScreen < screens.size()) return mainScreen;
  if (!screens.empty()) return 0;
  return std::nullopt;
}

base::Point positionAtScreenTop(base::Rect s, base::Size panel, double offset) {
  // std::round takes halves away from zero.
  return {std::round(s.x() + s.width() * 0.5 - panel.width * 0.5 + offset),
          std::round(s.y() + s.height() - panel.height)};
}

std::optional<ScreenDescription> snapZoneScreen(base::Rect panel,
                                                const std::vector<ScreenDescription>& screens,
                                                const ScreenDescription& current) {
  const base::Point test{panel.midX(), panel.maxY() - 8};
  const ScreenDescription* candidate = &current;
  for (const ScreenDescription& s : screens) {
    if (s.frame.contains(test)) {
      candidate = &s;
      break;
    }
  }
  const double dy = std::fabs(candidate->frame.maxY() - (panel.y() + panel.height()));
  const double dx = std::fabs(panel.midX() - candidate->frame.midX());
  if (dy < 56 && dx < 130) return *candidate;
  return std::nullopt;
}

std::string formatPoints(double value) {
  char buf[512];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string text(buf, result.ptr);
  if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string panelLine(base::Rect f, std::int64_t level) {
  return "[nerolet-island] panel: (" + formatPoints(f.x()) + ", " + formatPoints(f.y()) + ", " +
         formatPoints(f.width()) + ", " + formatPoints(f.height()) +
         "), level: " + std::to_string(level);
}

std::string notchLine(bool hasNotch, double notchWidth, double notchHeight) {
  return std::string("[nerolet-island] notch: ") + (hasNotch ? "true" : "false") + ", " +
         formatPoints(notchWidth) + "x" + formatPoints(notchHeight);
}

std::optional<base::Point> pointInWindowTopLeft(const std::vector<base::Rect>& windowFrames,
                                                base::Point p) {
  for (const base::Rect& w : windowFrames) {
    if (p.x >= w.minX() && p.x <= w.maxX() && p.y >= w.minY() && p.y <= w.maxY()) {
      return base::Point{p.x - w.x(), w.height() - (p.y - w.y())};
    }
  }
  return std::nullopt;
}

}  // namespace island
