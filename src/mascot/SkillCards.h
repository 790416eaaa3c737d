// The skill cards' rules, apart from their windows: which skills are offered, how a name
// is shown, what an Install button says, and where the panels go.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.h"
#include "mascot/MascotMessages.h"

namespace mascot {

class MascotRandom;

enum class InstallButtonState { install, installing, done, retry };

struct SkillCards {
  static constexpr double kWidth = 400;
  static constexpr double kHeight = 318;  // header 44 + 3 x (card 64 + gap 12) + footer 46
  static constexpr double kDetailWidth = 420;

  // Up to three not-installed entries, shuffled uniformly.
  static std::vector<SkillEntry> select(const std::vector<SkillEntry>& catalog,
                                        const std::set<std::string>& installed,
                                        MascotRandom& random);
  // "web-search" -> "Web Search": hyphens become spaces, empty pieces vanish, each piece's
  // first character is upper-cased.
  static std::string prettyName(std::string_view name);
  // The button after Install was clicked: installing when the request went out, else retry.
  static InstallButtonState afterClick(bool requestSent) {
    return requestSent ? InstallButtonState::installing : InstallButtonState::retry;
  }
  // The text key and default of a button state.
  static std::pair<std::string_view, std::string_view> buttonText(InstallButtonState state);
  static bool buttonEnabled(InstallButtonState state) {
    return state == InstallButtonState::install || state == InstallButtonState::retry;
  }
  // Beside the pet (left, else right), kept 8 points inside the visible frame.
  static base::Point panelOrigin(base::Rect near, base::Rect visibleFrame);
  // Left of the card panel, else right (no check against the right edge), vertically on
  // the hovered name and kept 8 points inside the visible frame.
  static base::Point detailOrigin(base::Rect cardPanel, double anchorMidY, double detailHeight,
                                  base::Rect visibleFrame);
  // 12 pt text in 384 points: its measured height rounded up, plus 4, at most 420.
  static double detailBodyHeight(double measuredHeight);
};

}  // namespace mascot
