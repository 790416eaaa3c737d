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

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "base/kept_few.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/PixelBlit.h"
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

  struct PillKind;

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
  // drawn again: where the outline was drawn last and where it goes now, and of the pill, the
  // window frame and its badge what shows anything new. The rest of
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
  // The parts of the view that a drawing of the outline at `shown` touches, but for its pill.
  std::vector<base::Rect> fieldExtents(const std::optional<base::Rect>& shown) const;
  // What a pill shows: where it is, its text, where its dot is and the dot's colour as a pixel
  // shows it.
  struct PillLook {
    base::Rect rect;
    std::string text;
    base::Rect dot;
    std::uint32_t dotPixel = 0;
    bool operator==(const PillLook&) const = default;
  };
  // The pill on the outline at `shown` at time t; none without a pill.
  std::optional<PillLook> pillLook(const std::optional<base::Rect>& shown, double t) const;
  // What the window frame shows at time t: the focused window's frame it lies along, its
  // line's colour as a pixel shows it, and its badge; none without a frame.
  struct FrameLook {
    base::Rect rect;
    std::uint32_t linePixel = 0;
    std::optional<PillLook> badge;
    bool operator==(const FrameLook&) const = default;
  };
  std::optional<FrameLook> frameLook(double t) const;
  // What the outline shows but for its inner line's colour, which changes at almost every
  // frame: where it is drawn, its outer glow's width and colour as a pixel shows it.
  struct OutlineLook {
    base::Rect shown;
    double outerWidth = 0;
    std::uint32_t outerPixel = 0;
    bool operator==(const OutlineLook&) const = default;
  };
  std::optional<OutlineLook> outlineLook(const std::optional<base::Rect>& shown, double t) const;
  // Asks for what changed from one look of a pill to the next to be drawn again: all of both
  // when it moved or its text changed, else only its dot.
  void invalidatePill(const std::optional<PillLook>& was, const std::optional<PillLook>& now);

  // The size of a label's text in the medium system font of `fontSize`.
  base::Size measured(const std::string& text, double fontSize) const;

  // The outline's two lines as coverage, for the place and width they were kept at.
  struct {
    base::Rect rect;
    double width = 0;
    platform::appkit::KeptPixels outer, inner;
  } outline_;
  // A pill kept for the place, text and mapping it was kept at: its background and text as
  // pixels, its dot as coverage.
  struct KeptPill {
    base::Rect rect;
    std::string text;
    platform::appkit::KeptPixels picture;
    platform::appkit::KeptPixels dot;
  };
  // The last few looks of a pill, kept: the thinking dots take turns.
  using KeptPills = base::KeptFew<KeptPill, 4>;
  KeptPills pills_;   // on the outline
  KeptPills badges_;  // on the window frame
  // Draws one of the two pills at `pill`, its dot coloured with `dotAlpha`, where it meets
  // `clip`.
  void drawPill(platform::appkit::GraphicsContext& g, KeptPills& kept, const PillKind& kind,
                const base::Rect& pill, const std::string& text, base::Size textSize,
                double dotAlpha, const base::Rect& clip);

  // The window frame's line as coverage, for the focused window's frame it was kept along.
  struct {
    base::Rect rect;
    platform::appkit::KeptBand coverage;
  } frameLine_;
  void drawWindowFrameLine(platform::appkit::GraphicsContext& g, const base::Rect& monitor,
                           double t);

  std::optional<Frame> next_;
  std::vector<base::Rect> drawn_;            // the parts the outline last touched, but for its pill
  std::optional<OutlineLook> outlineDrawn_;  // the outline as it was last drawn
  std::optional<PillLook> pillDrawn_;        // the pill as it was last drawn
  std::optional<FrameLook> frameDrawn_;      // the window frame as it was last drawn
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
