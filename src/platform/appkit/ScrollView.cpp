/*
 * Shows a document view shifted by a content offset inside a clipping view. Wheel events, direct
 * offset changes, animation ticks and relayout all end in apply, which limits the offset and
 * places the document's frame. One timer at most animates the offset, and both the wheel and a new
 * offset cancel it first.
 */
#include "platform/appkit/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"

namespace platform::appkit {

ScrollView::ScrollView(base::Rect frame, Axes axes) : View(frame), axes_(axes) {
  layer().setMasksToBounds(true);
}

ScrollView::~ScrollView() {
  stopAnimation();
}

void ScrollView::setDocumentView(std::shared_ptr<View> document) {
  if (document_) document_->removeFromSuperview();
  document_ = std::move(document);
  if (document_) addSubview(document_);
  offset_ = {0, 0};
  tile();
}

base::Point ScrollView::maxContentOffset() const {
  if (!document_) return {0, 0};
  const base::Size doc = document_->frame().size, view = bounds().size;
  const bool v = axes_ != Axes::kHorizontal, h = axes_ != Axes::kVertical;
  return {h ? std::max(0.0, doc.width - view.width) : 0.0,
          v ? std::max(0.0, doc.height - view.height) : 0.0};
}

void ScrollView::apply(base::Point offset) {
  const base::Point max = maxContentOffset();
  // A NaN or infinite component becomes 0 first, since NaN would pass through std::clamp
  // unchanged.
  offset_ = {std::clamp(std::isfinite(offset.x) ? offset.x : 0.0, 0.0, max.x),
             std::clamp(std::isfinite(offset.y) ? offset.y : 0.0, 0.0, max.y)};
  // Offsets count from the document's top-left corner; the view's own y grows upward.
  if (document_) {
    // With a view 100 high and a document 300 high, offset 0 gives y -200, which lines up the top
    // edges; the largest offset, 200, gives y 0, which lines up the bottom edges.
    document_->setFrameOrigin(
        {-offset_.x, bounds().height() - document_->frame().height() + offset_.y});
  }
}

void ScrollView::tile() {
  apply(offset_);
}

void ScrollView::stopAnimation() {
  if (animation_ != 0) RunLoop::main().cancel(animation_);
  animation_ = 0;
}

void ScrollView::setContentOffset(base::Point offset, bool animated, double duration) {
  stopAnimation();
  // Written as a negation so that a NaN duration also applies at once; zero must not reach the
  // division in the timer.
  if (!animated || !(duration > 0) || !std::isfinite(duration)) {
    apply(offset);
    return;
  }
  const base::Point from = offset_;
  const base::Point max = maxContentOffset();
  const base::Point to{std::clamp(offset.x, 0.0, max.x), std::clamp(offset.y, 0.0, max.y)};
  const double start = base::clock().nowSeconds();
  // The timer holds only a weak pointer, so it does not prolong the view's life, and a tick that
  // finds the view gone does nothing.
  std::weak_ptr<View> weak = weak_from_this();
  animation_ = RunLoop::main().addTimer(
      std::chrono::milliseconds(0), std::chrono::milliseconds(16),
      [weak, from, to, start, duration] {
        auto self = std::static_pointer_cast<ScrollView>(weak.lock());
        if (!self) return;
        const double t = std::clamp((base::clock().nowSeconds() - start) / duration, 0.0, 1.0);
        const double e = ca::TimingFunction::easeOut().evaluate(t);
        self->apply({from.x + (to.x - from.x) * e, from.y + (to.y - from.y) * e});
        if (t >= 1) self->stopAnimation();
      });
}

void ScrollView::scrollToEnd(bool animated, double duration) {
  const base::Point max = maxContentOffset();
  setContentOffset({axes_ == Axes::kHorizontal ? max.x : offset_.x,
                    axes_ == Axes::kHorizontal ? offset_.y : max.y},
                   animated, duration);
}

void ScrollView::scrollWheel(const Event& event) {
  // A timer left running would overwrite the wheel's offset at its next tick.
  stopAnimation();
  // Positive deltas move the content down and right, showing what lies above and left.
  double dx = event.scrollingDeltaX, dy = event.scrollingDeltaY;
  if (axes_ == Axes::kHorizontal && dx == 0) dx = dy;  // a plain wheel scrolls a row sideways
  // Deltas are subtracted: at offset 50, a delta of 10 leads to 40, nearer the document's top.
  apply({offset_.x - (axes_ == Axes::kVertical ? 0 : dx),
         offset_.y - (axes_ == Axes::kHorizontal ? 0 : dy)});
}

}  // namespace platform::appkit
