#include "chip/StyledText.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "base/text.h"

namespace chip {
namespace {

namespace ak = platform::appkit;

struct GObjectDeleter {
  void operator()(void* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectDeleter>;

struct AttrListDeleter {
  void operator()(PangoAttrList* l) const { pango_attr_list_unref(l); }
};
struct FontDescDeleter {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
using FontDesc = std::unique_ptr<PangoFontDescription, FontDescDeleter>;
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
struct CairoDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Cairo = std::unique_ptr<cairo_t, CairoDeleter>;

PangoWeight pangoWeight(ak::FontWeight w) {
  switch (w) {
    case ak::FontWeight::kUltraLight:
      return PANGO_WEIGHT_ULTRALIGHT;
    case ak::FontWeight::kThin:
      return PANGO_WEIGHT_THIN;
    case ak::FontWeight::kLight:
      return PANGO_WEIGHT_LIGHT;
    case ak::FontWeight::kRegular:
      return PANGO_WEIGHT_NORMAL;
    case ak::FontWeight::kMedium:
      return PANGO_WEIGHT_MEDIUM;
    case ak::FontWeight::kSemibold:
      return PANGO_WEIGHT_SEMIBOLD;
    case ak::FontWeight::kBold:
      return PANGO_WEIGHT_BOLD;
    case ak::FontWeight::kHeavy:
      return PANGO_WEIGHT_HEAVY;
    case ak::FontWeight::kBlack:
      return PANGO_WEIGHT_ULTRAHEAVY;
  }
  return PANGO_WEIGHT_NORMAL;
}

FontDesc describe(const ak::Font& f) {
  FontDesc d(pango_font_description_new());
  pango_font_description_set_family(d.get(), f.family().c_str());
  pango_font_description_set_weight(d.get(), pangoWeight(f.weight()));
  // Absolute size: one point is one user-space unit, whatever the scale of the picture.
  const double size = std::isfinite(f.pointSize()) && f.pointSize() > 0 ? f.pointSize() : 13;
  pango_font_description_set_absolute_size(d.get(), size * PANGO_SCALE);
  return d;
}

guint16 channel(double v) {
  return static_cast<guint16>(std::lround(std::clamp(v, 0.0, 1.0) * 65535));
}

void addColorAttributes(PangoAttrList* list, ak::Color c, bool background, guint start, guint end) {
  PangoAttribute* colour =
      background ? pango_attr_background_new(channel(c.red), channel(c.green), channel(c.blue))
                 : pango_attr_foreground_new(channel(c.red), channel(c.green), channel(c.blue));
  PangoAttribute* alpha =
      background ? pango_attr_background_alpha_new(std::max<guint16>(1, channel(c.alpha)))
                 : pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(c.alpha)));
  for (PangoAttribute* a : {colour, alpha}) {
    a->start_index = start;
    a->end_index = end;
    pango_attr_list_insert(list, a);
  }
}

// One piece of a run inside a paragraph.
struct Piece {
  const TextRun* run;
  std::string text;
};
struct Paragraph {
  ParagraphStyle style;
  const TextRun* firstRun = nullptr;  // gives an empty paragraph its line height
  std::vector<Piece> pieces;
  // Only the start of the paragraph's text: its last line is not one of the whole text's.
  bool cut = false;
};

std::vector<Paragraph> paragraphsOf(const std::vector<TextRun>& runs) {
  std::vector<Paragraph> out;
  if (runs.empty()) return out;
  out.emplace_back();
  bool styled = false;
  for (const TextRun& run : runs) {
    const std::string text = base::text::replaceInvalidUtf8(run.text);
    std::size_t start = 0;
    for (;;) {
      const std::size_t nl = text.find('\n', start);
      const std::string piece =
          text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      Paragraph& p = out.back();
      if (p.firstRun == nullptr) p.firstRun = &run;
      if (!piece.empty()) {
        if (!styled) {
          p.style = run.paragraph;
          p.firstRun = &run;
          styled = true;
        }
        p.pieces.push_back({&run, piece});
      }
      if (nl == std::string::npos) break;
      // A line feed ends the paragraph; the next one takes its style from its own first text.
      if (!styled) p.style = run.paragraph;
      out.emplace_back();
      styled = false;
      start = nl + 1;
    }
  }
  if (!styled && out.back().firstRun != nullptr) out.back().style = out.back().firstRun->paragraph;
  return out;
}

enum class Pass { kText, kShadowMask };

// A pango layout of one paragraph, `width` points wide, its first line and further lines placed
// after `xOffset` as the paragraph's indents ask.
GPtr<PangoLayout> layoutOf(PangoContext* ctx, const Paragraph& p, double width, Pass pass,
                           double& xOffset) {
  GPtr<PangoLayout> layout(pango_layout_new(ctx));
  std::string text;
  std::unique_ptr<PangoAttrList, AttrListDeleter> attrs(pango_attr_list_new());
  for (const Piece& piece : p.pieces) {
    const guint start = static_cast<guint>(text.size());
    text += piece.text;
    const guint end = static_cast<guint>(text.size());
    FontDesc d = describe(piece.run->font);
    PangoAttribute* font = pango_attr_font_desc_new(d.get());
    font->start_index = start;
    font->end_index = end;
    pango_attr_list_insert(attrs.get(), font);
    if (piece.run->monospacedDigits) {
      PangoAttribute* tnum = pango_attr_font_features_new("tnum");
      tnum->start_index = start;
      tnum->end_index = end;
      pango_attr_list_insert(attrs.get(), tnum);
    }
    if (pass == Pass::kText) {
      addColorAttributes(attrs.get(), piece.run->color, false, start, end);
      if (piece.run->background)
        addColorAttributes(attrs.get(), *piece.run->background, true, start, end);
    } else {
      // Only the glyphs that cast the shadow are drawn; their own alpha shapes it.
      const double a = piece.run->shadowed ? piece.run->color.alpha : 0;
      addColorAttributes(attrs.get(), ak::Color::rgba(0, 0, 0, a), false, start, end);
    }
  }
  pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
  pango_layout_set_attributes(layout.get(), attrs.get());
  if (p.firstRun != nullptr) {
    FontDesc d = describe(p.firstRun->font);
    pango_layout_set_font_description(layout.get(), d.get());
  }
  const double first = std::max(0.0, p.style.firstLineHeadIndent);
  const double rest = std::max(0.0, p.style.headIndent);
  xOffset = std::min(first, rest);
  const double w = std::clamp(width - xOffset, 1.0, 1e6);
  pango_layout_set_width(layout.get(), static_cast<int>(w * PANGO_SCALE));
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  // Positive: the first line goes further in; negative: the further lines do.
  pango_layout_set_indent(layout.get(), static_cast<int>((first - rest) * PANGO_SCALE));
  return layout;
}

void useUnhintedMetrics(PangoContext* ctx) {
  cairo_font_options_t* opts = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(ctx, opts);
  cairo_font_options_destroy(opts);
}

GPtr<PangoContext> measuringContext() {
  GPtr<PangoContext> ctx(pango_font_map_create_context(pango_cairo_font_map_get_default()));
  useUnhintedMetrics(ctx.get());
  return ctx;
}

struct LineBox {
  double top = 0;
  double bottom = 0;
};

std::vector<LineBox> linesOf(PangoLayout* layout, double top) {
  std::vector<LineBox> out;
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    out.push_back({top + static_cast<double>(logical.y) / PANGO_SCALE,
                   top + static_cast<double>(logical.y + logical.height) / PANGO_SCALE});
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  return out;
}

double heightOf(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  return static_cast<double>(logical.height) / PANGO_SCALE;
}

// The paragraph cut after `bytes` bytes of its text, at a character boundary.
Paragraph prefixOf(const Paragraph& p, std::size_t bytes) {
  Paragraph out;
  out.style = p.style;
  out.firstRun = p.firstRun;
  out.cut = true;
  for (const Piece& piece : p.pieces) {
    if (bytes == 0) break;
    if (piece.text.size() <= bytes) {
      out.pieces.push_back(piece);
      bytes -= piece.text.size();
      continue;
    }
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(piece.text[end]) & 0xC0) == 0x80) --end;
    if (end > 0) out.pieces.push_back({piece.run, piece.text.substr(0, end)});
    break;
  }
  return out;
}

std::size_t bytesOf(const Paragraph& p) {
  std::size_t n = 0;
  for (const Piece& piece : p.pieces) n += piece.text.size();
  return n;
}

// The paragraphs of the text as far as they can be seen in a box `width` points wide showing at
// most `maxLines` lines and only lines that start within `maxHeight`. Laying out a long text is
// costly (a long word is shaped again for every line it breaks into) while a label shows a few
// lines; so the paragraphs after the first one that goes past the box are left out, and that
// one keeps only a part of its text that runs at least two lines past the box: its lines up to
// the box's edge, and whether it goes on, are those of the whole paragraph.
std::vector<Paragraph> shownParagraphs(PangoContext* ctx, const std::vector<TextRun>& runs,
                                       double width, double maxHeight, int maxLines,
                                       std::size_t& laidOut) {
  std::vector<Paragraph> paragraphs = paragraphsOf(runs);
  constexpr std::size_t kFirstPart = 1024;
  double top = 0;
  int lines = 0;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (i > 0 && (lines >= maxLines || top > maxHeight)) {
      // Nothing of this paragraph or those after it can be seen.
      paragraphs.resize(i);
      break;
    }
    if (i > 0) top += paragraphs[i].style.spacingBefore;
    const std::size_t total = bytesOf(paragraphs[i]);
    for (std::size_t part = kFirstPart; part < total; part *= 4) {
      Paragraph cut = prefixOf(paragraphs[i], part);
      double xOffset = 0;
      auto layout = layoutOf(ctx, cut, width, Pass::kText, xOffset);
      laidOut += part;
      const auto boxes = linesOf(layout.get(), top);
      std::size_t firstHidden = 0;
      while (firstHidden < boxes.size() && lines + static_cast<int>(firstHidden) < maxLines &&
             boxes[firstHidden].top <= maxHeight) {
        ++firstHidden;
      }
      if (boxes.size() >= firstHidden + 3) {
        paragraphs[i] = std::move(cut);
        paragraphs.resize(i + 1);
        return paragraphs;
      }
    }
    double xOffset = 0;
    auto layout = layoutOf(ctx, paragraphs[i], width, Pass::kText, xOffset);
    laidOut += total;
    lines += pango_layout_get_line_count(layout.get());
    top += heightOf(layout.get());
  }
  return paragraphs;
}

// Three box blurs of the alpha channel approximate a gaussian of the given radius.
void blurAlpha(cairo_surface_t* surface, double radiusPixels) {
  const int r = std::max(1, static_cast<int>(std::lround(radiusPixels / 2)));
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<double> a(static_cast<std::size_t>(w) * h), tmp(a.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t v;
      std::memcpy(&v, data + y * stride + x * 4, 4);
      a[static_cast<std::size_t>(y) * w + x] = v >> 24;
    }
  auto pass = [&](bool horizontal) {
    const int n = horizontal ? w : h, m = horizontal ? h : w;
    for (int j = 0; j < m; ++j) {
      for (int i = 0; i < n; ++i) {
        double sum = 0;
        for (int k = i - r; k <= i + r; ++k) {
          if (k < 0 || k >= n) continue;
          sum += horizontal ? a[static_cast<std::size_t>(j) * w + k]
                            : a[static_cast<std::size_t>(k) * w + j];
        }
        (horizontal ? tmp[static_cast<std::size_t>(j) * w + i]
                    : tmp[static_cast<std::size_t>(i) * w + j]) = sum / (2 * r + 1);
      }
    }
    a.swap(tmp);
  };
  for (int i = 0; i < 3; ++i) {
    pass(true);
    pass(false);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t alpha = static_cast<std::uint32_t>(
          std::clamp(std::lround(a[static_cast<std::size_t>(y) * w + x]), 0L, 255L));
      const std::uint32_t v = alpha << 24;  // black, premultiplied
      std::memcpy(data + y * stride + x * 4, &v, 4);
    }
  cairo_surface_mark_dirty(surface);
}

}  // namespace

std::string StyledText::string() const {
  std::string s;
  for (const TextRun& r : runs_) s += r.text;
  return s;
}

base::Size StyledText::boundingSize(double width, double maxHeight) const {
  auto ctx = measuringContext();
  double widest = 0, height = 0;
  bool first = true;
  const double limit = std::isnan(maxHeight) ? std::numeric_limits<double>::infinity() : maxHeight;
  for (const Paragraph& p :
       shownParagraphs(ctx.get(), runs_, width, limit, std::numeric_limits<int>::max(), laidOut_)) {
    double xOffset = 0;
    auto layout = layoutOf(ctx.get(), p, width, Pass::kText, xOffset);
    PangoRectangle logical;
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    if (!p.cut) {
      widest =
          std::max(widest, xOffset + static_cast<double>(logical.x + logical.width) / PANGO_SCALE);
    } else {
      // The last line of a cut paragraph ends where the cut is, without the hyphen or the rest
      // that the whole text puts there.
      PangoLayoutIter* it = pango_layout_get_iter(layout.get());
      while (!pango_layout_iter_at_last_line(it)) {
        PangoRectangle line;
        pango_layout_iter_get_line_extents(it, nullptr, &line);
        widest = std::max(widest, xOffset + static_cast<double>(line.x + line.width) / PANGO_SCALE);
        pango_layout_iter_next_line(it);
      }
      pango_layout_iter_free(it);
    }
    height +=
        (first ? 0 : p.style.spacingBefore) + static_cast<double>(logical.height) / PANGO_SCALE;
    first = false;
  }
  return {widest, height};
}

ak::ImageRef StyledText::render(base::Size size, double scale,
                                const std::optional<TextShadow>& shadow, int maxLines) const {
  if (!std::isfinite(scale) || scale <= 0) scale = 1;
  const int pw = static_cast<int>(std::ceil(size.width * scale));
  const int ph = static_cast<int>(std::ceil(size.height * scale));
  if (!(size.width > 0) || !(size.height > 0) || pw <= 0 || ph <= 0 || pw > 16384 || ph > 16384)
    return nullptr;

  // Lay out every paragraph and find the lines that fit.
  auto ctx = measuringContext();
  const std::vector<Paragraph> paragraphs =
      shownParagraphs(ctx.get(), runs_, size.width, size.height + 0.5, maxLines, laidOut_);
  struct Placed {
    std::size_t paragraph;
    double top;
    double xOffset;
    int visibleLines;  // -1: all
  };
  std::vector<Placed> placed;
  double top = 0;
  int shownLines = 0;
  bool cut = false;
  for (std::size_t i = 0; i < paragraphs.size() && !cut; ++i) {
    const Paragraph& p = paragraphs[i];
    if (i > 0) top += p.style.spacingBefore;
    double xOffset = 0;
    auto layout = layoutOf(ctx.get(), p, size.width, Pass::kText, xOffset);
    const auto lines = linesOf(layout.get(), top);
    int visible = 0;
    for (const LineBox& line : lines) {
      if (shownLines >= maxLines || line.bottom > size.height + 0.5) {
        cut = true;
        break;
      }
      ++visible;
      ++shownLines;
    }
    if (visible > 0) placed.push_back({i, top, xOffset, cut ? visible : -1});
    top += heightOf(layout.get());
  }

  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph));
  Cairo cr(cairo_create(surface.get()));
  cairo_scale(cr.get(), scale, scale);
  auto draw = [&](cairo_t* target, Pass pass, double dx, double dy) {
    GPtr<PangoContext> drawing(pango_cairo_create_context(target));
    useUnhintedMetrics(drawing.get());
    for (const Placed& pl : placed) {
      double xOffset = 0;
      auto layout = layoutOf(drawing.get(), paragraphs[pl.paragraph], size.width, pass, xOffset);
      if (pl.visibleLines >= 0) {
        // The text goes on past this line: it ends with an ellipsis.
        pango_layout_set_height(layout.get(), -pl.visibleLines);
        pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
      }
      cairo_move_to(target, dx + pl.xOffset, dy + pl.top);
      pango_cairo_show_layout(target, layout.get());
    }
  };

  if (shadow && shadow->color.alpha > 0) {
    // The shadow is drawn into a padded picture of its own, blurred, then laid under the text.
    const double pad = std::ceil(shadow->blurRadius * 2) + 1;
    const int sw = pw + static_cast<int>(2 * pad * scale),
              sh = ph + static_cast<int>(2 * pad * scale);
    Surface mask(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sw, sh));
    {
      Cairo mc(cairo_create(mask.get()));
      cairo_scale(mc.get(), scale, scale);
      draw(mc.get(), Pass::kShadowMask, pad, pad);
    }
    if (shadow->blurRadius > 0) blurAlpha(mask.get(), shadow->blurRadius * scale);
    cairo_save(cr.get());
    cairo_identity_matrix(cr.get());
    cairo_set_source_rgba(cr.get(), shadow->color.red, shadow->color.green, shadow->color.blue,
                          shadow->color.alpha);
    cairo_mask_surface(cr.get(), mask.get(), -pad * scale, -pad * scale);
    cairo_restore(cr.get());
  }
  draw(cr.get(), Pass::kText, 0, 0);
  cr.reset();
  cairo_surface_flush(surface.get());
  return ak::Image::fromSurface(surface.get());
}

}  // namespace chip
