/*
 * Lays out text with pango, for measuring and for drawing, and keeps the two in agreement.
 * measureTextUncached() and drawText() both turn metric hinting off and rely on configure() and
 * limitedHeight(), so wrapping, ellipses and line limits follow the same rules. measureText() and
 * the metric getters of Font put small per-thread caches in front of that work. Lengths are
 * multiplied by PANGO_SCALE on their way into pango and divided by it on the way back.
 */
#include "platform/appkit/Text.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <memory>
#include <string>

#include "base/graphics_handles.h"
#include "base/kept_few.h"
#include "base/text.h"

namespace platform::appkit {
namespace {

// DejaVu ships with the system image; these are what the user-interface fonts resolve to.
constexpr const char* kSystemFamily = "DejaVu Sans";
constexpr const char* kMonospacedFamily = "DejaVu Sans Mono";

PangoWeight pangoWeight(FontWeight w) {
  switch (w) {
    case FontWeight::kUltraLight:
      return PANGO_WEIGHT_ULTRALIGHT;
    case FontWeight::kThin:
      return PANGO_WEIGHT_THIN;
    case FontWeight::kLight:
      return PANGO_WEIGHT_LIGHT;
    case FontWeight::kRegular:
      return PANGO_WEIGHT_NORMAL;
    case FontWeight::kMedium:
      return PANGO_WEIGHT_MEDIUM;
    case FontWeight::kSemibold:
      return PANGO_WEIGHT_SEMIBOLD;
    case FontWeight::kBold:
      return PANGO_WEIGHT_BOLD;
    case FontWeight::kHeavy:
      return PANGO_WEIGHT_HEAVY;
    case FontWeight::kBlack:
      return PANGO_WEIGHT_ULTRAHEAVY;
  }
  // Reached only by a value outside the enumeration, which is treated as regular.
  return PANGO_WEIGHT_NORMAL;
}

template <typename T>
using GPtr = base::gfx::GObject<T>;
using FontDesc = base::gfx::FontDescription;

FontDesc describe(const Font& f) {
  FontDesc d(pango_font_description_new());
  pango_font_description_set_family(d.get(), f.family().c_str());
  pango_font_description_set_weight(d.get(), pangoWeight(f.weight()));
  // Absolute size: one point is one user-space unit, independent of the resolution.
  const double size = std::isfinite(f.pointSize()) && f.pointSize() > 0 ? f.pointSize() : 13;
  // Pango counts in 1/1024 of a unit, so size 13 is passed as 13312.
  pango_font_description_set_absolute_size(d.get(), size * PANGO_SCALE);
  return d;
}

// Measuring needs no surface: a context of the cairo font map, with hinting of metrics off
// so measured and drawn sizes agree at every backing scale.
GPtr<PangoContext> measuringContext() {
  // The default font map belongs to pango and must not be released here; the context created from
  // it is owned by the returned pointer.
  PangoFontMap* map = pango_cairo_font_map_get_default();
  GPtr<PangoContext> ctx(pango_font_map_create_context(map));
  cairo_font_options_t* opts = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(ctx.get(), opts);
  // The context has taken its own copy of the options, so they can be freed at once.
  cairo_font_options_destroy(opts);
  return ctx;
}

void configure(PangoLayout* layout, std::string_view text, const TextStyle& style,
               double maxWidth) {
  const std::string valid = base::text::replaceInvalidUtf8(text);
  pango_layout_set_text(layout, valid.c_str(), static_cast<int>(valid.size()));
  FontDesc d = describe(style.font);
  pango_layout_set_font_description(layout, d.get());
  switch (style.alignment) {
    case TextAlignment::kLeft:
      pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
      break;
    case TextAlignment::kCenter:
      pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
      break;
    case TextAlignment::kRight:
      pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
      break;
  }
  // A zero, negative, infinite or NaN width leaves the layout without a width: lines then break
  // only where the text itself has breaks, and no ellipsis is applied.
  const bool bounded = std::isfinite(maxWidth) && maxWidth > 0;
  if (bounded) {
    // The cap keeps the product inside an int: 1e6 * 1024 is about 1.02e9, below the limit of
    // about 2.15e9.
    pango_layout_set_width(layout, static_cast<int>(std::min(maxWidth, 1e6) * PANGO_SCALE));
    // Breaks between words, and inside a word only when it does not fit on a line by itself.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  PangoEllipsizeMode mode = PANGO_ELLIPSIZE_NONE;
  switch (style.truncation) {
    case Truncation::kNone:
      mode = PANGO_ELLIPSIZE_NONE;
      break;
    case Truncation::kHead:
      mode = PANGO_ELLIPSIZE_START;
      break;
    case Truncation::kMiddle:
      mode = PANGO_ELLIPSIZE_MIDDLE;
      break;
    case Truncation::kTail:
      mode = PANGO_ELLIPSIZE_END;
      break;
  }
  if (style.lineLimit > 0) {
    // A negative height is a line count for pango; ellipsizing needs a width to act on.
    pango_layout_set_height(layout, -style.lineLimit);
    // Pango applies this limit to each paragraph, not to the whole text. With a limit of 2, three
    // one-line paragraphs still give three lines, and limitedHeight() has to cut the third.
    if (bounded) pango_layout_set_ellipsize(layout, mode);
  } else if (bounded && mode != PANGO_ELLIPSIZE_NONE) {
    // Without a line limit the text must wrap freely even though the style asks for truncation: at
    // pango's default height, ellipsizing would reduce each paragraph to a single line.
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
  }
}

// Pango applies a line limit only when ellipsizing; without truncation the extra lines are
// cut off by hand (the height of the first `lineLimit` lines).
double limitedHeight(PangoLayout* layout, const TextStyle& style, double fullHeight) {
  if (style.lineLimit <= 0 || pango_layout_get_line_count(layout) <= style.lineLimit)
    return fullHeight;
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  double bottom = fullHeight;
  // The iterator starts on the first line, so a limit of 3 takes two steps to reach the last line
  // kept. The early return above guarantees that this line exists.
  for (int i = 0; i < style.lineLimit - 1; ++i) pango_layout_iter_next_line(it);
  PangoRectangle logical;
  pango_layout_iter_get_line_extents(it, nullptr, &logical);
  // The extents are relative to the top of the layout, so the bottom of this line is the height of
  // all lines down to it: a second line at y 15 with height 15 gives 30.
  bottom = static_cast<double>(logical.y + logical.height) / PANGO_SCALE;
  pango_layout_iter_free(it);
  return bottom;
}

}  // namespace

Font::Font(std::string family, double size, FontWeight weight, bool monospaced)
    : family_(std::move(family)), size_(size), weight_(weight), monospaced_(monospaced) {}

Font Font::systemFont(double size, FontWeight weight) {
  return Font(kSystemFamily, size, weight, false);
}
Font Font::monospacedSystemFont(double size, FontWeight weight) {
  return Font(kMonospacedFamily, size, weight, true);
}

Font Font::monospacedDigitSystemFont(double size, FontWeight weight) {
  Font f(kSystemFamily, size, weight, false);
  // The flag takes part in the comparison of fonts, so this font and the plain system font of the
  // same size get separate cache entries.
  f.monospacedDigits_ = true;
  return f;
}

PangoFontDescription* newFontDescription(const Font& font) {
  // Gives up ownership, so the caller has to free the result with pango_font_description_free().
  return describe(font).release();
}

std::optional<Font> Font::named(std::string_view family, double size, FontWeight weight) {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoFontFamily** families = nullptr;
  int n = 0;
  pango_font_map_list_families(map, &families, &n);
  std::optional<Font> found;
  for (int i = 0; i < n && !found; ++i) {
    PangoFontFamily* f = families[i];
    // The match is exact, including upper and lower case; a name that differs only in case finds
    // no font.
    if (family == pango_font_family_get_name(f)) {
      found = Font(std::string(family), size, weight, pango_font_family_is_monospace(f) != 0);
    }
  }
  // Only the array is ours to free; the families in it belong to the font map.
  g_free(families);
  return found;
}

namespace {

// A font's line metrics in points, read once per thread for the last few fonts asked about:
// views ask for them at every frame they lay out.
struct LineMetrics {
  double ascent = 0, descent = 0, height = 0;
};

LineMetrics lineMetrics(const Font& font) {
  struct Kept {
    Font font;
    LineMetrics metrics;
  };
  thread_local base::KeptFew<Kept, 16> kept;
  if (const Kept* k = kept.find([&](const Kept& k) { return k.font == font; })) return k->metrics;
  auto ctx = measuringContext();
  FontDesc d = describe(font);
  PangoFontMetrics* m = pango_context_get_metrics(ctx.get(), d.get(), nullptr);
  LineMetrics metrics;
  metrics.ascent = static_cast<double>(pango_font_metrics_get_ascent(m)) / PANGO_SCALE;
  metrics.descent = static_cast<double>(pango_font_metrics_get_descent(m)) / PANGO_SCALE;
  int h = pango_font_metrics_get_height(m);
  // Pango reports 0 when the font gives no line height; ascent plus descent then stands in for it.
  if (h <= 0) h = pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m);
  metrics.height = static_cast<double>(h) / PANGO_SCALE;
  pango_font_metrics_unref(m);
  return kept.keep({font, metrics}).metrics;
}

}  // namespace

double Font::ascender() const {
  return lineMetrics(*this).ascent;
}

double Font::descender() const {
  return lineMetrics(*this).descent;
}

double Font::lineHeight() const {
  return lineMetrics(*this).height;
}

namespace {

// What a measurement depends on: the text, the font, how lines are limited and cut, the width.
struct Measurement {
  std::string text;
  Font font;
  TextAlignment alignment = TextAlignment::kLeft;
  int lineLimit = 0;
  Truncation truncation = Truncation::kTail;
  double maxWidth = 0;
  base::Size measured;

  // Colour is left out because it does not change the size, so styles that differ only in colour
  // share an entry. The text is compared last, after the cheaper fields. A NaN width equals
  // nothing, itself included, and is measured anew each time.
  bool sameAs(std::string_view t, const TextStyle& s, double w) const {
    return maxWidth == w && alignment == s.alignment && lineLimit == s.lineLimit &&
           truncation == s.truncation && font == s.font && text == t;
  }
};

}  // namespace

base::Size measureText(std::string_view text, const TextStyle& style, double maxWidth) {
  // Views measure the same few labels at every frame they draw, and each measurement lays the
  // text out anew: the last few are kept, per thread (layouts are not shared between threads).
  thread_local base::KeptFew<Measurement, 32> kept;
  if (const Measurement* m =
          kept.find([&](const Measurement& m) { return m.sameAs(text, style, maxWidth); }))
    return m->measured;
  const base::Size measured = measureTextUncached(text, style, maxWidth);
  // The values are matched to the members of Measurement by position, so the order here must
  // follow the order of declaration there.
  kept.keep({std::string(text), style.font, style.alignment, style.lineLimit, style.truncation,
             maxWidth, measured});
  return measured;
}

base::Size measureTextUncached(std::string_view text, const TextStyle& style, double maxWidth) {
  auto ctx = measuringContext();
  GPtr<PangoLayout> layout(pango_layout_new(ctx.get()));
  configure(layout.get(), text, style, maxWidth);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  const double w = static_cast<double>(logical.width) / PANGO_SCALE;
  const double h =
      limitedHeight(layout.get(), style, static_cast<double>(logical.height) / PANGO_SCALE);
  // Rounds up so that a box of the measured size is not narrower than its text: a width of 40.2 is
  // reported as 41.
  return {std::ceil(w), std::ceil(h)};
}

void drawText(cairo_t* cr, std::string_view text, const TextStyle& style, base::Rect rect) {
  if (cr == nullptr) return;
  GPtr<PangoLayout> layout(pango_cairo_create_layout(cr));
  cairo_font_options_t* opts = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout.get()), opts);
  cairo_font_options_destroy(opts);
  // The layout has to be told that the options of its context changed, or it could go on using
  // results computed with the old ones.
  pango_layout_context_changed(layout.get());
  // Only the width of the rectangle shapes the layout. Its height is not read, so long text runs
  // past the bottom edge.
  configure(layout.get(), text, style, rect.width());
  // Paired with the restore at the end, so the clip and the source colour set here do not carry
  // over to the caller's later drawing.
  cairo_save(cr);
  if (style.lineLimit > 0 && pango_layout_get_line_count(layout.get()) > style.lineLimit) {
    PangoRectangle logical;
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    const double h =
        limitedHeight(layout.get(), style, static_cast<double>(logical.height) / PANGO_SCALE);
    // The clip is meant to cut lines below the limit, not to trim sideways, so it widens to the
    // text where that is wider than the rectangle, as with an unbounded width.
    cairo_rectangle(cr, rect.x(), rect.y(),
                    std::max(rect.width(), static_cast<double>(logical.width) / PANGO_SCALE), h);
    cairo_clip(cr);
  }
  cairo_move_to(cr, rect.x(), rect.y());
  cairo_set_source_rgba(cr, style.color.red, style.color.green, style.color.blue,
                        style.color.alpha);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

}  // namespace platform::appkit
