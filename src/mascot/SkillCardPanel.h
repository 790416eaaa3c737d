// The skill cards: a floating panel beside the pet offering up to three skills of the
// host's catalogue that are not installed yet, each with an Install button; hovering a
// skill's name for a second shows its description in a dark detail card. The panel never
// takes focus and never talks to the host: install requests go through the pet.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "mascot/MascotMessages.h"
#include "mascot/MascotPanel.h"
#include "mascot/MascotStrings.h"
#include "mascot/SkillCards.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Controls.h"

namespace mascot {

// What the skill cards ask of the pet. Each answers as if the pet were gone (none, false) once
// it is.
struct SkillCardCallbacks {
  // The pet's texts; none: the built-in ones.
  std::function<const MascotStrings*()> strings;
  // The pet's random source; none: the first skills of the catalogue.
  std::function<MascotRandom*()> random;
  // The pet panel's frame (screen coordinates).
  std::function<std::optional<base::Rect>()> petFrame;
  // Sends the install request; false when none went.
  std::function<bool(const std::string& name)> requestInstall;
};

// A card's name: reports a hover of one second and the pointer leaving.
class HoverLabel final : public platform::appkit::TextField {
 public:
  explicit HoverLabel(base::Rect frame);
  ~HoverLabel() override;
  std::optional<SkillEntry> entry;
  std::function<void(HoverLabel&)> onDwell;
  std::function<void()> onExit;
  void mouseEntered(const platform::appkit::Event& event) override;
  void mouseExited(const platform::appkit::Event& event) override;

 private:
  std::shared_ptr<platform::appkit::Timer> dwellTimer_;
};

class SkillCardPanel final : public std::enable_shared_from_this<SkillCardPanel> {
 public:
  static constexpr double W = 400;
  static constexpr double cardH = 64;
  static constexpr double gap = 12;
  static constexpr double headerH = 44;
  static constexpr double footerH = 46;
  static constexpr double H = headerH + 3 * (cardH + gap) + footerH;

  static std::shared_ptr<SkillCardPanel> make(SkillCardCallbacks pet);
  ~SkillCardPanel();

  // Replaces the catalogue; an open panel that shows no card yet draws a selection.
  void applyCatalog(const std::vector<SkillEntry>& entries, const std::set<std::string>& installed);
  // Draws a selection, places the panel beside the frame (screen coordinates), shows it.
  void showRandom(base::Rect near);
  void markInstalled(const std::string& name);
  void markInstallFailed(const std::string& name);
  // Closes the detail card and the panel.
  void onClose();
  // Shuffle: a new selection beside the pet.
  void onRefresh();
  void onInstall(std::int64_t index);
  // The hover of one second on a card's name.
  void showDetail(HoverLabel& label);
  void closeDetail();

  NonActivatingPanel& panel() const { return *panel_; }
  platform::appkit::View& container() const { return *container_; }
  const std::vector<SkillEntry>& current() const { return current_; }
  const std::shared_ptr<NonActivatingPanel>& detailPanel() const { return detailPanel_; }
  // The Install button of the card at `index`, if shown.
  platform::appkit::Button* installButton(std::size_t index) const;

 private:
  explicit SkillCardPanel(SkillCardCallbacks pet);
  const MascotStrings* petStrings() const;
  void build();
  void reshuffle();
  void render();
  std::shared_ptr<platform::appkit::View> makeCard(const SkillEntry& entry, std::size_t index,
                                                   double y);
  void setButtonsOf(const std::string& name, InstallButtonState state);
  std::string text(InstallButtonState state) const;
  // The Install button's width: enough for the widest of its titles, within 76...200.
  double installButtonWidth() const;

  SkillCardCallbacks pet_;
  std::shared_ptr<NonActivatingPanel> panel_;
  std::shared_ptr<platform::appkit::View> container_;
  std::shared_ptr<platform::appkit::VisualEffectView> glassView_;
  std::vector<SkillEntry> current_;
  std::set<std::string> installedNames_;
  std::shared_ptr<NonActivatingPanel> detailPanel_;
  std::vector<SkillEntry> catalog_;
  std::vector<std::shared_ptr<platform::appkit::Button>> installButtons_;
};

}  // namespace mascot
