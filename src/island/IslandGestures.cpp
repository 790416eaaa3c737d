#include "island/IslandGestures.h"

#include <cmath>

namespace island {

void IslandGestures::pointerDown(base::Point global, bool onControl) {
  pressed_ = true;
  onControl_ = onControl;
  // Attached, the island cannot be dragged: only its controls and hovering act.
  dragEnabled_ = state_.isDetached();
  dragging_ = false;
  start_ = last_ = global;
}

void IslandGestures::pointerDragged(base::Point global) {
  if (!pressed_ || !dragEnabled_) return;
  // A change only when the pointer moved since the last one.
  if (dragging_ && global == last_) return;
  last_ = global;
  if (!dragging_ && std::hypot(global.x - start_.x, global.y - start_.y) < kMinimumDragDistance)
    return;
  dragging_ = true;
  if (state_.onMovePanel) state_.onMovePanel(false);
}

IslandGestures::Press IslandGestures::pointerUp(base::Point global) {
  if (!pressed_) return Press::none;
  pointerDragged(global);
  pressed_ = false;
  if (dragging_) {
    dragging_ = false;
    if (state_.onMovePanel) state_.onMovePanel(true);
    return Press::drag;
  }
  if (onControl_) return Press::control;
  // An attached island expands by hovering, not by tapping.
  if (state_.isDetached()) state_.toggleExpand();
  return Press::tap;
}

}  // namespace island
