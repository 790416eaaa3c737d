// The chip's window and where it goes: for every show it lays the content out (font size and
// indent from the caret, a light or dark look from what lies under ghost text), places the panel
// in a corner, as ghost text at the caret or as a card under or over it, and fades it in with a
// short slide; hide() fades it out. The panel never takes focus and lets every click through.
//
// A fade-out that is still running when the next chip is shown must not take that chip off the
// screen: every show counts a generation, and a fade-out orders the panel out only when it ran
// to its end with no show since it began.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "chip/BackgroundSampler.h"
#include "chip/ChipContentView.h"
#include "chip/ChipController.h"
#include "chip/ChipPlacement.h"
#include "platform/appkit/Window.h"

namespace chip {

// How long the chip takes to appear and to go.
inline constexpr double kFadeInSeconds = 0.12;
inline constexpr double kFadeOutSeconds = 0.09;
// The chip slides up into place from this far below.
inline constexpr double kSlideDistance = 4;

// The panel settings the chip and the orb share: floating, on every space, stationary, beside
// full-screen windows, transparent, without shadow, click-through, never hidden on deactivation.
std::shared_ptr<platform::appkit::NonActivatingPanel> makeChipPanel(base::Rect contentRect);

// The screens, the main screen and the mouse as the chip places itself among them.
ScreenLayout currentScreenLayout();

class ChipOverlay final : public ChipSurface, public std::enable_shared_from_this<ChipOverlay> {
 public:
  // `sampler` must outlive the overlay.
  static std::shared_ptr<ChipOverlay> make(BackgroundSampler& sampler);
  ~ChipOverlay() override;

  void show(const ShowCommand& command, bool inPlace) override;
  void hide() override;
  bool isVisible() const override;

  const std::shared_ptr<platform::appkit::NonActivatingPanel>& panel() const { return panel_; }
  const std::shared_ptr<ChipContentView>& contentView() const { return contentView_; }

 private:
  explicit ChipOverlay(BackgroundSampler& sampler);

  BackgroundSampler& sampler_;
  std::shared_ptr<ChipContentView> contentView_;
  std::shared_ptr<platform::appkit::NonActivatingPanel> panel_;
  std::uint64_t generation_ = 0;
};

}  // namespace chip
