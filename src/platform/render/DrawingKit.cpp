#include "platform/render/DrawingKit.h"

#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "base/graphics_handles.h"

namespace desktop_render {
namespace {

using LayoutPtr = base::gfx::Layout;

// Text from other applications may be malformed; pango only takes valid UTF-8.
std::string validUtf8(std::string_view text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

std::string oneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\t', ' ');
  return text;
}

// What every string's layout shares, kept per thread as pango's default font map is: a
// context made afresh for each string costs more than laying out the string itself.
class TextKit {
 public:
  static TextKit& forThread() {
    thread_local TextKit kit;
    return kit;
  }

  // The context, following the transformation and target of `cr` as pango_cairo_create_layout
  // would have it.
  PangoContext* contextFor(cairo_t* cr) {
    pango_cairo_update_context(cr, context_.get());
    return context_.get();
  }

  const PangoFontDescription* font(const TextStyle& style) {
    const double size = std::max(1.0, style.size);
    const FontKey key{style.face, style.weight, size};
    auto found = fonts_.find(key);
    if (found != fonts_.end()) return found->second.get();
    // Sizes come from the painters' styles, so there are few; the bound keeps a caller
    // with ever new sizes from growing this without end.
    if (fonts_.size() >= kMaxFonts) fonts_.clear();
    base::gfx::FontDescription font(pango_font_description_new());
    pango_font_description_set_family(
        font.get(), style.face == FontFace::kMono ? "DejaVu Sans Mono" : "DejaVu Sans");
    pango_font_description_set_absolute_size(font.get(), size * PANGO_SCALE);
    pango_font_description_set_weight(
        font.get(), style.weight == FontWeight::kBold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    return fonts_.emplace(key, std::move(font)).first->second.get();
  }

 private:
  using FontKey = std::tuple<FontFace, FontWeight, double>;
  static constexpr std::size_t kMaxFonts = 64;

  TextKit() : context_(pango_font_map_create_context(pango_cairo_font_map_get_default())) {
    // One pango unit per user-space point: sizes below are in points at any backing scale.
    pango_cairo_context_set_resolution(context_.get(), 72);
    const base::gfx::FontOptions options(cairo_font_options_create());
    // Unhinted metrics keep the layout identical at every backing scale.
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context_.get(), options.get());
  }

  base::gfx::GObject<PangoContext> context_;
  std::map<FontKey, base::gfx::FontDescription> fonts_;
};

LayoutPtr makeLayout(cairo_t* cr, const std::string& text, const TextStyle& style, double width) {
  TextKit& kit = TextKit::forThread();
  LayoutPtr layout(pango_layout_new(kit.contextFor(cr)));
  pango_layout_set_font_description(layout.get(), kit.font(style));

  if (style.underline) {
    const base::gfx::AttrList attrs(pango_attr_list_new());
    pango_attr_list_insert(attrs.get(), pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout.get(), attrs.get());
  }
  if (width > 0) pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
  if (style.wrap == Wrap::kWrapped) {
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  } else if (width > 0) {
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
  }
  switch (style.align) {
    case HAlign::kLeft:
      pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT);
      break;
    case HAlign::kCenter:
      pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
      break;
    case HAlign::kRight:
      pango_layout_set_alignment(layout.get(), PANGO_ALIGN_RIGHT);
      break;
  }
  pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
  return layout;
}

std::string prepared(std::string_view text, const TextStyle& style) {
  std::string valid = validUtf8(text);
  return style.wrap == Wrap::kSingleLine ? oneLine(std::move(valid)) : valid;
}

// The top of the text inside the box.
double textTop(PangoLayout* layout, const base::Rect& box, const TextStyle& style) {
  if (style.wrap == Wrap::kWrapped) return box.y();
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  double height = static_cast<double>(logical.height) / PANGO_SCALE;
  return box.y() + (box.height() - height) / 2;
}

}  // namespace

void setColor(cairo_t* cr, const Color& c) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

base::Rect inset(const base::Rect& r, double dx, double dy) {
  return {r.x() + dx, r.y() + dy, std::max(0.0, r.width() - 2 * dx),
          std::max(0.0, r.height() - 2 * dy)};
}

void roundedRectPath(cairo_t* cr, const base::Rect& r, double radius) {
  double x = r.x(), y = r.y(), w = r.width(), h = r.height();
  radius = std::max(0.0, std::min({radius, w / 2, h / 2}));
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void fillRoundedRect(cairo_t* cr, const base::Rect& r, double radius, const Color& c) {
  roundedRectPath(cr, r, radius);
  setColor(cr, c);
  cairo_fill(cr);
}

void strokeRoundedRect(cairo_t* cr, const base::Rect& r, double radius, const Color& c,
                       double lineWidth) {
  // Strokes sit inside the rectangle so neighbouring controls do not bleed into each other.
  base::Rect inner = inset(r, lineWidth / 2, lineWidth / 2);
  roundedRectPath(cr, inner, std::max(0.0, radius - lineWidth / 2));
  setColor(cr, c);
  cairo_set_line_width(cr, lineWidth);
  cairo_stroke(cr);
}

void dropShadow(cairo_t* cr, const base::Rect& r, double radius, double spread, double opacity,
                double offsetY) {
  // Concentric outlines with falling opacity approximate a Gaussian blur cheaply and look
  // the same at every scale.
  int steps = std::max(1, static_cast<int>(std::ceil(spread)));
  for (int i = steps; i >= 1; --i) {
    double t = static_cast<double>(i) / steps;
    base::Rect grown{r.x() - i, r.y() - i + offsetY, r.width() + 2 * i, r.height() + 2 * i};
    double alpha = opacity * (1 - t) * (1 - t) / steps * 3;
    fillRoundedRect(cr, grown, radius + i, {0, 0, 0, alpha});
  }
}

void drawText(cairo_t* cr, std::string_view text, const base::Rect& box, const TextStyle& style) {
  if (text.empty() || box.width() <= 0 || box.height() <= 0) return;
  std::string content = prepared(text, style);
  LayoutPtr layout = makeLayout(cr, content, style, box.width());
  cairo_save(cr);
  cairo_rectangle(cr, box.x(), box.y(), box.width(), box.height());
  cairo_clip(cr);
  setColor(cr, style.color);
  cairo_move_to(cr, box.x(), textTop(layout.get(), box, style));
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
  // Leave no current point behind: the next shape must not start with a line from here.
  cairo_new_path(cr);
}

base::Size measureText(cairo_t* cr, std::string_view text, const TextStyle& style) {
  TextStyle single = style;
  single.wrap = Wrap::kSingleLine;
  std::string content = prepared(text, single);
  LayoutPtr layout = makeLayout(cr, content, single, -1);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return {static_cast<double>(logical.width) / PANGO_SCALE,
          static_cast<double>(logical.height) / PANGO_SCALE};
}

base::Rect caretRect(cairo_t* cr, std::string_view text, std::int64_t utf16Offset,
                     const base::Rect& box, const TextStyle& style) {
  std::string content = prepared(text, style);
  LayoutPtr layout = makeLayout(cr, content, style, box.width());
  // Walk the UTF-8 text counting UTF-16 units to find the byte index of the caret.
  std::size_t index = 0;
  std::int64_t units = 0;
  while (index < content.size() && units < utf16Offset) {
    const char* next = g_utf8_next_char(content.data() + index);
    gunichar c = g_utf8_get_char(content.data() + index);
    units += c > 0xFFFF ? 2 : 1;
    index = static_cast<std::size_t>(next - content.data());
  }
  index = std::min(index, content.size());
  PangoRectangle strong;
  pango_layout_get_cursor_pos(layout.get(), static_cast<int>(index), &strong, nullptr);
  double top = textTop(layout.get(), box, style);
  return {box.x() + static_cast<double>(strong.x) / PANGO_SCALE,
          top + static_cast<double>(strong.y) / PANGO_SCALE, 1.5,
          static_cast<double>(strong.height) / PANGO_SCALE};
}

void prepareText(double scale) {
  const base::gfx::Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  const base::gfx::Context context(cairo_create(surface.get()));
  cairo_t* cr = context.get();
  cairo_scale(cr, scale, scale);
  // The painters' default style and its bold: nearly every window sets text in both.
  TextStyle style;
  drawText(cr, "Ag", {0, 0, 1, 1}, style);
  style.weight = FontWeight::kBold;
  drawText(cr, "Ag", {0, 0, 1, 1}, style);
}

}  // namespace desktop_render
