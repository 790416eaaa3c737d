/*
 * Ties an accessibility window to one window in a list the caller supplies, and keeps no state
 * between calls. The number read from the element, when there is one, decides the match by itself.
 * Without it, process, layer and geometry must single out one window. The result records which of
 * the two ways was used, because later checks are looser for a number than for geometry.
 */
#include "tandrel/support/AXWindowBinding.h"

#include <algorithm>
#include <cmath>

namespace tandrel {

std::optional<std::uint32_t> axWindowNumber(PrivateSymbols& symbols,
                                            const platform::ax::Element& element) {
  const platform::dl::AXUIElementGetWindowFn getWindow = symbols.axGetWindow();
  if (getWindow == nullptr) return std::nullopt;
  std::uint32_t number = 0;
  // The number starts at 0, so a call that reports success without filling it in also counts as no
  // number.
  if (getWindow(element, &number) != platform::ax::kAXErrorSuccess || number == 0)
    return std::nullopt;
  return number;
}

namespace {

bool usableRect(const base::Rect& rect) {
  return std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width()) &&
         std::isfinite(rect.height()) && rect.width() > 0 && rect.height() > 0;
}

bool geometryMatches(const base::Rect& source, const base::Rect& candidate) {
  // Written as a negated comparison so that a NaN size, which fails any comparison, is rejected
  // along with zero and negative ones.
  if (!(source.width() > 0 && source.height() > 0)) return false;
  if (!(candidate.width() > 0 && candidate.height() > 0)) return false;
  if (!std::isfinite(source.x()) || !std::isfinite(source.y())) return false;
  if (!std::isfinite(candidate.x()) || !std::isfinite(candidate.y())) return false;
  if (!(std::fabs(candidate.minX() - source.minX()) <= 32)) return false;
  if (!(std::fabs(candidate.minY() - source.minY()) <= 32)) return false;
  // Tolerances grow with the source window, not the candidate. A source 1000 wide and 200 high
  // allows a difference of 100 in width but 32 in height, since a tenth of 200 is below the floor.
  const double widthTolerance = std::max(32.0, source.width() / 10);
  const double heightTolerance = std::max(32.0, source.height() / 10);
  return std::fabs(candidate.width() - source.width()) <= widthTolerance &&
         std::fabs(candidate.height() - source.height()) <= heightTolerance;
}

}  // namespace

std::optional<AXWindowBinding> captureAXWindowBinding(
    std::int32_t sourcePid, const base::Rect& sourceBounds,
    std::optional<std::uint32_t> sourceWindowId,
    const std::vector<WindowServerWindowGeometry>& windows) {
  if (sourcePid <= 0) return std::nullopt;

  if (sourceWindowId) {
    auto entry = std::find_if(windows.begin(), windows.end(),
                              [&](const auto& window) { return window.id == *sourceWindowId; });
    if (entry == windows.end()) return std::nullopt;
    // The owner is not compared with sourcePid here: the two may differ, and the binding stores
    // both so each can be checked later.
    if (entry->owningPid <= 0 || entry->layer != 0) return std::nullopt;
    if (!usableRect(sourceBounds) || !usableRect(entry->bounds)) return std::nullopt;
    // Any overlap is enough, because the number has already identified the window.
    if (!sourceBounds.intersects(entry->bounds)) return std::nullopt;
    return AXWindowBinding{*sourceWindowId, entry->owningPid, sourcePid, true};
  }

  const WindowServerWindowGeometry* match = nullptr;
  for (const WindowServerWindowGeometry& window : windows) {
    // On this path the owner has to equal sourcePid, as nothing but geometry then tells the
    // process's windows apart.
    if (window.owningPid != sourcePid || window.layer != 0) continue;
    if (!geometryMatches(sourceBounds, window.bounds)) continue;
    // Two candidates are ambiguous; no position, overlap or distance breaks the tie.
    if (match != nullptr) return std::nullopt;
    match = &window;
  }
  if (match == nullptr) return std::nullopt;
  return AXWindowBinding{match->id, match->owningPid, sourcePid, false};
}

}  // namespace tandrel
