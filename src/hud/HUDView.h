// The heads-up display's full-screen view: a faint frame around the frontmost application's
// focused window with its badge, and a glowing outline around the field the assistant looks
// at, with a pill that names the field, shows the thinking label with running dots, or a short
// outcome. The outline glides toward a moved field and pulses; both follow the time of each
// redraw, which the delegate requests while a field or a window frame is shown.
//
// The view is not flipped: its origin is the bottom-left corner of the panel, which covers one
// whole screen. Threading: main thread only.
#pragma once

#include <cairo.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "base/graphics_handles.h"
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
  // fieldShown one easing step toward fieldRect. After invalidateChanges(), at the time and to
  // the place it prepared, however often the window asks within that frame.
  void draw(platform::appkit::GraphicsContext& context, base::Rect dirtyRect) override;

  // Prepares the next frame at the clock's current time and asks for what it changes to be
  // drawn again: where the outline and the window frame with its badge were drawn last and
  // where they go now, and the pill's old and new place when it shows anything new. The rest of
  // the screen-sized view, which stays clear, is not touched, so that it costs neither drawing
  // nor memory.
  void invalidateChanges();

 private:
  // One frame as invalidateChanges() prepared it: the time, and the easing step from where the
  // outline was toward where it goes.
  struct Frame {
    double t = 0;
    std::optional<base::Rect> target;
    std::optional<base::Rect> from;
    std::optional<base::Rect> shown;
  };
  bool prepared(const Frame& f) const;
  // The pill on the outline r, holding `text`: above it, or below it near the top.
  base::Rect pillRect(const base::Rect& r, const std::string& text) const;
  // The parts of the view that a drawing with the outline at `shown` touches, but for the pill.
  std::vector<base::Rect> extents(const std::optional<base::Rect>& shown) const;
  // What the pill on the outline at `shown` shows at time t: where it is, its text, and its
  // dot's colour to the level a pixel can show; none without a pill.
  struct PillLook {
    base::Rect rect;
    std::string text;
    long dotLevel = 0;
    bool operator==(const PillLook&) const = default;
  };
  std::optional<PillLook> pillLook(const std::optional<base::Rect>& shown, double t) const;

  // The size of a label's text in the medium system font of `fontSize`, measured once.
  base::Size measured(const std::string& text, double fontSize) const;
  struct Measured {
    std::string text;
    double fontSize = 0;
    base::Size size;
  };
  mutable std::vector<Measured> measured_;

  // A drawing kept in pixels of its own that fall one to one on the target's pixels from
  // (x, y) on, made under the target's mapping `matrix`.
  struct Kept {
    base::gfx::Surface surface;
    int x = 0, y = 0;
    cairo_matrix_t matrix{};
  };
  static Kept keep(cairo_t* target, const base::Rect& box, cairo_format_t format,
                   const std::function<void(cairo_t*)>& draw);
  // The outline's two lines as coverage, for the place and width they were kept at.
  struct {
    base::Rect rect;
    double width = 0;
    bool surface = false;
    Kept outer, inner;
  } outline_;
  // The pill's text as drawn at `at`.
  struct {
    std::string text;
    base::Point at;
    Kept kept;
  } label_;

  std::optional<Frame> next_;
  std::vector<base::Rect> drawn_;      // the parts the last drawing touched, but for the pill
  std::optional<PillLook> pillDrawn_;  // the pill as it was last drawn
};

// How the outline breathes at time t (seconds): thinking pulses faster and dimmer.
struct FieldPulse {
  double outerAlpha = 0;
  double innerAlpha = 0;
  double outerLineWidth = 0;
};
FieldPulse fieldPulse(bool thinking, double t);

// The opacity of the dot on the pill at time t (seconds): it breathes slowly.
double pillDotAlpha(double t);

// One easing step from the place last drawn toward the target: 16 % of the remaining distance,
// or all of it when the centres are more than 500 points apart (counted across plus down).
// Without a place drawn, the target.
base::Rect easedFieldRect(const std::optional<base::Rect>& shown, const base::Rect& target);

// The text of the pill on the outline at time t: the thinking label with one to three running
// dots, else the field label with the outcome after it; empty when there is nothing to say.
std::string pillText(const HUDView& view, double t);

}  // namespace hud
