/*
 * Picks which skills to offer, formats their names and button labels, and computes where the card
 * and detail panels sit. The functions keep no state between calls; randomness comes from the
 * caller's source. Both placement functions choose a side first and clamp to the visible frame
 * afterwards.
 */
#include "mascot/SkillCards.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "mascot/MascotMotion.h"

namespace mascot {

std::vector<SkillEntry> SkillCards::select(const std::vector<SkillEntry>& catalog,
                                           const std::set<std::string>& installed,
                                           MascotRandom& random) {
  std::vector<SkillEntry> candidates;
  for (const auto& e : catalog) {
    if (installed.count(e.name) == 0) candidates.push_back(e);
  }
  // Fisher-Yates with the injected source, so tests can script it.
  for (std::size_t i = candidates.size(); i > 1; --i) {
    // Each draw covers the positions not yet fixed: five candidates take four draws, with upper
    // bounds 4, 3, 2 and 1. A scripted source depends on this sequence.
    const int j = random.uniformInt(0, static_cast<int>(i) - 1);
    std::swap(candidates[i - 1], candidates[static_cast<std::size_t>(j)]);
  }
  // Cutting after the shuffle lets candidates beyond the first three of the catalogue be offered
  // too.
  if (candidates.size() > 3) candidates.resize(3);
  return candidates;
}

std::string SkillCards::prettyName(std::string_view name) {
  std::string spaced(name);
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  std::string out;
  std::size_t start = 0;
  while (start <= spaced.size()) {
    std::size_t end = spaced.find(' ', start);
    if (end == std::string::npos) end = spaced.size();
    // Leading, trailing or doubled separators give end == start, so they add neither a piece nor a
    // space.
    if (end > start) {
      const std::string piece = spaced.substr(start, end - start);
      const auto clusters = base::text::graphemes(piece);
      if (!out.empty()) out += ' ';
      if (!clusters.empty()) {
        out += base::text::uppercased(clusters.front());
        // The tail is cut by the original cluster's length, since upper-casing can change the
        // number of bytes.
        out += piece.substr(clusters.front().size());
      }
    }
    start = end + 1;
  }
  return out;
}

std::pair<std::string_view, std::string_view> SkillCards::buttonText(InstallButtonState state) {
  switch (state) {
    case InstallButtonState::install:
      return {"card.install", "Install"};
    case InstallButtonState::installing:
      return {"card.installing", "Installing\u2026"};
    case InstallButtonState::done:
      return {"card.done", "\u2713 Done"};
    case InstallButtonState::retry:
      return {"card.retry", "Retry"};
  }
  return {"card.install", "Install"};
}

base::Point SkillCards::panelOrigin(base::Rect near, base::Rect visibleFrame) {
  double x = near.minX() - kWidth - 12;
  // With the pet spanning x 300 to 400 in a frame from 0 to 1440, the left side gives -112, so the
  // panel moves to 412.
  if (x < visibleFrame.minX() + 8) x = near.maxX() + 12;
  if (x + kWidth > visibleFrame.maxX() - 8) x = visibleFrame.maxX() - kWidth - 8;
  double y = near.midY() - kHeight / 2;
  y = std::max(y, visibleFrame.minY() + 8);
  y = std::min(y, visibleFrame.maxY() - kHeight - 8);
  return {x, y};
}

base::Point SkillCards::detailOrigin(base::Rect cardPanel, double anchorMidY, double detailHeight,
                                     base::Rect visibleFrame) {
  double y = cardPanel.minY() + anchorMidY - detailHeight / 2;
  double x = cardPanel.minX() - kDetailWidth - 10;
  if (x < visibleFrame.minX() + 8) x = cardPanel.maxX() + 10;
  y = std::max(y, visibleFrame.minY() + 8);
  y = std::min(y, visibleFrame.maxY() - detailHeight - 8);
  return {x, y};
}

double SkillCards::detailBodyHeight(double measuredHeight) {
  // 100.2 becomes 105; from 416 upwards the cap of 420 holds.
  return std::min(std::ceil(measuredHeight) + 4, 420.0);
}

}  // namespace mascot
