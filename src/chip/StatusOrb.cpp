/*
 * Shows and animates the ring in a small panel of its own. working() brings the panel in and
 * starts the endless spin and hue animations; done() stops them, closes the ring and schedules
 * hide(), which fades the panel out and then resets it. Both delayed steps hold the orb weakly and
 * compare the generation they started with, so they do nothing if the orb is gone or working() has
 * been called since.
 */
#include "chip/StatusOrb.h"

#include <cmath>
#include <limits>

#include "chip/ChipOverlay.h"
#include "platform/appkit/Animation.h"
#include "platform/appkit/BezierPath.h"
#include "platform/appkit/Screen.h"

namespace chip {
namespace {

namespace ak = platform::appkit;
namespace ca = platform::ca;

// The stroke reaches 7.5 + 1.2 = 8.7 points from the centre, inside the 11 that the orb's half
// width allows.
constexpr double kRingRadius = 7.5;
constexpr double kRingLineWidth = 2.4;

// The three-quarter ring of work, from angle 0 counter-clockwise to 3π/2 (y up), or the full
// circle of done, about the centre of the orb.
ak::BezierPath ringPath(bool full) {
  const base::Point centre{kOrbSize / 2, kOrbSize / 2};
  return ak::BezierPath::arc(centre, kRingRadius, 0, full ? 2 * M_PI : 3 * M_PI / 2, false);
}

}  // namespace

std::shared_ptr<StatusOrb> StatusOrb::make(Scheduler& scheduler) {
  // The orb must be owned by a shared_ptr, since done() and hide() rely on weak_from_this(). The
  // private constructor rules out make_shared.
  return std::shared_ptr<StatusOrb>(new StatusOrb(scheduler));
}

StatusOrb::StatusOrb(Scheduler& scheduler)
    : scheduler_(scheduler),
      panel_(makeChipPanel({0, 0, kOrbSize, kOrbSize})),
      host_(std::make_shared<ak::View>(base::Rect(0, 0, kOrbSize, kOrbSize))),
      arc_(ca::ShapeLayer::make()) {
  ca::ScopedTransaction still(ca::ScopedTransaction::Actions::kDisabled);
  // Turns about the ring's centre.
  arc_->setBounds(host_->bounds());
  arc_->setAnchorPoint({0.5, 0.5});
  arc_->setPosition({kOrbSize / 2, kOrbSize / 2});
  arc_->setFillColor(ak::Color::clear());
  arc_->setLineWidth(kRingLineWidth);
  arc_->setLineCap(ca::LineCap::kRound);
  arc_->setStrokeColor(kOrbWorkingColor);
  setShape(false);
  host_->layer().addSublayer(arc_);
  panel_->setContentView(host_);
}

StatusOrb::~StatusOrb() {
  cancelPendingFade();
  panel_->close();
}

void StatusOrb::setShape(bool done) {
  // Without this the layer would animate the change of path implicitly.
  ca::ScopedTransaction still(ca::ScopedTransaction::Actions::kDisabled);
  arc_->setPath(ringPath(done));
  doneShape_ = done;
}

void StatusOrb::cancelPendingFade() {
  if (pendingFade_ != 0) scheduler_.cancel(pendingFade_);
  pendingFade_ = 0;
}

void StatusOrb::working() {
  // Work again: whatever fade-out an earlier done or hide set going no longer applies.
  ++generation_;
  cancelPendingFade();
  if (!showing_) {
    std::optional<ak::Screen> screen = ak::Screen::mainScreen();
    if (!screen) {
      const auto all = ak::Screen::screens();
      if (!all.empty()) screen = all.front();
    }
    if (screen) {
      const base::Rect v = screen->visibleFrame();
      // The origin is the lower left corner, so the offset is the inset plus the orb's size, both
      // 22: with maxX at 1440 the orb spans 1396 to 1418.
      panel_->setFrameOrigin({v.maxX() - 2 * kOrbInset, v.maxY() - 2 * kOrbInset});
    }
    panel_->setAlphaValue(0);
    panel_->orderFrontRegardless();
    panel_->animate({kOrbFadeInSeconds, std::nullopt, 1.0, std::nullopt, nullptr});
    showing_ = true;
  }
  // A spin already running is left alone, so repeated calls do not make the ring jump back to its
  // starting angle.
  if (arc_->animation(kSpinKey) == nullptr) {
    // A done circle spinning would not look like work: the ring goes back to three quarters.
    setShape(false);
    auto spin = ca::BasicAnimation::make("transform.rotation.z");
    spin->fromValue = 0.0;
    spin->toValue = -2 * M_PI;  // one clockwise turn
    spin->duration = 1.15;
    spin->repeatCount = std::numeric_limits<double>::infinity();
    arc_->addAnimation(*spin, kSpinKey);
    auto hue = ca::KeyframeAnimation::make("strokeColor");
    // Ends on the colour it starts with, so the repeat shows no jump.
    hue->values = {kOrbWorkingColor, kOrbSecondColor, kOrbThirdColor, kOrbWorkingColor};
    hue->duration = 3.2;
    hue->repeatCount = std::numeric_limits<double>::infinity();
    arc_->addAnimation(*hue, kHueKey);
  }
}

void StatusOrb::done() {
  if (!showing_) return;
  arc_->removeAnimation(kSpinKey);
  arc_->removeAnimation(kHueKey);
  setShape(true);
  {
    ca::ScopedTransaction still(ca::ScopedTransaction::Actions::kDisabled);
    arc_->setStrokeColor(kOrbDoneColor);
  }
  // A second done() starts the 0.7 s wait afresh instead of leaving two fades scheduled.
  cancelPendingFade();
  std::weak_ptr<StatusOrb> weak = weak_from_this();
  const std::uint64_t generation = generation_;
  pendingFade_ = scheduler_.after(kOrbDoneSeconds, [weak, generation] {
    auto self = weak.lock();
    if (!self) return;
    // Cleared first because this work is already running, and hide() would otherwise cancel its
    // token.
    self->pendingFade_ = 0;
    if (self->showing_ && self->generation_ == generation) self->hide();
  });
}

void StatusOrb::hide() {
  if (!showing_) return;
  showing_ = false;
  cancelPendingFade();
  std::weak_ptr<StatusOrb> weak = weak_from_this();
  const std::uint64_t generation = generation_;
  panel_->animate(
      {kOrbFadeOutSeconds, std::nullopt, 0.0, std::nullopt, [weak, generation](bool finished) {
         auto self = weak.lock();
         // Only a fade that ran to its end, with no working() since, may take the panel off the
         // screen.
         if (!self || !finished || self->showing_ || self->generation_ != generation) return;
         self->panel_->orderOut();
         // With the spin gone, the next working() starts both animations anew.
         self->arc_->removeAllAnimations();
         self->setShape(false);
       }});
}

}  // namespace chip
