/*
 * Turns styled runs into Pango layouts, one per paragraph, to measure, hit-test, highlight and
 * draw text. The runs are split at line feeds, then stacked downwards as laid-out boxes that share
 * one line limit. Measuring, hit-testing, selection and drawing all go through that same layout
 * step, so they agree as long as they get the same text and options. Character positions are byte
 * offsets into the joined text of the runs, where the line feed between two paragraphs counts as
 * one byte. Paragraphs point at the attributes inside the string's runs, so the string must stay
 * unchanged while they are in use.
 */
#include "platform/appkit/AttributedString.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "base/graphics_handles.h"
#include "base/text.h"
#include "platform/appkit/LayerRenderer.h"

namespace platform::appkit {
namespace {

namespace gfx = base::gfx;

// Pango colours are 16 bits a channel. Values outside 0...1 are clamped first, as they would wrap
// in the cast; 0.5 becomes 32768.
guint16 channel(double v) {
  return static_cast<guint16>(std::lround(std::clamp(v, 0.0, 1.0) * 65535));
}

// One paragraph: its runs (byte ranges into `text`) and its style.
struct Paragraph {
  std::string text;
  struct Span {
    // Half-open range in bytes of the paragraph's text, not of the run it came from.
    std::size_t begin, end;
    // Borrowed from the string's run.
    const TextAttributes* attributes;
  };
  std::vector<Span> spans;
  const TextAttributes* first = nullptr;  // style of the paragraph, font of an empty one
};

std::vector<Paragraph> paragraphsOf(const AttributedString& s) {
  // There is one paragraph to begin with and one more for each line feed, so the result is never
  // empty. Runs "ab\nc" and "d\n" give "ab", "cd" and an empty third paragraph; "cd" has the spans
  // 0 to 1 and 1 to 2, one from each run.
  std::vector<Paragraph> out(1);
  for (const auto& run : s.runs()) {
    std::size_t pos = 0;
    while (pos <= run.text.size()) {
      const std::size_t nl = run.text.find('\n', pos);
      const std::size_t end = nl == std::string::npos ? run.text.size() : nl;
      Paragraph& p = out.back();
      if (p.first == nullptr) p.first = &run.attributes;
      if (end > pos) {
        p.spans.push_back({p.text.size(), p.text.size() + (end - pos), &run.attributes});
        p.text.append(run.text, pos, end - pos);
      }
      if (nl == std::string::npos) break;
      // This may move the vector's elements, so the reference p must not be used after it.
      out.emplace_back();
      pos = nl + 1;
      // A line feed at the very end of a run opens a paragraph whose style comes from what
      // follows; until then it borrows the line feed's.
      if (pos == run.text.size()) out.back().first = &run.attributes;
    }
  }
  // Empty paragraphs styled by the next run's first character, when there is one.
  for (auto& p : out) {
    // A style borrowed from a line feed gives way to that of the paragraph's first real character.
    if (!p.spans.empty()) p.first = p.spans.front().attributes;
  }
  if (out.back().first == nullptr)
    out.back().first = s.runs().empty() ? nullptr : &s.runs().back().attributes;
  return out;
}

PangoAlignment alignmentOf(TextAlignment a) {
  switch (a) {
    case TextAlignment::kLeft:
      return PANGO_ALIGN_LEFT;
    case TextAlignment::kCenter:
      return PANGO_ALIGN_CENTER;
    case TextAlignment::kRight:
      return PANGO_ALIGN_RIGHT;
  }
  return PANGO_ALIGN_LEFT;
}

// Both passes lay out the same text in the same fonts; they differ in colours and in whether
// backgrounds are drawn.
enum class Pass { kText, kShadow };

// Positions are in user units from the text's origin, already divided by PANGO_SCALE.
struct LaidOut {
  gfx::Layout layout;
  double x = 0;  // left edge of the layout box
  double y = 0;  // top of the paragraph
  double height = 0;
};

// Lays out every paragraph (with the line limit spread over them) for measuring or drawing.
// In the shadow pass only runs with `shadow` show, in the shadow's colour.
std::vector<LaidOut> layOut(PangoContext* context, const AttributedString& text,
                            const TextLayoutOptions& options, Pass pass, const TextShadow* shadow) {
  std::vector<LaidOut> out;
  // An infinite, NaN, zero or negative width means no wrapping.
  const bool bounded = std::isfinite(options.width) && options.width > 0;
  // Here -1 stands for no limit, while 0 means the limit is used up and ends the loop. The result
  // may then hold fewer entries than paragraphsOf gives, so code that walks both must check both
  // sizes.
  int remaining = options.lineLimit > 0 ? options.lineLimit : -1;
  double y = 0;
  bool firstParagraph = true;
  for (const Paragraph& para : paragraphsOf(text)) {
    if (remaining == 0) break;
    static const TextAttributes kDefault;
    const TextAttributes& style = para.first != nullptr ? *para.first : kDefault;
    const ParagraphStyle& ps = style.paragraph;
    LaidOut lo;
    lo.layout.reset(pango_layout_new(context));
    PangoLayout* layout = lo.layout.get();
    pango_layout_set_text(layout, para.text.c_str(), static_cast<int>(para.text.size()));
    // The spans set their own fonts; this one gives an empty paragraph its line height.
    const gfx::FontDescription base(newFontDescription(style.font));
    pango_layout_set_font_description(layout, base.get());
    const gfx::AttrList attrs(pango_attr_list_new());
    for (const auto& span : para.spans) {
      const TextAttributes& a = *span.attributes;
      auto insert = [&](PangoAttribute* attr) {
        attr->start_index = static_cast<guint>(span.begin);
        attr->end_index = static_cast<guint>(span.end);
        // The list takes ownership of the attribute, so it is not freed here.
        pango_attr_list_insert(attrs.get(), attr);
      };
      const gfx::FontDescription desc(newFontDescription(a.font));
      insert(pango_attr_font_desc_new(desc.get()));
      if (a.font.hasMonospacedDigits()) insert(pango_attr_font_features_new("tnum=1"));
      Color fg = a.foreground;
      // Runs without this shadow are made invisible rather than left out, so the glyphs that do
      // show keep the places they have in the text pass.
      if (pass == Pass::kShadow)
        fg = a.shadow && shadow && *a.shadow == *shadow ? shadow->color : Color::clear();
      insert(pango_attr_foreground_new(channel(fg.red), channel(fg.green), channel(fg.blue)));
      // Pango reads an alpha of 0 as "unset"; 1 in 65535 is as invisible.
      insert(pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(fg.alpha))));
      // A background drawn in the shadow pass would turn the glyphs' silhouette into a filled box.
      if (pass == Pass::kText && a.background && !a.background->isClear()) {
        const Color& bg = *a.background;
        insert(pango_attr_background_new(channel(bg.red), channel(bg.green), channel(bg.blue)));
        insert(pango_attr_background_alpha_new(std::max<guint16>(1, channel(bg.alpha))));
      }
    }
    pango_layout_set_attributes(layout, attrs.get());
    pango_layout_set_alignment(layout, alignmentOf(ps.alignment));
    if (ps.lineSpacing > 0 && std::isfinite(ps.lineSpacing))
      pango_layout_set_spacing(layout, static_cast<int>(ps.lineSpacing * PANGO_SCALE));

    // The first line starts at firstLineHeadIndent, the others at headIndent.
    const double first = std::max(0.0, ps.firstLineHeadIndent), head = std::max(0.0, ps.headIndent);
    // Pango indents the first line by a positive indent, the others by a negative one.
    lo.x = std::min(first, head);
    // With a first-line indent of 30 and a head indent of 10, x is 10 and the indent 20. With 0
    // and 20, x is 0 and the indent -20, which moves every line but the first.
    pango_layout_set_indent(layout, static_cast<int>((first - head) * PANGO_SCALE));
    if (bounded) {
      // The box starts at x, so a width of 200 with x 10 leaves 190 for wrapping. The minimum of 1
      // matters because Pango takes a width of -1 as no wrapping at all.
      pango_layout_set_width(layout,
                             static_cast<int>(std::max(1.0, options.width - lo.x) * PANGO_SCALE));
      const bool byChar = ps.lineBreakMode == LineBreakMode::kCharWrapping;
      // The word mode still breaks inside a word that is too long for a line by itself.
      pango_layout_set_wrap(layout, byChar ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
      if (ps.lineBreakMode == LineBreakMode::kTruncatingTail) {
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        // A negative height counts lines, so this keeps the paragraph to a single line.
        pango_layout_set_height(layout, -1);
      }
    }
    if (remaining > 0 && pango_layout_get_line_count(layout) > remaining) {
      // The last visible line ends in an ellipsis; pango needs a width to ellipsize at.
      pango_layout_set_height(layout, -remaining);
      if (bounded) pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
    int lines = pango_layout_get_line_count(layout);
    // With a limit of 3 and paragraphs of two and four lines, the first leaves 1, the second shows
    // one line and leaves 0, and a third is not laid out.
    if (remaining > 0) {
      lines = std::min(lines, remaining);
      remaining -= lines;
    }
    if (!firstParagraph && ps.paragraphSpacingBefore > 0 &&
        std::isfinite(ps.paragraphSpacingBefore)) {
      y += ps.paragraphSpacingBefore;
    }
    // Pango puts the line spacing only between lines of one layout, so the gap between two
    // paragraphs is added here.
    if (!firstParagraph && ps.lineSpacing > 0 && std::isfinite(ps.lineSpacing)) y += ps.lineSpacing;
    // The height of the lines that show.
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    // Ends as the bottom edge of the last line that shows; the extents of the whole layout could
    // include lines past the limit.
    double bottom = 0;
    for (int i = 0; i < lines; ++i) {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(it, nullptr, &logical);
      bottom = static_cast<double>(logical.y + logical.height) / PANGO_SCALE;
      if (!pango_layout_iter_next_line(it)) break;
    }
    pango_layout_iter_free(it);
    lo.y = y;
    lo.height = bottom;
    y += bottom;
    firstParagraph = false;
    out.push_back(std::move(lo));
  }
  return out;
}

// With metric hinting off, glyph advances are not rounded to whole pixels.
gfx::GObject<PangoContext> measuringContext() {
  gfx::GObject<PangoContext> ctx(pango_font_map_create_context(pango_cairo_font_map_get_default()));
  const gfx::FontOptions opts(cairo_font_options_create());
  cairo_font_options_set_hint_metrics(opts.get(), CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(ctx.get(), opts.get());
  return ctx;
}

void drawPass(cairo_t* cr, const std::vector<LaidOut>& paragraphs, base::Point origin) {
  for (const LaidOut& p : paragraphs) {
    // Clips intersect, so without the save and restore each paragraph would be cut by the clip of
    // the one before it.
    cairo_save(cr);
    // Lines beyond the limit are cut off (pango only drops them when ellipsizing).
    cairo_rectangle(cr, origin.x - 1e4, origin.y + p.y, 2e4 + 1e6, p.height);
    cairo_clip(cr);
    cairo_move_to(cr, origin.x + p.x, origin.y + p.y);
    pango_cairo_show_layout(cr, p.layout.get());
    cairo_restore(cr);
  }
}

}  // namespace

void AttributedString::append(std::string_view text, TextAttributes attributes) {
  // No empty run is stored, and Pango needs valid UTF-8. Byte offsets refer to the stored text,
  // after the replacement.
  if (text.empty()) return;
  runs_.push_back({base::text::replaceInvalidUtf8(text), std::move(attributes)});
}

void AttributedString::append(const AttributedString& other) {
  for (const auto& r : other.runs_) runs_.push_back(r);
}

void AttributedString::prepend(std::string_view text, TextAttributes attributes) {
  if (text.empty()) return;
  // Shifts every offset obtained earlier by the length of the stored text.
  runs_.insert(runs_.begin(), Run{base::text::replaceInvalidUtf8(text), std::move(attributes)});
}

std::string AttributedString::string() const {
  std::string s;
  for (const auto& r : runs_) s += r.text;
  return s;
}

base::Size boundingSize(const AttributedString& text, const TextLayoutOptions& options) {
  if (text.isEmpty()) return {0, 0};
  auto ctx = measuringContext();
  const auto paragraphs = layOut(ctx.get(), text, options, Pass::kText, nullptr);
  double width = 0, height = 0;
  for (const LaidOut& p : paragraphs) {
    PangoRectangle logical;
    pango_layout_get_extents(p.layout.get(), nullptr, &logical);
    // The right edge counts from the text's origin, indent included: x 10 and a logical box from 0
    // to 90 give 100.
    width = std::max(width, p.x + static_cast<double>(logical.x + logical.width) / PANGO_SCALE);
    height = std::max(height, p.y + p.height);
  }
  return {width, height};
}

std::size_t characterIndexAt(const AttributedString& text, const TextLayoutOptions& options,
                             base::Point point) {
  if (text.isEmpty()) return 0;
  auto ctx = measuringContext();
  const auto laidOut = layOut(ctx.get(), text, options, Pass::kText, nullptr);
  const auto paragraphs = paragraphsOf(text);
  std::size_t start = 0;
  for (std::size_t i = 0; i < laidOut.size() && i < paragraphs.size(); ++i) {
    const LaidOut& p = laidOut[i];
    // The first paragraph whose bottom lies below the point takes it; points under the text go to
    // the last one laid out.
    if (point.y < p.y + p.height || i + 1 == laidOut.size()) {
      int index = 0, trailing = 0;
      // A point above the paragraph is treated as being on its top edge.
      pango_layout_xy_to_index(p.layout.get(), static_cast<int>((point.x - p.x) * PANGO_SCALE),
                               static_cast<int>(std::max(0.0, point.y - p.y) * PANGO_SCALE), &index,
                               &trailing);
      const std::string& t = paragraphs[i].text;
      std::size_t at = std::min(static_cast<std::size_t>(std::max(0, index)), t.size());
      // Past a character's middle the boundary after it is nearer.
      for (int k = 0; k < trailing && at < t.size(); ++k) {
        // Moves over one whole UTF-8 character: the first byte, then its continuation bytes
        // (10xxxxxx). A two-byte character at 3 leads to 5.
        ++at;
        while (at < t.size() && (static_cast<unsigned char>(t[at]) & 0xC0) == 0x80) ++at;
      }
      return start + at;
    }
    // The extra byte is the line feed, so in "ab\ncd" the second paragraph starts at 3.
    start += paragraphs[i].text.size() + 1;
  }
  return std::min(start, text.string().size());
}

std::vector<base::Rect> selectionRects(const AttributedString& text,
                                       const TextLayoutOptions& options, std::size_t begin,
                                       std::size_t end) {
  std::vector<base::Rect> out;
  if (text.isEmpty() || begin >= end) return out;
  auto ctx = measuringContext();
  const auto laidOut = layOut(ctx.get(), text, options, Pass::kText, nullptr);
  const auto paragraphs = paragraphsOf(text);
  std::size_t start = 0;
  for (std::size_t i = 0; i < laidOut.size() && i < paragraphs.size(); ++i) {
    const std::size_t length = paragraphs[i].text.size();
    // For "ab\ncd" and the range 1 to 4, the first paragraph gets 1 to 2 and the second 3 to 4,
    // which is 0 to 1 within it. A selected line feed adds no rectangle, and an end past the text
    // is cut back.
    const std::size_t from = std::max(begin, start), to = std::min(end, start + length);
    if (from < to) {
      const LaidOut& p = laidOut[i];
      PangoLayoutIter* it = pango_layout_get_iter(p.layout.get());
      do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
        // Line indices are bytes within the paragraph, so its start is taken off first.
        const int lineFrom = std::max(line->start_index, static_cast<int>(from - start));
        const int lineTo = std::min(line->start_index + line->length, static_cast<int>(to - start));
        if (lineFrom < lineTo) {
          PangoRectangle logical;
          pango_layout_iter_get_line_extents(it, nullptr, &logical);
          int* ranges = nullptr;
          int n = 0;
          // Mixed writing directions can split one selection into several ranges. They are
          // relative to the layout, not the line, so only the paragraph's x is added. The array is
          // ours to free.
          pango_layout_line_get_x_ranges(line, lineFrom, lineTo, &ranges, &n);
          for (int r = 0; r < n; ++r) {
            const double x0 = static_cast<double>(ranges[2 * r]) / PANGO_SCALE;
            const double x1 = static_cast<double>(ranges[2 * r + 1]) / PANGO_SCALE;
            out.push_back({p.x + x0, p.y + static_cast<double>(logical.y) / PANGO_SCALE, x1 - x0,
                           static_cast<double>(logical.height) / PANGO_SCALE});
          }
          g_free(ranges);
        }
      } while (pango_layout_iter_next_line(it));
      pango_layout_iter_free(it);
    }
    start += length + 1;
  }
  return out;
}

void drawAttributedString(cairo_t* cr, const AttributedString& text, base::Point origin,
                          const TextLayoutOptions& options) {
  if (cr == nullptr || text.isEmpty()) return;
  // Made only for its context, which is set up for this cairo target. The probe owns that context
  // and has to outlive its use below.
  const gfx::Layout probe(pango_cairo_create_layout(cr));
  PangoContext* context = pango_layout_get_context(probe.get());
  const gfx::FontOptions opts(cairo_font_options_create());
  // Must match measuringContext, or lines could break elsewhere than where they were measured.
  cairo_font_options_set_hint_metrics(opts.get(), CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, opts.get());

  // Shadows first, one pass per distinct shadow, each blurred as a whole.
  std::vector<TextShadow> shadows;
  for (const auto& r : text.runs()) {
    const auto& sh = r.attributes.shadow;
    if (sh && !sh->color.isClear() &&
        std::find(shadows.begin(), shadows.end(), *sh) == shadows.end()) {
      shadows.push_back(*sh);
    }
  }
  for (const TextShadow& sh : shadows) {
    // Colours are part of the layout's attributes, so each shadow needs a layout of its own.
    const auto paragraphs = layOut(context, text, options, Pass::kShadow, &sh);
    cairo_push_group(cr);
    drawPass(cr, paragraphs, origin);
    const gfx::Pattern group(cairo_pop_group(cr));
    // The group's alpha already includes that of the shadow's colour, which is why the colour is
    // passed on as opaque.
    if (sh.blurRadius > 0) {
      // The group holds the silhouette in the shadow's colour; its alpha is what blurs.
      ca::paintShadowOf(cr, group.get(), sh.color.withAlpha(1), 1, sh.blurRadius, sh.offset);
    } else {
      cairo_save(cr);
      // The translation has to come before the source is set, since cairo fixes a pattern's
      // position by the matrix in force at that moment.
      cairo_translate(cr, sh.offset.width, sh.offset.height);
      cairo_set_source(cr, group.get());
      cairo_paint(cr);
      cairo_restore(cr);
    }
  }
  // Drawn last, so that the text lies over every shadow, including those of neighbouring runs.
  drawPass(cr, layOut(context, text, options, Pass::kText, nullptr), origin);
}

}  // namespace platform::appkit
