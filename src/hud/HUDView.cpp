#include "hud/HUDView.h"

#include <cairo.h>

#include <cmath>

#include "base/clock.h"
#include "platform/appkit/GraphicsContext.h"
#include "platform/appkit/Text.h"

namespace hud {
namespace {

namespace ak = platform::appkit;

// Above this many points between the centres the outline jumps instead of gliding.
constexpr double kGlideLimit = 500;
constexpr double kEasing = 0.16;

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

void drawWindowFrame(ak::GraphicsContext& g, const base::Rect& monitor, const std::string& badge,
                     double t) {
  const base::Rect r = monitor.insetBy(3, 3);
  g.strokeRoundedRect(r, 12, 3, kTeal.withAlpha(std::fabs(std::sin(M_PI * t / 12)) * 0.05 + 0.07));
  if (badge.empty()) return;
  const ak::TextStyle style = labelStyle(10, 0.88);
  const base::Size sz = ak::measureText(badge, style);
  const base::Rect pill(r.maxX() - sz.width - 34, r.minY() + 10, sz.width + 27, sz.height + 8);
  g.fillRoundedRect(pill, pill.height() / 2, kInk.withAlpha(0.72));
  fillOval(g, {pill.minX() + 8, pill.midY() - 2.4, 4.8, 4.8},
           kTeal.withAlpha(std::fabs(std::sin(M_PI * t / 1.4)) * 0.35 + 0.4));
  drawTextAt(g, badge, style, {pill.minX() + 8 + 4.8 + 5, pill.minY() + 4}, sz);
}

}  // namespace

HUDView::HUDView(base::Rect frame) : View(frame) {}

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

void HUDView::draw(ak::GraphicsContext& g, base::Rect) {
  const double t = base::clock().nowSeconds();
  // The window frame first: the field outline and its pill lie on top of it.
  if (monitorRect) drawWindowFrame(g, *monitorRect, monitorBadge, t);

  // The thinking and outcome labels only ever appear on an outline.
  if (!fieldRect) {
    fieldShown.reset();
    return;
  }
  const base::Rect shown = easedFieldRect(fieldShown, *fieldRect);
  fieldShown = shown;
  const base::Rect r = grownBy(shown, 4);
  const FieldPulse pulse = fieldPulse(thinking, t);
  g.strokeRoundedRect(grownBy(r, 1.5), 11, pulse.outerLineWidth, kTeal.withAlpha(pulse.outerAlpha));
  g.strokeRoundedRect(r, 10, 1.5, kTeal.withAlpha(pulse.innerAlpha));

  const std::string text = pillText(*this, t);
  if (text.empty()) return;
  const ak::TextStyle style = labelStyle(9.5, 0.85);
  const base::Size sz = ak::measureText(text, style);
  base::Rect pill(r.minX() + 2, r.maxY() + 7, sz.width + 27, sz.height + 7);
  // No room above the outline: the pill goes below it.
  if (pill.maxY() > bounds().maxY() - 4) pill.origin.y = r.minY() - pill.height() - 7;
  g.fillRoundedRect(pill, pill.height() / 2, kInk.withAlpha(0.68));
  fillOval(g, {pill.minX() + 7, pill.midY() - 2.2, 4.4, 4.4},
           kTeal.withAlpha(std::fabs(std::sin(M_PI * t / 4.5)) * 0.08 + 0.26 + 0.3));
  drawTextAt(g, text, style, {pill.minX() + 7 + 4.4 + 5, pill.minY() + 3.5}, sz);
}

}  // namespace hud
