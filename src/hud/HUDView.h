// The heads-up display's full-screen view: a faint frame around the frontmost application's
// focused window with its badge, and a glowing outline around the field the assistant looks
// at, with a pill that names the field, shows the thinking label with running dots, or a short
// outcome. The outline glides toward a moved field and pulses; both follow the time of each
// redraw, which the delegate requests while a field or a window frame is shown.
//
// The view is not flipped: its origin is the bottom-left corner of the panel, which covers one
// whole screen. Threading: main thread only.
#pragma once

#include <optional>
#include <string>

#include "base/geometry.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/View.h"

namespace hud {

// The display's two colours; each drawing gives its own alpha.
inline constexpr platform::appkit::Color kTeal =
    platform::appkit::Color::rgba(21 / 255.0, 184 / 255.0, 166 / 255.0, 1);
inline constexpr platform::appkit::Color kInk = platform::appkit::Color::white(0.08, 0.78);

// "✍️ Thinking": the writing hand with its emoji selector, a space, the word.
inline constexpr const char* kDefaultThinkingLabel = "\u270D\uFE0F Thinking";

class HUDView : public platform::appkit::View {
 public:
  explicit HUDView(base::Rect frame);

  // What the delegate sets; rectangles are in view coordinates.
  std::optional<base::Rect> fieldRect;   // where the field outline should be
  std::optional<base::Rect> fieldShown;  // where it was last drawn (the eased place)
  std::string fieldLabel;
  bool thinking = false;
  std::string thinkingLabel = kDefaultThinkingLabel;
  std::string outcomeLabel;
  std::optional<base::Rect> monitorRect;  // the focused window's frame
  std::string monitorBadge;

  // Draws everything at the clock's current time (the dirty rectangle is not used) and moves
  // fieldShown one easing step toward fieldRect.
  void draw(platform::appkit::GraphicsContext& context, base::Rect dirtyRect) override;
};

// How the outline breathes at time t (seconds): thinking pulses faster and dimmer.
struct FieldPulse {
  double outerAlpha = 0;
  double innerAlpha = 0;
  double outerLineWidth = 0;
};
FieldPulse fieldPulse(bool thinking, double t);

// One easing step from the place last drawn toward the target: 16 % of the remaining distance,
// or all of it when the centres are more than 500 points apart (counted across plus down).
// Without a place drawn, the target.
base::Rect easedFieldRect(const std::optional<base::Rect>& shown, const base::Rect& target);

// The text of the pill on the outline at time t: the thinking label with one to three running
// dots, else the field label with the outcome after it; empty when there is nothing to say.
std::string pillText(const HUDView& view, double t);

}  // namespace hud
