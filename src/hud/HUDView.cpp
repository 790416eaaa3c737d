#include "hud/HUDView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "platform/appkit/GraphicsContext.h"
#include "platform/appkit/PixelBlit.h"
#include "platform/appkit/Text.h"

namespace hud {
namespace {

namespace ak = platform::appkit;

// Above this many points between the centres the outline jumps instead of gliding.
constexpr double kGlideLimit = 500;
constexpr double kEasing = 0.16;
// Font sizes of the outline's pill and of the window frame's badge.
constexpr double kPillFont = 9.5;
constexpr double kBadgeFont = 10;

base::Rect grownBy(const base::Rect& r, double d) {
  return {r.x() - d, r.y() - d, r.width() + 2 * d, r.height() + 2 * d};
}

void fillOval(ak::GraphicsContext& g, const base::Rect& r, ak::Color c) {
  cairo_t* cr = g.cairo();
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_translate(cr, r.midX(), r.midY());
  cairo_scale(cr, r.width() / 2, r.height() / 2);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
  cairo_fill(cr);
  cairo_restore(cr);
}

// Text drawn with its bottom-left corner at `origin`, one line per paragraph.
void drawTextAt(ak::GraphicsContext& g, const std::string& text, const ak::TextStyle& style,
                base::Point origin, base::Size size) {
  // A width of 0 lays the text out unbounded, as measured.
  g.drawText(text, style, {origin.x, origin.y, 0, size.height});
}

ak::TextStyle labelStyle(double size, double whiteAlpha) {
  ak::TextStyle style;
  style.font = ak::Font::systemFont(size, ak::FontWeight::kMedium);
  style.color = ak::Color::white(1, whiteAlpha);
  return style;
}

// The part of the view that drawing can change now: the window draws a frame in parts, each
// under its own clip, and a text laid out where it cannot show costs as much as one that does.
base::Rect clipOf(ak::GraphicsContext& g) {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  cairo_clip_extents(g.cairo(), &x0, &y0, &x1, &y1);
  return base::Rect(std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0));
}

base::Rect badgePill(const base::Rect& r, base::Size sz) {
  return {r.maxX() - sz.width - 34, r.minY() + 10, sz.width + 27, sz.height + 8};
}

// The band a rounded line stroked along `r` can touch: as far out as `outside` points and as far
// in as `inside`, as four rectangles (one when nothing is left inside). Its smoothing stays
// within the pixels the band's edges cut, and the window redraws those whole, with a pixel
// more.
void addLineBand(std::vector<base::Rect>& out, const base::Rect& r, double outside, double inside) {
  const base::Rect outer = grownBy(r, outside);
  const base::Rect inner = grownBy(r, -inside);
  if (inner.isEmpty() || inner.width() <= 0 || inner.height() <= 0) {
    out.push_back(outer);
    return;
  }
  out.push_back({outer.minX(), inner.maxY(), outer.width(), outer.maxY() - inner.maxY()});
  out.push_back({outer.minX(), outer.minY(), outer.width(), inner.minY() - outer.minY()});
  out.push_back({outer.minX(), inner.minY(), inner.minX() - outer.minX(), inner.height()});
  out.push_back({inner.maxX(), inner.minY(), outer.maxX() - inner.maxX(), inner.height()});
}

// How far inside its path a line of `width` along a rounded rectangle reaches: furthest at the
// middle of a corner of `radius`, where its inner edge curves in. A smaller radius (a path too
// small for it) curves in less.
double reachInside(double radius, double width) {
  return radius - (radius - width / 2) / std::sqrt(2.0);
}

// The window frame's line: 3 points wide along the focused window's frame inset by 3, corners
// of radius 12.
base::Rect frameLinePath(const base::Rect& monitor) {
  return monitor.insetBy(3, 3);
}

constexpr double kFrameLineOutside = 1.5;
const double kFrameLineInside = reachInside(12, 3);

std::vector<base::Rect> frameLineBand(const base::Rect& monitor) {
  std::vector<base::Rect> out;
  addLineBand(out, frameLinePath(monitor), kFrameLineOutside, kFrameLineInside);
  return out;
}

double frameLineAlpha(double t) {
  return std::fabs(std::sin(M_PI * t / 12)) * 0.05 + 0.07;
}

double badgeDotAlpha(double t) {
  return std::fabs(std::sin(M_PI * t / 1.4)) * 0.35 + 0.4;
}

}  // namespace

// How each of the two pills looks: the outline's and the window frame's badge.
struct HUDView::PillKind {
  double fontSize;
  double textAlpha;
  double inkAlpha;
  double dotInset;  // from the pill's left edge
  double dotSize;
  double textTop;  // from the pill's bottom edge

  base::Rect dot(const base::Rect& pill) const {
    return {pill.minX() + dotInset, pill.midY() - dotSize / 2, dotSize, dotSize};
  }
  base::Point textAt(const base::Rect& pill) const {
    return {pill.minX() + dotInset + dotSize + 5, pill.minY() + textTop};
  }
};

namespace {

constexpr HUDView::PillKind kFieldPill{kPillFont, 0.85, 0.68, 7, 4.4, 3.5};
constexpr HUDView::PillKind kBadge{kBadgeFont, 0.88, 0.72, 8, 4.8, 4};

bool meets(const std::vector<base::Rect>& rects, const base::Rect& clip) {
  return std::any_of(rects.begin(), rects.end(),
                     [&](const base::Rect& r) { return r.intersects(clip); });
}

}  // namespace

HUDView::HUDView(base::Rect frame) : View(frame) {}

double pillDotAlpha(double t) {
  return std::fabs(std::sin(M_PI * t / 4.5)) * 0.08 + 0.26 + 0.3;
}

FieldPulse fieldPulse(bool thinking, double t) {
  const double period = thinking ? 1.2 : 1.8;
  const double amplitude = thinking ? 0.16 : 0.34;
  const double base = thinking ? 0.34 : 0.22;
  const double pulse = std::fabs(std::sin(M_PI * t / period)) * amplitude + base;
  return {(thinking ? 0.22 : 0.45) * pulse, (thinking ? 0.18 : 0.12) + pulse, thinking ? 4.0 : 5.0};
}

base::Rect easedFieldRect(const std::optional<base::Rect>& shown, const base::Rect& target) {
  const base::Rect c = shown.value_or(target);
  const double distance = std::fabs(target.midX() - c.midX()) + std::fabs(target.midY() - c.midY());
  const double k = distance > kGlideLimit ? 1 : kEasing;
  return {c.x() + (target.x() - c.x()) * k, c.y() + (target.y() - c.y()) * k,
          c.width() + (target.width() - c.width()) * k,
          c.height() + (target.height() - c.height()) * k};
}

std::string pillText(const HUDView& view, double t) {
  const std::string prefix = view.fieldLabel.empty() ? std::string() : view.fieldLabel + "  ";
  if (view.thinking) {
    // 1, 2, 3 dots, changing every 0.4 s. The clock is finite and positive; fmod keeps the
    // count exact even far from its epoch.
    const int dots = static_cast<int>(std::fmod(std::floor(t * 2.5), 3.0)) + 1;
    std::string text = prefix + view.thinkingLabel;
    for (int i = 0; i < dots; ++i) text += "\u00B7";
    return text;
  }
  if (view.outcomeLabel.empty()) return view.fieldLabel;
  return prefix + view.outcomeLabel;
}

base::Size HUDView::measured(const std::string& text, double fontSize) const {
  return ak::measureText(text, labelStyle(fontSize, 1));
}

base::Rect HUDView::pillRect(const base::Rect& r, const std::string& text) const {
  const base::Size sz = measured(text, kPillFont);
  base::Rect pill(r.minX() + 2, r.maxY() + 7, sz.width + 27, sz.height + 7);
  // No room above the outline: the pill goes below it.
  if (pill.maxY() > bounds().maxY() - 4) pill.origin.y = r.minY() - pill.height() - 7;
  return pill;
}

bool HUDView::prepared(const Frame& f) const {
  if (f.target != fieldRect) return false;
  return !fieldRect || fieldShown == f.from || fieldShown == f.shown;
}

void HUDView::draw(ak::GraphicsContext& g, base::Rect) {
  // The window draws a frame in parts, each under its own clip: every part of a prepared frame
  // is drawn alike. Unprepared, each drawing is a frame of its own, and the next
  // invalidateChanges() clears what it touched.
  Frame f;
  if (next_ && prepared(*next_)) {
    f = *next_;
  } else {
    f.t = base::clock().nowSeconds();
    if (fieldRect) f.shown = easedFieldRect(fieldShown, *fieldRect);
    drawn_ = fieldExtents(f.shown);
    // Which looks of the pill and the window frame are on the screen is no longer known: their
    // old and new places are cleared and drawn again next time.
    if (pillDrawn_) drawn_.push_back(grownBy(pillDrawn_->rect, 2));
    if (auto look = pillLook(f.shown, f.t)) drawn_.push_back(grownBy(look->rect, 2));
    outlineDrawn_.reset();
    pillDrawn_.reset();
    for (const std::optional<FrameLook>& look : {frameDrawn_, frameLook(f.t)}) {
      if (!look) continue;
      for (const base::Rect& r : frameLineBand(look->rect)) drawn_.push_back(r);
      if (look->badge) drawn_.push_back(grownBy(look->badge->rect, 2));
    }
    frameDrawn_.reset();
  }
  const double t = f.t;
  const std::optional<base::Rect> shown = f.shown;

  const base::Rect clip = clipOf(g);
  // The window frame first: the field outline and its pill lie on top of it.
  if (monitorRect) {
    // Most frames redraw other parts of the screen: the line's colour changes about once a
    // second.
    if (meets(frameLineBand(*monitorRect), clip)) drawWindowFrameLine(g, *monitorRect, t);
    if (!monitorBadge.empty()) {
      const base::Size sz = measured(monitorBadge, kBadgeFont);
      drawPill(g, badges_, kBadge, badgePill(frameLinePath(*monitorRect), sz), monitorBadge, sz,
               badgeDotAlpha(t), clip);
    }
  } else {
    frameLine_ = {};
    badges_.clear();
  }

  // The thinking and outcome labels only ever appear on an outline.
  fieldShown = shown;
  if (!shown) {
    // Nothing of the outline is kept once it has gone.
    outline_ = {};
    pills_.clear();
    return;
  }
  const base::Rect r = grownBy(*shown, 4);
  const FieldPulse pulse = fieldPulse(thinking, t);
  // The two lines only change their alpha as they pulse: their coverage is kept while the
  // outline stays where it is, and only coloured again.
  cairo_t* cr = g.cairo();
  if (!outline_.outer.fits(cr) || !outline_.inner.fits(cr) || outline_.rect != r ||
      outline_.width != pulse.outerLineWidth) {
    outline_.rect = r;
    outline_.width = pulse.outerLineWidth;
    const double reach = 1.5 + pulse.outerLineWidth / 2 + 1;
    auto stroke = [](const base::Rect& rect, double radius, double width) {
      return [rect, radius, width](cairo_t* c) {
        ak::GraphicsContext mask(c, rect, false);
        mask.strokeRoundedRect(rect, radius, width, ak::Color::rgba(0, 0, 0, 1));
      };
    };
    outline_.outer = ak::keepPixels(cr, grownBy(r, reach), CAIRO_FORMAT_A8,
                                    stroke(grownBy(r, 1.5), 11, pulse.outerLineWidth));
    outline_.inner = ak::keepPixels(cr, grownBy(r, 2), CAIRO_FORMAT_A8, stroke(r, 10, 1.5));
  }
  if (outline_.outer.surface && outline_.inner.surface) {
    ak::fillThroughKept(cr, kTeal.withAlpha(pulse.outerAlpha), outline_.outer);
    ak::fillThroughKept(cr, kTeal.withAlpha(pulse.innerAlpha), outline_.inner);
  } else {
    g.strokeRoundedRect(grownBy(r, 1.5), 11, pulse.outerLineWidth,
                        kTeal.withAlpha(pulse.outerAlpha));
    g.strokeRoundedRect(r, 10, 1.5, kTeal.withAlpha(pulse.innerAlpha));
  }

  const std::string text = pillText(*this, t);
  if (text.empty()) return;
  drawPill(g, pills_, kFieldPill, pillRect(r, text), text, measured(text, kPillFont),
           pillDotAlpha(t), clip);
}

void HUDView::drawWindowFrameLine(ak::GraphicsContext& g, const base::Rect& monitor, double t) {
  const base::Rect path = frameLinePath(monitor);
  const ak::Color color = kTeal.withAlpha(frameLineAlpha(t));
  // The line only changes its colour as it pulses: its coverage is kept, as the strips along
  // the window's edges that it lies in, while the window stays where it is.
  cairo_t* cr = g.cairo();
  if (frameLine_.rect != monitor || !frameLine_.coverage.fits(cr)) {
    frameLine_.rect = monitor;
    frameLine_.coverage =
        ak::keepBand(cr, grownBy(path, kFrameLineOutside), grownBy(path, -kFrameLineInside),
                     CAIRO_FORMAT_A8, [&](cairo_t* c) {
                       ak::GraphicsContext mask(c, bounds(), false);
                       mask.strokeRoundedRect(path, 12, 3, ak::Color::black());
                     });
  }
  if (frameLine_.coverage.fits(cr)) {
    ak::fillThroughKept(cr, color, frameLine_.coverage);
  } else {
    g.strokeRoundedRect(path, 12, 3, color);
  }
}

void HUDView::drawPill(ak::GraphicsContext& g, KeptPills& keptPills, const PillKind& kind,
                       const base::Rect& pill, const std::string& text, base::Size textSize,
                       double dotAlpha, const base::Rect& clip) {
  if (!grownBy(pill, 2).intersects(clip)) return;
  const base::Rect dot = kind.dot(pill);
  const base::Point at = kind.textAt(pill);
  const ak::Color ink = kInk.withAlpha(kind.inkAlpha);
  const ak::TextStyle style = labelStyle(kind.fontSize, kind.textAlpha);
  // The pill's background and text change a few times a second at most (the thinking dots),
  // its dot's colour at almost every frame: the first are kept as pixels, the dot as coverage,
  // and a frame only places the one and colours the other.
  cairo_t* cr = g.cairo();
  const KeptPill* kept = keptPills.find([&](const KeptPill& k) {
    return k.rect == pill && k.text == text && k.picture.fits(cr) && k.dot.fits(cr);
  });
  if (!kept) {
    // The thinking dots take turns: each of their texts is kept.
    const base::Rect box =
        grownBy(pill, 2).unionWith({at.x - 4, at.y - 4, textSize.width + 8, textSize.height + 8});
    kept = &keptPills.keep({pill, text,
                            ak::keepPixels(cr, box, CAIRO_FORMAT_ARGB32,
                                           [&](cairo_t* c) {
                                             ak::GraphicsContext picture(c, bounds(), false);
                                             picture.fillRoundedRect(pill, pill.height() / 2, ink);
                                             drawTextAt(picture, text, style, at, textSize);
                                           }),
                            ak::keepPixels(cr, grownBy(dot, 1), CAIRO_FORMAT_A8, [&](cairo_t* c) {
                              ak::GraphicsContext coverage(c, bounds(), false);
                              fillOval(coverage, dot, ak::Color::black());
                            })});
  }
  if (!kept->picture.surface || !kept->dot.surface) {
    g.fillRoundedRect(pill, pill.height() / 2, ink);
    fillOval(g, dot, kTeal.withAlpha(dotAlpha));
    drawTextAt(g, text, style, at, textSize);
    return;
  }
  ak::paintKept(cr, kept->picture);
  ak::fillThroughKept(cr, kTeal.withAlpha(dotAlpha), kept->dot);
}

std::vector<base::Rect> HUDView::fieldExtents(const std::optional<base::Rect>& shown) const {
  std::vector<base::Rect> out;
  if (shown) {
    // The outer glow along r grown by 1.5 (up to 5 points wide, radius 11) and the inner line
    // along r (1.5 wide, radius 10).
    addLineBand(out, grownBy(*shown, 4), 1.5 + 2.5,
                std::max(reachInside(11, 5) - 1.5, reachInside(10, 1.5)));
  }
  return out;
}

namespace {

// The band the outline's inner line lies in: along the outline 4 points outside the field, 1.5
// points wide, corners of radius 10.
std::vector<base::Rect> innerLineBand(const base::Rect& shown) {
  std::vector<base::Rect> out;
  addLineBand(out, grownBy(shown, 4), 0.75, reachInside(10, 1.5));
  return out;
}

}  // namespace

std::optional<HUDView::OutlineLook> HUDView::outlineLook(const std::optional<base::Rect>& shown,
                                                         double t) const {
  if (!shown) return std::nullopt;
  const FieldPulse pulse = fieldPulse(thinking, t);
  return OutlineLook{*shown, pulse.outerLineWidth,
                     ak::premultipliedPixel(kTeal.withAlpha(pulse.outerAlpha))};
}

std::optional<HUDView::PillLook> HUDView::pillLook(const std::optional<base::Rect>& shown,
                                                   double t) const {
  if (!shown) return std::nullopt;
  std::string text = pillText(*this, t);
  if (text.empty()) return std::nullopt;
  const base::Rect rect = pillRect(grownBy(*shown, 4), text);
  return PillLook{rect, std::move(text), kFieldPill.dot(rect),
                  ak::premultipliedPixel(kTeal.withAlpha(pillDotAlpha(t)))};
}

std::optional<HUDView::FrameLook> HUDView::frameLook(double t) const {
  if (!monitorRect) return std::nullopt;
  FrameLook look{*monitorRect, ak::premultipliedPixel(kTeal.withAlpha(frameLineAlpha(t))), {}};
  if (!monitorBadge.empty()) {
    const base::Rect pill =
        badgePill(frameLinePath(*monitorRect), measured(monitorBadge, kBadgeFont));
    look.badge = PillLook{pill, monitorBadge, kBadge.dot(pill),
                          ak::premultipliedPixel(kTeal.withAlpha(badgeDotAlpha(t)))};
  }
  return look;
}

void HUDView::invalidatePill(const std::optional<PillLook>& was,
                             const std::optional<PillLook>& now) {
  if (was == now) return;
  if (was && now && was->rect == now->rect && was->text == now->text) {
    setNeedsDisplayInRect(grownBy(now->dot, 1));
    return;
  }
  if (was) setNeedsDisplayInRect(grownBy(was->rect, 2));
  if (now) setNeedsDisplayInRect(grownBy(now->rect, 2));
}

void HUDView::invalidateChanges() {
  Frame f;
  f.t = base::clock().nowSeconds();
  f.target = fieldRect;
  f.from = fieldShown;
  if (fieldRect) f.shown = easedFieldRect(fieldShown, *fieldRect);
  std::vector<base::Rect> next = fieldExtents(f.shown);
  std::optional<OutlineLook> outline = outlineLook(f.shown, f.t);
  if (outline && outline == outlineDrawn_) {
    // In place with its glow as it was: only the inner line's colour, which moves at almost
    // every frame, is drawn again, over the glow beneath it.
    for (const base::Rect& r : innerLineBand(*f.shown)) setNeedsDisplayInRect(r);
  } else {
    // Where it was drawn is cleared, where it goes is drawn.
    for (const base::Rect& r : drawn_) setNeedsDisplayInRect(r);
    for (const base::Rect& r : next) setNeedsDisplayInRect(r);
  }
  drawn_ = std::move(next);
  outlineDrawn_ = std::move(outline);
  // The pills and the window frame are drawn again only where they show something new: a
  // dot's colour moves by a level every few frames, a pill's text a few times a second, the
  // frame's line about once a second.
  std::optional<PillLook> look = pillLook(f.shown, f.t);
  invalidatePill(pillDrawn_, look);
  pillDrawn_ = std::move(look);
  std::optional<FrameLook> frame = frameLook(f.t);
  if (frame != frameDrawn_) {
    if (!frame || !frameDrawn_ || frame->rect != frameDrawn_->rect ||
        frame->linePixel != frameDrawn_->linePixel) {
      for (const std::optional<FrameLook>* which : {&frameDrawn_, &frame}) {
        if (!*which) continue;
        for (const base::Rect& r : frameLineBand((*which)->rect)) setNeedsDisplayInRect(r);
      }
    }
    invalidatePill(frameDrawn_ ? frameDrawn_->badge : std::nullopt,
                   frame ? frame->badge : std::nullopt);
    frameDrawn_ = std::move(frame);
  }
  next_ = f;
}

}  // namespace hud
