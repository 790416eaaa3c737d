#include "chip/StatusOrb.h"

#include <cairo.h>

#include <cmath>
#include <limits>

#include "chip/ChipOverlay.h"
#include "platform/appkit/Animation.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/Screen.h"

namespace chip {
namespace {

namespace ak = platform::appkit;
namespace ca = platform::ca;

constexpr double kRingRadius = 7.5;
constexpr double kRingLineWidth = 2.4;
// The shape's picture is drawn for screens of up to this many pixels per point.
constexpr double kShapeScale = 4;

// The ring's shape as an opaque picture: the three-quarter arc from angle 0 counter-clockwise to
// 3π/2 (on screen, y up), or the full circle; round caps.
ak::ImageRef ringPicture(bool full) {
  const int px = static_cast<int>(kOrbSize * kShapeScale);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, px, px);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, kShapeScale, kShapeScale);
  // The picture's rows run downward: an angle upward on screen is the negative angle here.
  const double c = kOrbSize / 2;
  if (full) {
    cairo_arc(cr, c, c, kRingRadius, 0, 2 * M_PI);
  } else {
    cairo_arc_negative(cr, c, c, kRingRadius, 0, -3 * M_PI / 2);
  }
  cairo_set_line_width(cr, kRingLineWidth);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_stroke(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  ak::ImageRef image = ak::Image::fromSurface(surface);
  cairo_surface_destroy(surface);
  return image;
}

const ak::ImageRef& workingShape() {
  static const ak::ImageRef image = ringPicture(false);
  return image;
}
const ak::ImageRef& doneShape() {
  static const ak::ImageRef image = ringPicture(true);
  return image;
}

}  // namespace

std::shared_ptr<StatusOrb> StatusOrb::make(WindowFader& fader, Scheduler& scheduler) {
  return std::shared_ptr<StatusOrb>(new StatusOrb(fader, scheduler));
}

StatusOrb::StatusOrb(WindowFader& fader, Scheduler& scheduler)
    : fader_(fader),
      scheduler_(scheduler),
      panel_(makeChipPanel({0, 0, kOrbSize, kOrbSize})),
      host_(std::make_shared<ak::View>(base::Rect(0, 0, kOrbSize, kOrbSize))),
      arc_(ca::Layer::make()),
      ringShape_(ca::Layer::make()) {
  ca::ScopedTransaction still(ca::ScopedTransaction::Actions::kDisabled);
  const base::Rect bounds = host_->bounds();
  // Turns about the ring's centre.
  arc_->setBounds(bounds);
  arc_->setAnchorPoint({0.5, 0.5});
  arc_->setPosition({kOrbSize / 2, kOrbSize / 2});
  arc_->setBackgroundColor(kOrbWorkingColor);
  ringShape_->setBounds(bounds);
  ringShape_->setPosition({kOrbSize / 2, kOrbSize / 2});
  ringShape_->setContentsScale(kShapeScale);
  arc_->setMask(ringShape_);
  setShape(false);
  host_->layer().addSublayer(arc_);
  panel_->setContentView(host_);
}

StatusOrb::~StatusOrb() {
  cancelPendingFade();
  panel_->close();
}

void StatusOrb::setShape(bool done) {
  ca::ScopedTransaction still(ca::ScopedTransaction::Actions::kDisabled);
  ringShape_->setContents(done ? doneShape() : workingShape());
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
      panel_->setFrameOrigin({v.maxX() - 2 * kOrbInset, v.maxY() - 2 * kOrbInset});
    }
    panel_->setAlphaValue(0);
    panel_->orderFrontRegardless();
    fader_.animate(*panel_, {kOrbFadeInSeconds, std::nullopt, 1.0, std::nullopt, nullptr});
    showing_ = true;
  }
  if (arc_->animation(kSpinKey) == nullptr) {
    // A done circle spinning would not look like work: the ring goes back to three quarters.
    setShape(false);
    auto spin = ca::BasicAnimation::make("transform.rotation.z");
    spin->fromValue = 0.0;
    spin->toValue = -2 * M_PI;  // one clockwise turn
    spin->duration = 1.15;
    spin->repeatCount = std::numeric_limits<double>::infinity();
    arc_->addAnimation(*spin, kSpinKey);
    auto hue = ca::KeyframeAnimation::make("backgroundColor");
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
    arc_->setBackgroundColor(kOrbDoneColor);
  }
  cancelPendingFade();
  std::weak_ptr<StatusOrb> weak = weak_from_this();
  const std::uint64_t generation = generation_;
  pendingFade_ = scheduler_.after(kOrbDoneSeconds, [weak, generation] {
    auto self = weak.lock();
    if (!self) return;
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
  fader_.animate(
      *panel_,
      {kOrbFadeOutSeconds, std::nullopt, 0.0, std::nullopt, [weak, generation](bool finished) {
         auto self = weak.lock();
         if (!self || !finished || self->showing_ || self->generation_ != generation) return;
         self->panel_->orderOut();
         self->arc_->removeAllAnimations();
         self->setShape(false);
       }});
}

}  // namespace chip
