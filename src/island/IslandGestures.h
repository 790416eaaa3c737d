// The island's pointer gestures: a drag that moves a detached island (it starts once the
// pointer has moved 4 points and then takes precedence over the island's controls), a tap
// that toggles a detached island between compact and expanded, and hovering.
//
// Points are global, so the panel moving under the pointer during a drag does not disturb it.
// Threading: main thread only.
#pragma once

#include <optional>

#include "base/geometry.h"
#include "island/IslandState.h"

namespace island {

class IslandGestures {
 public:
  explicit IslandGestures(IslandState& state) : state_(state) {}

  // What a press turned out to be when it ended.
  enum class Press {
    none,     // no press was in progress
    drag,     // the panel was dragged
    tap,      // a tap on the island itself
    control,  // a press on a control inside the island: the control's action runs
  };

  inline static constexpr double kMinimumDragDistance = 4;

  // `onControl`: the press landed on one of the island's controls.
  void pointerDown(base::Point global, bool onControl);
  void pointerDragged(base::Point global);
  Press pointerUp(base::Point global);
  // `inWindow`: the entering event's location in the window's top-left coordinates.
  void pointerEntered(std::optional<base::Point> inWindow) { state_.handleHoverEnter(inWindow); }
  void pointerExited() { state_.handleHoverLeave(); }

  bool dragging() const { return dragging_; }

 private:
  IslandState& state_;
  bool pressed_ = false;
  bool onControl_ = false;
  bool dragEnabled_ = false;
  bool dragging_ = false;
  base::Point start_;
  base::Point last_;
};

}  // namespace island
