/*
 * Computes the island's size, outline and colours from an IslandState and a view config, and keeps
 * nothing between calls. The compact width depends on whether a preview line is shown, and while
 * the island is attached it also feeds the expanded width. The expanded height takes the area
 * below the bar from one source: a block, an HTML page, measured text or an estimate. Colours
 * start from a phase's primary colour and its companion and then vary in opacity only.
 */
#include "island/IslandGeometry.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "island/ExpandedContent.h"

namespace island {

namespace C {

// There is no default case, so a compiler that warns about unhandled enum values points here when
// a phase is added. The last return serves a value outside the listed phases.
Rgba of(AgentPhase phase) {
  switch (phase) {
    case AgentPhase::idle:
      return cyan;
    case AgentPhase::thinking:
      return purple;
    case AgentPhase::executing:
      return cyan;
    case AgentPhase::responding:
      return green;
    case AgentPhase::blocked:
      return amber;
    case AgentPhase::done:
      return green;
    case AgentPhase::sending:
      return cobalt;
    case AgentPhase::error:
      return red;
  }
  return cyan;
}

// Differs from of() in each phase, so the accent bar blends two hues. A new phase needs a case in
// both functions.
Rgba secondary(AgentPhase phase) {
  switch (phase) {
    case AgentPhase::idle:
      return purple;
    case AgentPhase::thinking:
      return cobalt;
    case AgentPhase::executing:
      return pink;
    case AgentPhase::responding:
      return cyan;
    case AgentPhase::blocked:
      return red;
    case AgentPhase::done:
      return cyan;
    case AgentPhase::sending:
      return purple;
    case AgentPhase::error:
      return amber;
  }
  return purple;
}

}  // namespace C

namespace {

// Splits at every line feed, keeping empty pieces.
std::vector<std::string_view> splitLines(std::string_view text) {
  // The pieces are views into the caller's text and are valid only as long as it lives. Empty text
  // gives one empty piece, and "a" with a trailing line feed gives "a" and an empty piece.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    pieces.push_back(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

}  // namespace

// A piece of 130 characters takes ceil(130 / 52) = 3 lines and a blank piece still takes 1, so the
// two together need 24 + 14 * 4 = 80. A single short line comes to 38 and is raised to 40. The
// floor is applied last, so it wins over a smaller `detailMaxH`.
double estimatedContentH(const std::string& content, double detailMaxH) {
  if (content.empty()) return 40;
  double lines = 0;
  for (std::string_view piece : splitLines(content)) {
    // Counts graphemes, not bytes, so that accented letters and emoji do not inflate the line
    // count.
    const double n = static_cast<double>(base::text::graphemeCount(piece));
    lines += std::max(1.0, std::ceil(n / 52));
  }
  const double total = 24 + 14 * lines;
  return std::max(40.0, std::min(detailMaxH, total));
}

// Walks all the lines and keeps the latest one with text left after trimming. Content that is
// blank throughout gives an empty string, which showContentLine relies on.
std::string contentPreview(const std::string& content) {
  std::string last;
  for (std::string_view piece : splitLines(content)) {
    if (piece.empty()) continue;
    std::string trimmed = base::text::trimWhitespace(piece);
    if (!trimmed.empty()) last = std::move(trimmed);
  }
  return last;
}

// The cheap tests come first, so the content is split only for a detached compact island.
bool showContentLine(const IslandState& state) {
  return state.isDetached() && state.mode() == IslandMode::compact &&
         !contentPreview(state.content()).empty();
}

std::string statusLabel(const IslandState& state) {
  const IslandLabels& l = state.labels();
  switch (state.phase()) {
    case AgentPhase::idle:
      return l.statusIdle;
    case AgentPhase::thinking:
      return l.statusThinking;
    case AgentPhase::executing:
      return l.statusExecuting;
    case AgentPhase::responding:
      return l.statusResponding;
    case AgentPhase::blocked:
      return l.statusBlocked;
    case AgentPhase::done:
      return l.statusDone;
    case AgentPhase::sending:
      return l.statusSending;
    case AgentPhase::error:
      return l.statusError;
  }
  return l.statusIdle;
}

// Attached, the bar needs two wings of at least `wingMin` around a centre of at least 100. A notch
// of 200 with wings of 80 gives max(240, 160 + 180) = 340. The nw + 40 term decides only when
// `wingMin` is below 30 for notches of 120 or more.
double compactW(const IslandState& state, const IslandViewConfig& config) {
  if (state.isDetached()) return showContentLine(state) ? 300 : 210;
  const double nw = state.notchWidth;
  return std::max(nw + 40, 2 * config.wingMin + std::max(100.0, nw - 20));
}

double islandWidth(const IslandState& state, const IslandViewConfig& config) {
  if (state.mode() == IslandMode::compact) return compactW(state, config);
  return expandedIslandWidth(state, config);
}

// Does not read the mode, so it also answers for a compact island. A notch of 200 gives max(400,
// 340) * 1.75 = 700.
double expandedIslandWidth(const IslandState& state, const IslandViewConfig& config) {
  if (state.isDetached()) return 400;
  return std::max(400.0, compactW(state, config)) * 1.75;
}

// The order of the tests sets the precedence: a block hides any content, and HTML comes before
// text. Until a block has been measured its height is 0 and the estimate stands in.
double islandHeight(const IslandState& state, const IslandViewConfig& config,
                    std::optional<double> textHeight) {
  const double nh = state.notchHeight;
  if (state.mode() == IslandMode::compact) return nh;
  if (const auto& block = state.blockData()) {
    return nh + 32 + (state.blockHeight() > 0 ? state.blockHeight() : estimatedBlockH(*block));
  }
  // A height the HTML view measured sizes HTML only: plain text that follows an HTML page is
  // sized by its own estimate, not by the page's last measurement.
  if (expandedContentKind(state) == ContentKind::html)
    return nh + 32 + htmlContentFrameHeight(state, config.detailMaxH);
  if (textHeight && expandedContentKind(state) == ContentKind::text)
    return nh + 32 + plainTextAreaHeight(*textHeight, config.detailMaxH);
  // The estimate never goes below 40, so this second cap matters only when `detailMaxH` is smaller
  // than that.
  return nh + 32 +
         std::min(config.detailMaxH, estimatedContentH(state.content(), config.detailMaxH));
}

IslandOutline islandOutline(const IslandState& state) {
  const bool expanded = state.mode() == IslandMode::expanded;
  if (state.isDetached())
    return {IslandOutline::Kind::roundedRectangle, 0, 0, expanded ? 18.0 : 14.0};
  return expanded ? IslandOutline{IslandOutline::Kind::notch, 8, 16, 0}
                  : IslandOutline{IslandOutline::Kind::notch, 6, 12, 0};
}

bool animationsActive(const IslandState& state) {
  return isActive(state.phase());
}

// The first match wins: snap preview, active phase, hover, rest. Hovering over a thinking island
// therefore keeps the phase colour, and only the snap preview glows.
PhaseBorder phaseBorder(const IslandState& state) {
  if (state.isDetached() && state.snapPreview())
    return {C::cyan.withOpacity(0.95), 2, C::cyan.withOpacity(0.7), 9};
  if (animationsActive(state)) return {C::of(state.phase()).withOpacity(0.6), 1, C::clear, 0};
  if (state.isHovered()) return {C::cyan.withOpacity(0.15), 0.5, C::clear, 0};
  return {C::white.withOpacity(0.05), 0.5, C::clear, 0};
}

// The transparent ends keep the phase's hue; C::clear would make them transparent black.
std::array<Rgba, 4> accentBarStops(AgentPhase phase) {
  const Rgba p = C::of(phase);
  const Rgba s = C::secondary(phase);
  return {p.withOpacity(0), p.withOpacity(0.5), s.withOpacity(0.4), p.withOpacity(0)};
}

Rgba statusTextColor(AgentPhase phase) {
  return C::of(phase).withOpacity(phase == AgentPhase::idle ? 0.5 : 0.85);
}

bool toolBadgeShown(const IslandState& state) {
  return isActive(state.phase()) && !state.toolName().empty();
}

// A hidden island 700 wide over a notch of 200 is scaled to about 0.29. The floor of 1 avoids
// dividing by zero before the island has a width.
double visibilityScale(const IslandState& state, double width) {
  return state.isVisible() ? 1 : state.notchWidth / std::max(1.0, width);
}

// A width of 700 in a view of 800 starts at x = 50; an island wider than the view starts at a
// negative x.
base::Rect islandFrameIn(double viewWidth, double width, double height) {
  return {(viewWidth - width) / 2, 0, width, height};
}

}  // namespace island
