/*
 * Places the chip in two steps around its measurement: planText() decides font, width, indent and
 * anchor before the content has a size, and placeChip() turns plan and size into a frame. Anchors
 * stay in the host's downward coordinates until a frame function flips them with primaryMaxY();
 * clamping happens afterwards, in system coordinates. Each frame function picks its screen from an
 * ordered list of candidates and has an answer for when there is none. Nothing is kept between
 * calls.
 */
#include "chip/ChipPlacement.h"

#include <algorithm>
#include <cmath>

#include "chip/ChipConstants.h"

namespace chip {
namespace {

// Ghost text keeps this far inside the visible frame.
constexpr double kGhostMargin = 4;
// The corner chip's distance from the visible frame's right and top edges.
constexpr double kCornerInset = 16;
// A card anchor taller than this is a box, not a caret: the chip goes near it instead.
constexpr double kMaxCardAnchorHeight = 160;
// Ghost text inside a field: its left padding, the most it is laid out across, and the room the
// caret must leave on its line.
constexpr double kFieldPadding = 12;
constexpr double kMaxFieldTextWidth = 760;
constexpr double kMinRoomOnCaretLine = 40;

// The inclusive test of screenContaining.
bool containsInclusive(const base::Rect& r, base::Point p) {
  return p.x >= r.minX() && p.x <= r.maxX() && p.y >= r.minY() && p.y <= r.maxY();
}

// A screen for a chip: the first candidate that exists.
std::optional<std::size_t> firstOf(std::initializer_list<std::optional<std::size_t>> candidates) {
  for (const auto& c : candidates)
    if (c) return c;
  return std::nullopt;
}

std::optional<std::size_t> mainScreen(const ScreenLayout& layout) {
  // An index past the end counts as no main screen, so callers can index the list with the result.
  if (layout.main && *layout.main < layout.screens.size()) return layout.main;
  return std::nullopt;
}

base::Point centre(const base::Rect& r) {
  return {r.x() + r.width() / 2, r.y() + r.height() / 2};
}

base::Rect cornerFrame(const ShowCommand& c, base::Size size, const ScreenLayout& layout) {
  // Unlike the other placements, the corner chip accepts the first screen as a last resort, so the
  // fixed frame at 24, 24 is reached only with an empty screen list.
  const std::optional<std::size_t> first =
      layout.screens.empty() ? std::nullopt : std::optional<std::size_t>(0);
  const auto screen =
      firstOf({c.fallback ? screenContaining(layout, centre(*c.fallback)) : std::nullopt,
               screenOfMouse(layout), mainScreen(layout), first});
  if (!screen) return {24, 24, size.width, size.height};
  const base::Rect v = layout.screens[*screen].visibleFrame;
  return {v.maxX() - size.width - kCornerInset, v.maxY() - size.height - kCornerInset, size.width,
          size.height};
}

base::Rect ghostFrame(const ShowCommand& c, const base::Rect& p, base::Size size,
                      const ScreenLayout& layout) {
  const auto screen =
      firstOf({screenContaining(layout, p.origin), screenOfMouse(layout), mainScreen(layout)});
  if (!screen) return fallbackFrame(layout, size, c.fallback);
  // Flips the anchor's top edge into system coordinates: with a primary screen 900 high, y 200
  // becomes 700.
  double top = layout.primaryMaxY() - p.y();
  double x;
  // Narrower than 8 is treated as a caret. One 20 high gets a 14 point font and a line of 19.6, so
  // the text moves down by 0.2. A wider anchor gets fixed offsets instead.
  if (p.width() < 8) {
    // Centres a line of 1.4 times a font of 0.7 caret heights on the caret.
    x = p.x() + 3;
    top -= std::max(0.0, (p.height() - p.height() * 0.7 * 1.4) / 2);
  } else {
    x = p.x() + 13;
    top -= 4;
  }
  const base::Rect v = layout.screens[*screen].visibleFrame;
  const double w = size.width, h = size.height;
  // The low limit is applied last, so text too large for the visible frame keeps its left and
  // bottom edges inside and runs over at the right and top.
  x = std::max(v.minX() + kGhostMargin, std::min(x, v.maxX() - w - kGhostMargin));
  const double y =
      std::max(v.minY() + kGhostMargin, std::min(top - h, v.maxY() - h - kGhostMargin));
  return {x, y, w, h};
}

base::Rect cardFrame(const ShowCommand& c, const std::optional<base::Rect>& p, base::Size size,
                     const ScreenLayout& layout) {
  // Written as "not greater than 0" so that a NaN size is turned away along with zero and negative
  // ones.
  if (!p || !(p->width() > 0) || !(p->height() > 0)) return fallbackFrame(layout, size, c.fallback);
  if (p->height() > kMaxCardAnchorHeight)
    return fallbackFrame(layout, size, c.fallback ? c.fallback : p);
  const auto screen =
      firstOf({screenContaining(layout, p->origin), screenOfMouse(layout), mainScreen(layout)});
  if (!screen) return fallbackFrame(layout, size, c.fallback);
  const base::Rect v = layout.screens[*screen].visibleFrame;
  // From here on y grows upward, so the caret's bottom is its top minus its height, and the room
  // below is measured from the visible frame's lower edge. Below is preferred; above is tried only
  // when below is too tight.
  const double caretTop = layout.primaryMaxY() - p->y();
  const double caretBottom = caretTop - p->height();
  const double needed = size.height + kGapPx;
  double y;
  if (caretBottom - v.minY() >= needed) {
    y = caretBottom - kGapPx - size.height;
  } else if (v.maxY() - caretTop >= needed) {
    y = caretTop + kGapPx;
  } else {
    y = caretBottom - kGapPx - size.height;  // below anyway; the clamp keeps it on screen
  }
  return edgeClamped({p->x(), y, size.width, size.height}, v);
}

}  // namespace

ChipTextPlan planText(const ShowCommand& c) {
  ChipTextPlan plan;
  const std::optional<base::Rect>& a = c.anchor;
  // All limits are strict: an anchor 2 wide and 20 high is a caret, one 10 or 60 high is not.
  // Ghost text at that caret gets 20 * 0.7 = 14 points.
  plan.caret = a && a->width() < 8 && a->height() > 10 && a->height() < 60;
  plan.ghost = c.mode == "ghost";
  plan.fontSize = plan.ghost && plan.caret ? a->height() * 0.7 : 14;

  const std::vector<double>* field = c.field ? &*c.field : nullptr;
  // The field is used only with exactly four numbers, of which the first serves as its left edge
  // and the third as its width. More than 50 across leaves over 26 after padding.
  if (plan.ghost && plan.caret && field != nullptr && field->size() == 4 && (*field)[2] > 50) {
    plan.textX = (*field)[0] + kFieldPadding;
    plan.fixedWidth = std::min((*field)[2] - 2 * kFieldPadding, kMaxFieldTextWidth);
    // A field at x 100, 400 wide, gives textX 112 and a width of 376. A caret at x 300 indents the
    // first line by 191; one at 460 would need 351, above the limit of 336, so the text wraps and
    // the indent is 0.
    const double rawIndent = std::max(a->x() + 3 - plan.textX, 0.0);
    plan.wraps = rawIndent > *plan.fixedWidth - kMinRoomOnCaretLine;
    plan.firstLineIndent = plan.wraps ? 0 : rawIndent;
  }

  plan.placementAnchor = a;
  // Anchor coordinates grow downward, so adding to y moves it down. Both moves can apply: a 20
  // high caret at y 200 goes to 223 when backed, then to 245 when it wraps too.
  if (c.backed && a) {
    plan.placementAnchor = base::Rect(a->x(), a->y() + a->height() + 3, a->width(), a->height());
  }
  if (plan.wraps && plan.placementAnchor) {
    const base::Rect& p = *plan.placementAnchor;
    plan.placementAnchor = base::Rect(p.x(), p.y() + p.height() + 2, p.width(), p.height());
  }
  plan.samplesBackground = plan.ghost && !c.backed && !c.options && plan.placementAnchor;

  // Only the layout values are dropped for a backed chip; fixedWidth and wraps stay set in the
  // plan, so the wrap has still moved the anchor.
  plan.layoutWidth = c.backed ? std::nullopt : plan.fixedWidth;
  plan.layoutIndent = c.backed ? 0 : plan.firstLineIndent;
  plan.layoutBacked = c.backed || c.options.has_value();
  return plan;
}

base::Rect sampleRect(const base::Rect& p) {
  // A caret 2 wide and 20 high samples 200 by 20, an anchor 50 wide is widened to 120, and one 60
  // high is cut to 40.
  const double width = std::clamp(p.width() > 8 ? p.width() : 200.0, 120.0, 240.0);
  const double height = std::clamp(p.height(), 16.0, 40.0);
  return {p.x(), p.y(), width, height};
}

bool isLightBackground(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  // The weights add up to 1, so a grey is compared by its own value: 140 gives 0.549 and is dark,
  // 141 gives 0.553 and is light.
  return (0.2126 * red + 0.7152 * green + 0.0722 * blue) / 255 > 0.55;
}

std::optional<Rgb> averagePixel(const base::png::Image& picture) {
  if (picture.width < 2 || picture.height < 1) return std::nullopt;
  // Widening before the multiplication keeps large pictures from overflowing int. The size check
  // below then keeps the loop within the pixels.
  const std::size_t count = static_cast<std::size_t>(picture.width) * picture.height;
  if (picture.pixels.size() < count * 4) return std::nullopt;
  double sum[3] = {0, 0, 0};
  for (std::size_t i = 0; i < count; ++i)
    for (int ch = 0; ch < 3; ++ch) sum[ch] += picture.pixels[i * 4 + ch];
  // An average of bytes stays within 0 to 255, so the cast loses nothing; halves round up. Alpha
  // is left out, and as colours are premultiplied, transparent pixels pull the average towards
  // black.
  auto byte = [&](int ch) { return static_cast<std::uint8_t>(std::lround(sum[ch] / count)); };
  return Rgb{byte(0), byte(1), byte(2)};
}

std::optional<std::size_t> screenContaining(const ScreenLayout& layout, base::Point global) {
  const base::Point p{global.x, layout.primaryMaxY() - global.y};
  for (std::size_t i = 0; i < layout.screens.size(); ++i)
    if (containsInclusive(layout.screens[i].frame, p)) return i;
  return std::nullopt;
}

std::optional<std::size_t> screenOfMouse(const ScreenLayout& layout) {
  for (std::size_t i = 0; i < layout.screens.size(); ++i)
    if (layout.screens[i].frame.contains(layout.mouse)) return i;
  return std::nullopt;
}

base::Rect edgeClamped(const base::Rect& r, const base::Rect& v) {
  const double lowX = v.minX() + kEdgeMargin;
  // Raising the high limit to the low one keeps the range from turning inside out, so an oversized
  // chip is pinned at its left and bottom margins.
  const double highX = std::max(lowX, v.maxX() - r.width() - kEdgeMargin);
  const double lowY = v.minY() + kEdgeMargin;
  const double highY = std::max(lowY, v.maxY() - r.height() - kEdgeMargin);
  return {std::min(std::max(r.x(), lowX), highX), std::min(std::max(r.y(), lowY), highY), r.width(),
          r.height()};
}

base::Rect fallbackFrame(const ScreenLayout& layout, base::Size size,
                         const std::optional<base::Rect>& n) {
  const base::Point m = layout.mouse;
  const auto screen = firstOf({n ? screenContaining(layout, centre(*n)) : std::nullopt,
                               screenOfMouse(layout), mainScreen(layout)});
  if (!screen) return {24, 24, size.width, size.height};
  const base::Rect f = layout.screens[*screen].frame;
  const base::Rect v = layout.screens[*screen].visibleFrame;
  base::Point origin;
  // The pointer counts only on the chosen screen. At 500, 400 a chip 100 high gets its origin at
  // 512, 288, which puts its top edge 12 below the pointer.
  if (f.contains(m)) {
    origin = {m.x + 12, m.y - 12 - size.height};
  } else if (n) {
    origin = {n->x(), layout.primaryMaxY() - n->y() - n->height() - kGapPx - size.height};
  } else {
    // The offset is 15% of the visible height: 120 below the middle for a height of 800.
    origin = {v.midX() - size.width / 2, v.midY() - size.height / 2 - 0.15 * v.height()};
  }
  return edgeClamped({origin, size}, v);
}

base::Rect placeChip(const ShowCommand& c, const ChipTextPlan& plan, base::Size size,
                     const ScreenLayout& layout) {
  base::Rect frame;
  // The corner flag wins over the mode, so a ghost command with it set goes to the corner too.
  if (c.corner) {
    frame = cornerFrame(c, size, layout);
  } else if (plan.ghost) {
    frame = plan.placementAnchor ? ghostFrame(c, *plan.placementAnchor, size, layout)
                                 : fallbackFrame(layout, size, c.fallback);
  } else {
    frame = cardFrame(c, plan.placementAnchor, size, layout);
  }
  // Ghost text in a field starts where the field's text starts, whatever the rules gave.
  if (plan.fixedWidth && !c.backed) frame.origin.x = plan.textX;
  return frame;
}

}  // namespace chip
