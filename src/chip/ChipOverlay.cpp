/*
 * Turns a show command into a panel on screen. show() plans the text, looks at the backdrop where
 * the plan asks for it, lays the content out to learn its size, and only then works out the frame,
 * because placement needs the measured size. The content view and the panel are kept from one show
 * to the next, so each show sets the look, size, opacity and position again. show() and hide()
 * meet in generation_, which tells the end of a fade-out whether its chip is still the one on
 * screen.
 */
#include "chip/ChipOverlay.h"

#include <algorithm>

#include "chip/ChipConstants.h"
#include "platform/appkit/Screen.h"

namespace chip {
namespace {

namespace ak = platform::appkit;

constexpr std::uint64_t kPanelCollection = ak::collection_behavior::kCanJoinAllSpaces |
                                           ak::collection_behavior::kStationary |
                                           ak::collection_behavior::kFullScreenAuxiliary;

// The text pictures are drawn for the sharpest screen the chip may land on.
double sharpestScale(const std::vector<ak::Screen>& screens) {
  // The scale never drops below 1, even with no screens or a non-finite factor, and stops at 4:
  // factors 1 and 2 give 2, a factor of 5 gives 4.
  double scale = 1;
  for (const auto& s : screens) {
    const double f = s.backingScaleFactor();
    if (std::isfinite(f) && f > scale) scale = std::min(f, 4.0);
  }
  return scale;
}

}  // namespace

std::shared_ptr<ak::NonActivatingPanel> makeChipPanel(base::Rect contentRect) {
  auto panel = ak::NonActivatingPanel::make(contentRect, ak::style_mask::kNonactivatingPanel,
                                            ak::BackingStore::kBuffered, false);
  panel->setFloatingPanel(true);
  panel->setLevel(ak::window_level::kFloating);
  panel->setCollectionBehavior(kPanelCollection);
  panel->setBackgroundColor(ak::Color::clear());
  panel->setOpaque(false);
  panel->setHasShadow(false);
  panel->setHidesOnDeactivate(false);
  panel->setIgnoresMouseEvents(true);
  return panel;
}

ScreenLayout currentScreenLayout() {
  ScreenLayout layout;
  const auto screens = ak::Screen::screens();
  const auto main = ak::Screen::mainScreen();
  // The system's order is kept because index 0 counts as the primary screen. main stays empty when
  // no listed screen equals the main one.
  for (std::size_t i = 0; i < screens.size(); ++i) {
    layout.screens.push_back({screens[i].frame(), screens[i].visibleFrame()});
    if (main && !layout.main && screens[i] == *main) layout.main = i;
  }
  layout.mouse = ak::mouseLocation();
  return layout;
}

std::shared_ptr<ChipOverlay> ChipOverlay::make(BackgroundSampler& sampler) {
  return std::shared_ptr<ChipOverlay>(new ChipOverlay(sampler));
}

ChipOverlay::ChipOverlay(BackgroundSampler& sampler)
    : sampler_(sampler),
      contentView_(std::make_shared<ChipContentView>(base::Rect(0, 0, kChipWidth, 40))),
      panel_(makeChipPanel({0, 0, kChipWidth, 40})) {
  panel_->setContentView(contentView_);
}

ChipOverlay::~ChipOverlay() {
  panel_->close();
}

bool ChipOverlay::isVisible() const {
  return panel_->isVisible();
}

void ChipOverlay::show(const ShowCommand& c, bool inPlace) {
  const ChipTextPlan plan = planText(c);
  bool light = false;
  if (plan.samplesBackground) {
    // planText asks for a sample only when there is a placement anchor, so the dereference holds.
    // Without a pixel the look stays dark.
    const auto pixel = sampler_.sample(sampleRect(*plan.placementAnchor), panel_->windowNumber());
    light = pixel && isLightBackground(pixel->red, pixel->green, pixel->blue);
  }
  const auto screens = ak::Screen::screens();
  contentView_->setBackingScale(sharpestScale(screens));
  const base::Size size =
      contentView_->configure({light, c.text, c.hint, c.mode, plan.fontSize, plan.layoutWidth,
                               plan.layoutIndent, plan.layoutBacked, c.options});
  // The new size is applied at the old origin first; the move to the target follows below.
  panel_->setFrame({panel_->frame().origin, size}, false);
  const base::Rect target = placeChip(c, plan, size, currentScreenLayout());

  // A fade-out still running belongs to an earlier chip: from here on it must not order out.
  ++generation_;
  if (inPlace) {
    panel_->animate({0, std::nullopt, 1.0, target, nullptr});
    panel_->orderFrontRegardless();
    return;
  }
  // Opacity and start position are set before the panel comes to the front, so it can't flash at
  // its old place. y grows upward here: a target at y 100 starts at 96.
  panel_->setAlphaValue(0);
  panel_->setFrame(target.offsetBy(0, -kSlideDistance), false);
  panel_->orderFrontRegardless();
  panel_->animate({kFadeInSeconds, platform::ca::TimingFunction::easeOut(), 1.0, target, nullptr});
}

void ChipOverlay::hide() {
  // The completion gets the generation as it was when the fade began, and a weak pointer so that a
  // pending fade doesn't keep the overlay alive. If hide() runs at generation 3 and a show makes
  // it 4, the completion leaves the panel alone.
  const std::uint64_t generation = generation_;
  std::weak_ptr<ChipOverlay> weak = weak_from_this();
  panel_->animate({kFadeOutSeconds, platform::ca::TimingFunction::easeIn(), 0.0, std::nullopt,
                   [weak, generation](bool finished) {
                     auto self = weak.lock();
                     if (!self || !finished || self->generation_ != generation) return;
                     self->panel_->orderOut();
                     self->panel_->setAlphaValue(1);
                     self->contentView_->stopPulse();
                   }});
}

}  // namespace chip
