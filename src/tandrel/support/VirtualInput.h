// What an action or a snapshot asks the virtual cursor to show, and the one call by which it
// asks. The cursor bridge is the real implementation; tests record or drop the effects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/geometry.h"

namespace tandrel {

// What the overlay is asked to show, built by snapshot assembly and every action.
struct VirtualInputEffect {
  // Points are global screen points, origin top-left of the primary screen.
  struct Click {
    double x = 0;
    double y = 0;
    std::string label;  // caption chosen by the caller ("click", "double click", ...)
  };
  struct Drag {
    double fromX = 0;
    double fromY = 0;
    double toX = 0;
    double toY = 0;
  };
  struct Scroll {
    double x = 0;
    double y = 0;
    std::string direction;
  };
  struct Keyboard {
    double x = 0;
    double y = 0;
    bool noPoint = false;  // the caller knows no point: nothing is shown at all
    std::string label;
  };
  struct Window {
    base::Rect rect;
  };

  VirtualInputEffect(Click c) : value(std::move(c)) {}
  VirtualInputEffect(Drag d) : value(d) {}
  VirtualInputEffect(Scroll s) : value(std::move(s)) {}
  VirtualInputEffect(Keyboard k) : value(std::move(k)) {}
  VirtualInputEffect(Window w) : value(w) {}

  std::variant<Click, Drag, Scroll, Keyboard, Window> value;
};

class VirtualInputOverlay {
 public:
  virtual ~VirtualInputOverlay() = default;
  // Shows the effect and returns once the cursor has got there (or at once when nothing is
  // shown). Never fails towards the caller. `targetPid` names the process acted on, so the
  // cursor can follow its window.
  virtual void showVirtualInputOverlay(const VirtualInputEffect& effect,
                                       std::optional<std::int32_t> targetPid) = 0;
};

// Shows nothing: the switch is off, or a caller has no cursor.
class NoVirtualInputOverlay final : public VirtualInputOverlay {
 public:
  void showVirtualInputOverlay(const VirtualInputEffect&, std::optional<std::int32_t>) override {}
};

}  // namespace tandrel
