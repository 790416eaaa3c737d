// Drawing of the cursor (glow, emphasis marks, click pulse, glyph) and of the window highlight
// into cairo image surfaces (premultiplied ARGB32), so it can be checked off-screen.
//
// A point p in screen coordinates lands at pixel ((p.x - sx) * s, (p.y - sy) * s) of a target
// whose top-left corner is the screen point (sx, sy) at backing scale s.
#pragma once

#include <cairo.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "overlay/cursor/palette.h"
#include "overlay/cursor/render_state.h"

namespace overlay::cursor {

// Highlight values handed to paint_focus_rect: the rectangle in points relative to the target's
// top-left corner, and the animation state of the instance.
struct FocusHighlight {
  double x = 0, y = 0, width = 0, height = 0;
  double fade = 0;    // focus_fade
  double clock = 0;   // focus_clock
  double appear = 0;  // focus_appear
  Colour colour = 0;
};

// A path of lines and cubic curves, kept as data so it can be inspected and replayed.
struct Path {
  enum class Op { kMove, kLine, kCubic, kClose };
  struct Element {
    Op op;
    std::array<base::Point, 3> points{};  // kMove/kLine use [0]; kCubic: two controls, end
  };
  std::vector<Element> elements;

  void move_to(double x, double y) { elements.push_back({Op::kMove, {{{x, y}}}}); }
  void line_to(double x, double y) { elements.push_back({Op::kLine, {{{x, y}}}}); }
  void cubic_to(double x1, double y1, double x2, double y2, double x, double y) {
    elements.push_back({Op::kCubic, {{{x1, y1}, {x2, y2}, {x, y}}}});
  }
  void close() { elements.push_back({Op::kClose, {}}); }
  // Replaces cr's current path with this one.
  void apply(cairo_t* cr) const;
};

// A rounded rectangle; nothing when width or height is not positive.
std::optional<Path> rounded_rect_path(double x, double y, double width, double height,
                                      double radius);

// Draws one cursor instance into a surface whose top-left corner is the screen point (sx, sy)
// at backing scale s. A highlight, when given, is painted first.
void paint_cursor(cairo_surface_t* pixmap, const RenderStateCore& instance,
                  const std::optional<FocusHighlight>& highlight, double sx, double sy, double s);

// Strokes of the highlight kept by a caller that paints the same highlight again and again: a
// large highlight is stroked at a small size and copied out (paint_focus_rect), and as it
// breathes only the strokes' alphas change. Each stroke's coverage is rasterised once per
// geometry and then only coloured.
class FocusTemplates {
 public:
  FocusTemplates();
  ~FocusTemplates();
  FocusTemplates(FocusTemplates&&) noexcept;
  FocusTemplates& operator=(FocusTemplates&&) noexcept;
  // Geometries kept: the appear boost changes the geometry for a moment, then it stays.
  static constexpr std::size_t kCapacity = 4;
  std::size_t size() const;

  struct Impl;
  std::unique_ptr<Impl> impl;
};

// What a target of paint_focus_rect holds: anything (the highlight is composed over it), or
// nothing at all (the highlight's pixels are simply written).
enum class FocusTarget { kAnything, kClear };

// Draws the window highlight: a breathing inner glow, a thin border and four corner brackets.
// With `templates`, strokes rasterised before are used again.
void paint_focus_rect(cairo_surface_t* pixmap, const FocusHighlight& highlight, double s,
                      FocusTemplates* templates = nullptr,
                      FocusTarget target = FocusTarget::kAnything);

// The pixels that paint_cursor can touch for one instance in a target whose top-left corner is
// the screen point (sx, sy) at backing scale s, as a box of whole pixels (not clipped to any
// target); nothing when it draws nothing. A frame repaints only the boxes of where the cursors
// were and where they are.
std::optional<base::Rect> cursor_pixel_bounds(const RenderStateCore& instance, double sx, double sy,
                                              double s);

// The pixels inside the highlight's rectangle that paint_focus_rect leaves clear whatever the
// highlight's clock and fade, at its appear boost or a smaller one: beyond the deepest glow.
// Empty when the rectangle is too small to have such an inside. Two pictures of the same
// highlight differ only outside the common part of their insides.
base::Rect focus_rect_clear_inside(const FocusHighlight& highlight, double s);

namespace detail {
// paint_focus_rect without its large-rectangle shortcut; the reference the shortcut is checked
// against.
void paint_focus_rect_direct(cairo_surface_t* pixmap, const FocusHighlight& highlight, double s);
}  // namespace detail

// The vector arrow glyph, tip along heading + pi, in device pixels (not scaled). An empty
// colour list uses the palette's colours 0, 1 and 2.
void draw_default_arrow(double px, double py, double heading, double alpha, cairo_surface_t* pixmap,
                        const Palette& palette, const std::vector<Colour>& colours = {});

// Where the highlight's image goes on one screen. Only the part of the rectangle (grown by an
// 8-point margin) that lies on the screen gets pixels, so a huge or far-off rectangle costs no
// more than one screen.
struct FocusLayerPlacement {
  base::Rect frame;  // screen coordinates, points, top-left origin
  std::uint32_t pixel_width = 1, pixel_height = 1;
  FocusHighlight highlight;  // the rectangle relative to frame, ready for paint_focus_rect
};
// Nothing when the grown rectangle does not meet the screen (or is degenerate). `screen` is the
// screen's frame in screen coordinates; `scale` its backing scale.
std::optional<FocusLayerPlacement> place_focus_layer(const base::Rect& rect,
                                                     const base::Rect& screen, double scale,
                                                     double fade, double clock, double appear,
                                                     Colour colour);

}  // namespace overlay::cursor
