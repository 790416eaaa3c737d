#include "island/HtmlContainer.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "base/text.h"

namespace island {

// Display types and the usual look of HTML elements; the page's own style sheet comes after.
const char* const HtmlContainer::kMasterStylesheet = R"css(
html, body, div, p, blockquote, pre, h1, h2, h3, h4, h5, h6, ul, ol, dl, dt, dd, hr, address, center,
header, footer, section, article, aside, nav, main, figure, figcaption, details, summary, form, fieldset,
menu, dir { display: block; }
head, script, style, title, link, meta, base, template, noscript, iframe, object, embed { display: none; }
li { display: list-item; }
table { display: table; border-spacing: 0; }
thead { display: table-header-group; }
tbody { display: table-row-group; }
tfoot { display: table-footer-group; }
tr { display: table-row; }
td, th { display: table-cell; vertical-align: middle; }
caption { display: table-caption; text-align: center; }
col { display: table-column; }
colgroup { display: table-column-group; }
body { margin: 8px; }
p, blockquote, ul, ol, dl, pre, figure { margin-top: 1em; margin-bottom: 1em; }
h1 { font-size: 2em; margin-top: 0.67em; margin-bottom: 0.67em; }
h2 { font-size: 1.5em; margin-top: 0.83em; margin-bottom: 0.83em; }
h3 { font-size: 1.17em; margin-top: 1em; margin-bottom: 1em; }
h4 { font-size: 1em; margin-top: 1.33em; margin-bottom: 1.33em; }
h5 { font-size: 0.83em; margin-top: 1.67em; margin-bottom: 1.67em; }
h6 { font-size: 0.67em; margin-top: 2.33em; margin-bottom: 2.33em; }
h1, h2, h3, h4, h5, h6, b, strong, th { font-weight: bold; }
i, em, cite, var, dfn, address { font-style: italic; }
pre, code, kbd, samp, tt { font-family: monospace; }
pre { white-space: pre; }
ul, ol { padding-left: 40px; }
ul { list-style-type: disc; }
ol { list-style-type: decimal; }
ul ul, ol ul { list-style-type: circle; }
ul ul ul, ul ol ul, ol ul ul, ol ol ul { list-style-type: square; }
blockquote { margin-left: 40px; margin-right: 40px; }
dd { margin-left: 40px; }
hr { border-style: inset; border-width: 1px; margin-top: 0.5em; margin-bottom: 0.5em; }
a { text-decoration: underline; }
u, ins { text-decoration: underline; }
s, strike, del { text-decoration: line-through; }
sub { vertical-align: sub; font-size: smaller; }
sup { vertical-align: super; font-size: smaller; }
small { font-size: smaller; }
big { font-size: larger; }
center { text-align: center; }
th { text-align: center; }
br { display: block; }
)css";

namespace {

// Families the platform names but this machine's font configuration does not know: the
// system interface font stands for them.
bool isSystemAlias(const std::string& family) {
  return family == "-apple-system" || family == "BlinkMacSystemFont" || family == "system-ui";
}

std::string pangoFamilies(const char* faceName) {
  std::string out;
  std::string list = faceName ? faceName : "";
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string family = base::text::trimWhitespaceAndNewlines(list.substr(start, end - start));
    if (family.size() >= 2 && (family.front() == '"' || family.front() == '\'') &&
        family.back() == family.front()) {
      family = family.substr(1, family.size() - 2);
    }
    if (isSystemAlias(family)) family = "sans-serif";
    if (!family.empty()) out += (out.empty() ? "" : ",") + family;
    start = end + 1;
  }
  return out.empty() ? "sans-serif" : out;
}

void setColor(cairo_t* cr, const litehtml::web_color& c) {
  cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
}

// A rectangle with the four corners rounded by their own radii (x radii; the engine gives
// circular corners for the page's styles).
void roundedRect(cairo_t* cr, double x, double y, double w, double h,
                 const litehtml::border_radiuses& r) {
  const double tl = std::min({static_cast<double>(r.top_left_x), w / 2, h / 2});
  const double tr = std::min({static_cast<double>(r.top_right_x), w / 2, h / 2});
  const double br = std::min({static_cast<double>(r.bottom_right_x), w / 2, h / 2});
  const double bl = std::min({static_cast<double>(r.bottom_left_x), w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_move_to(cr, x + tl, y);
  cairo_line_to(cr, x + w - tr, y);
  if (tr > 0) cairo_arc(cr, x + w - tr, y + tr, tr, -M_PI / 2, 0);
  cairo_line_to(cr, x + w, y + h - br);
  if (br > 0) cairo_arc(cr, x + w - br, y + h - br, br, 0, M_PI / 2);
  cairo_line_to(cr, x + bl, y + h);
  if (bl > 0) cairo_arc(cr, x + bl, y + h - bl, bl, M_PI / 2, M_PI);
  cairo_line_to(cr, x, y + tl);
  if (tl > 0) cairo_arc(cr, x + tl, y + tl, tl, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

}  // namespace

bool ScrollingBlock::scrolls() const {
  const char* value = get_style_property("overflow-x", false, "visible");
  const std::string v = value ? value : "";
  return v == "auto" || v == "scroll";
}

void ScrollingBlock::draw_children(litehtml::uint_ptr hdc, int x, int y,
                                   const litehtml::position* clip, litehtml::draw_flag flag,
                                   int zindex) {
  const std::shared_ptr<litehtml::document> doc = get_document();
  if (!scrolls() || !doc) {
    html_tag::draw_children(hdc, x, y, clip, flag, zindex);
    return;
  }
  // What lies beyond the padding box is cut off, as far as the offset leaves it there.
  litehtml::position box = m_pos;
  box.x += x;
  box.y += y;
  box += m_padding;
  doc->container()->set_clip(box, litehtml::border_radiuses(), true, true);
  html_tag::draw_children(hdc, x - scrollX, y, clip, flag, zindex);
  doc->container()->del_clip();
}

HtmlContainer::HtmlContainer() {
  measureContext_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
  fontOptions_ = cairo_font_options_create();
  // Unhinted metrics: widths measured here are the widths drawn at any scale.
  cairo_font_options_set_hint_metrics(fontOptions_, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(fontOptions_, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(measureContext_, fontOptions_);
}

HtmlContainer::~HtmlContainer() {
  for (auto& [id, font] : fonts_) pango_font_description_free(font.description);
  g_object_unref(measureContext_);
  cairo_font_options_destroy(fontOptions_);
}

litehtml::uint_ptr HtmlContainer::create_font(const litehtml::tchar_t* faceName, int size,
                                              int weight, litehtml::font_style italic,
                                              unsigned int decoration, litehtml::font_metrics* fm) {
  Font font;
  font.description = pango_font_description_new();
  pango_font_description_set_family(font.description, pangoFamilies(faceName).c_str());
  pango_font_description_set_absolute_size(font.description, std::max(1, size) * PANGO_SCALE);
  pango_font_description_set_weight(font.description,
                                    static_cast<PangoWeight>(std::clamp(weight, 100, 1000)));
  pango_font_description_set_style(font.description, italic == litehtml::fontStyleItalic
                                                         ? PANGO_STYLE_ITALIC
                                                         : PANGO_STYLE_NORMAL);
  font.decoration = decoration;

  PangoFontMetrics* metrics = pango_context_get_metrics(measureContext_, font.description, nullptr);
  font.ascent =
      static_cast<int>(std::ceil(pango_font_metrics_get_ascent(metrics) / double(PANGO_SCALE)));
  font.descent =
      static_cast<int>(std::ceil(pango_font_metrics_get_descent(metrics) / double(PANGO_SCALE)));
  pango_font_metrics_unref(metrics);

  if (fm) {
    fm->ascent = font.ascent;
    fm->descent = font.descent;
    fm->height = font.ascent + font.descent;
    PangoLayout* x = pango_layout_new(measureContext_);
    pango_layout_set_font_description(x, font.description);
    pango_layout_set_text(x, "x", 1);
    PangoRectangle ink;
    pango_layout_get_pixel_extents(x, &ink, nullptr);
    g_object_unref(x);
    fm->x_height = ink.height > 0 ? ink.height : font.ascent / 2;
    // Spaces are drawn only where a line runs through them.
    fm->draw_spaces = decoration != litehtml::font_decoration_none;
  }
  const litehtml::uint_ptr id = nextFont_++;
  fonts_[id] = font;
  return id;
}

void HtmlContainer::delete_font(litehtml::uint_ptr hFont) {
  auto it = fonts_.find(hFont);
  if (it == fonts_.end()) return;
  pango_font_description_free(it->second.description);
  fonts_.erase(it);
}

PangoLayout* HtmlContainer::layoutFor(cairo_t* cr, const Font& font, const char* text) const {
  // Drawing lays the text out for the target's transform, with the measuring options.
  PangoLayout* layout = cr ? pango_cairo_create_layout(cr) : pango_layout_new(measureContext_);
  if (cr) pango_cairo_context_set_font_options(pango_layout_get_context(layout), fontOptions_);
  pango_layout_set_font_description(layout, font.description);
  pango_layout_set_text(layout, text, -1);
  return layout;
}

int HtmlContainer::text_width(const litehtml::tchar_t* text, litehtml::uint_ptr hFont) {
  auto it = fonts_.find(hFont);
  if (!measuresText_ || it == fonts_.end() || !text) return 0;
  PangoLayout* layout = layoutFor(nullptr, it->second, text);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  return static_cast<int>(std::lround(logical.width / double(PANGO_SCALE)));
}

void HtmlContainer::draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text,
                              litehtml::uint_ptr hFont, litehtml::web_color color,
                              const litehtml::position& pos) {
  auto it = fonts_.find(hFont);
  cairo_t* cr = reinterpret_cast<cairo_t*>(hdc);
  if (it == fonts_.end() || !text || !cr) return;
  const Font& font = it->second;
  cairo_save(cr);
  applyClips(cr);
  setColor(cr, color);
  PangoLayout* layout = layoutFor(cr, font, text);
  const double baseline = pos.bottom() - font.descent;
  cairo_move_to(cr, pos.x, baseline - pango_layout_get_baseline(layout) / double(PANGO_SCALE));
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);

  const double thickness = 1;
  auto line = [&](double y) {
    cairo_rectangle(cr, pos.x, y, pos.width, thickness);
    cairo_fill(cr);
  };
  if (font.decoration & litehtml::font_decoration_underline) line(baseline + 1);
  if (font.decoration & litehtml::font_decoration_linethrough)
    line(std::round(baseline - font.ascent * 0.3));
  if (font.decoration & litehtml::font_decoration_overline) line(pos.y);
  cairo_restore(cr);
}

std::size_t HtmlContainer::byteOffsetAt(litehtml::uint_ptr hFont, const std::string& text,
                                        double x) const {
  auto it = fonts_.find(hFont);
  if (it == fonts_.end() || text.empty() || x <= 0) return 0;
  PangoLayout* layout = layoutFor(nullptr, it->second, text.c_str());
  int index = 0, trailing = 0;
  const bool inside = pango_layout_xy_to_index(
      layout, static_cast<int>(std::lround(x * PANGO_SCALE)), 0, &index, &trailing);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  if (!inside && x >= logical.width / double(PANGO_SCALE)) return text.size();
  // Past the middle of a character the boundary after it is the nearer one.
  const char* p =
      text.c_str() + std::clamp<std::size_t>(static_cast<std::size_t>(index), 0, text.size());
  for (; trailing > 0 && *p; --trailing) p = g_utf8_next_char(p);
  return static_cast<std::size_t>(p - text.c_str());
}

double HtmlContainer::xOfByteOffset(litehtml::uint_ptr hFont, const std::string& text,
                                    std::size_t offset) const {
  auto it = fonts_.find(hFont);
  if (it == fonts_.end() || text.empty()) return 0;
  PangoLayout* layout = layoutFor(nullptr, it->second, text.c_str());
  // A character's leading edge, or past the last one its trailing edge: in text written right
  // to left the start lies at the right and the end at the left.
  PangoRectangle at;
  double x = 0;
  if (offset >= text.size()) {
    const char* last = g_utf8_find_prev_char(text.c_str(), text.c_str() + text.size());
    pango_layout_index_to_pos(layout, static_cast<int>(last ? last - text.c_str() : 0), &at);
    x = (at.x + at.width) / double(PANGO_SCALE);
  } else {
    pango_layout_index_to_pos(layout, static_cast<int>(offset), &at);
    x = at.x / double(PANGO_SCALE);
  }
  g_object_unref(layout);
  return x;
}

int HtmlContainer::pt_to_px(int pt) const {
  return static_cast<int>(std::lround(pt * 96.0 / 72.0));
}

void HtmlContainer::draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) {
  cairo_t* cr = reinterpret_cast<cairo_t*>(hdc);
  if (!cr) return;
  if (!marker.image.empty()) refused_.push_back("image " + marker.image);
  cairo_save(cr);
  applyClips(cr);
  setColor(cr, marker.color);
  const auto& p = marker.pos;
  switch (marker.marker_type) {
    case litehtml::list_style_type_circle:
      cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, std::max(0.5, p.width / 2.0 - 0.5),
                0, 2 * M_PI);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
      break;
    case litehtml::list_style_type_square:
      cairo_rectangle(cr, p.x, p.y, p.width, p.height);
      cairo_fill(cr);
      break;
    case litehtml::list_style_type_none:
      break;
    default:
      cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, p.width / 2.0, 0, 2 * M_PI);
      cairo_fill(cr);
      break;
  }
  cairo_restore(cr);
}

void HtmlContainer::load_image(const litehtml::tchar_t* src, const litehtml::tchar_t*, bool) {
  refused_.push_back(std::string("image ") + (src ? src : ""));
}

void HtmlContainer::get_image_size(const litehtml::tchar_t*, const litehtml::tchar_t*,
                                   litehtml::size& sz) {
  sz.width = 0;
  sz.height = 0;
}

void HtmlContainer::draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) {
  cairo_t* cr = reinterpret_cast<cairo_t*>(hdc);
  if (!cr) return;
  // Background images are never loaded; only the colour is drawn.
  if (!bg.image.empty()) {
    const std::string request = "image " + bg.image;
    if (std::find(refused_.begin(), refused_.end(), request) == refused_.end())
      refused_.push_back(request);
  }
  if (bg.color.alpha == 0) return;
  cairo_save(cr);
  applyClips(cr);
  cairo_rectangle(cr, bg.clip_box.x, bg.clip_box.y, bg.clip_box.width, bg.clip_box.height);
  cairo_clip(cr);
  roundedRect(cr, bg.border_box.x, bg.border_box.y, bg.border_box.width, bg.border_box.height,
              bg.border_radius);
  setColor(cr, bg.color);
  cairo_fill(cr);
  cairo_restore(cr);
}

void HtmlContainer::draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& b,
                                 const litehtml::position& p, bool) {
  cairo_t* cr = reinterpret_cast<cairo_t*>(hdc);
  if (!cr) return;
  auto visible = [](const litehtml::border& side) {
    return side.width > 0 && side.style != litehtml::border_style_none &&
           side.style != litehtml::border_style_hidden;
  };
  cairo_save(cr);
  applyClips(cr);
  roundedRect(cr, p.x, p.y, p.width, p.height, b.radius);
  cairo_clip(cr);
  auto fill = [&](const litehtml::border& side, double x, double y, double w, double h) {
    if (!visible(side)) return;
    setColor(cr, side.color);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
  };
  fill(b.top, p.x, p.y, p.width, b.top.width);
  fill(b.bottom, p.x, p.bottom() - b.bottom.width, p.width, b.bottom.width);
  fill(b.left, p.x, p.y, b.left.width, p.height);
  fill(b.right, p.right() - b.right.width, p.y, b.right.width, p.height);
  cairo_restore(cr);
}

void HtmlContainer::link(const std::shared_ptr<litehtml::document>&,
                         const litehtml::element::ptr& el) {
  if (!el) return;
  const char* rel = el->get_attr("rel");
  const char* href = el->get_attr("href");
  refused_.push_back(std::string(rel && std::string(rel).find("stylesheet") != std::string::npos
                                     ? "stylesheet "
                                     : "link ") +
                     (href ? href : ""));
}

void HtmlContainer::on_anchor_click(const litehtml::tchar_t* url, const litehtml::element::ptr&) {
  navigations_.push_back(url ? url : "");
}

void HtmlContainer::transform_text(litehtml::tstring& text, litehtml::text_transform tt) {
  switch (tt) {
    case litehtml::text_transform_uppercase:
      text = base::text::uppercased(text);
      break;
    case litehtml::text_transform_lowercase:
      text = base::text::lowercased(text);
      break;
    case litehtml::text_transform_capitalize:
      if (!text.empty()) {
        const std::vector<std::string> clusters = base::text::graphemes(text);
        if (!clusters.empty())
          text = base::text::uppercased(clusters.front()) + text.substr(clusters.front().size());
      }
      break;
    case litehtml::text_transform_none:
      break;
  }
}

void HtmlContainer::import_css(litehtml::tstring& text, const litehtml::tstring& url,
                               litehtml::tstring&) {
  // Style sheets are never fetched: the import stays empty.
  text.clear();
  refused_.push_back("stylesheet " + url);
}

void HtmlContainer::set_clip(const litehtml::position& pos, const litehtml::border_radiuses& radii,
                             bool valid_x, bool valid_y) {
  constexpr int kFar = std::numeric_limits<int>::max() / 4;
  litehtml::position box = pos;
  if (!valid_x) {
    box.x = -kFar;
    box.width = 2 * kFar;
  }
  if (!valid_y) {
    box.y = -kFar;
    box.height = 2 * kFar;
  }
  clips_.push_back({box, radii});
}

void HtmlContainer::del_clip() {
  if (!clips_.empty()) clips_.pop_back();
}

void HtmlContainer::applyClips(cairo_t* cr) const {
  for (const Clip& c : clips_) {
    roundedRect(cr, c.box.x, c.box.y, c.box.width, c.box.height, c.radii);
    cairo_clip(cr);
  }
}

void HtmlContainer::get_client_rect(litehtml::position& client) const {
  client = litehtml::position(0, 0, viewportWidth_, viewportHeight_);
}

std::shared_ptr<litehtml::element> HtmlContainer::create_element(
    const litehtml::tchar_t* tagName, const litehtml::string_map&,
    const std::shared_ptr<litehtml::document>& doc) {
  // Preformatted blocks keep their long lines and may scroll them sideways.
  if (tagName && std::string_view(tagName) == "pre") return std::make_shared<ScrollingBlock>(doc);
  return nullptr;
}

void HtmlContainer::get_media_features(litehtml::media_features& media) const {
  media.type = litehtml::media_type_screen;
  media.width = media.device_width = viewportWidth_;
  media.height = media.device_height = viewportHeight_;
  media.color = 8;
  media.monochrome = 0;
  media.color_index = 256;
  media.resolution = 96;
}

void HtmlContainer::get_language(litehtml::tstring& language, litehtml::tstring& culture) const {
  language = "en";
  culture = "";
}

void HtmlContainer::split_text(const char* text,
                               const std::function<void(const litehtml::tchar_t*)>& on_word,
                               const std::function<void(const litehtml::tchar_t*)>& on_space) {
  if (!text) return;
  const std::string s(text);
  // Where a line may break inside a run of text (between ideographs, after hyphens, ...), as
  // the Unicode line-breaking rules say; never inside a grapheme cluster.
  const int chars = static_cast<int>(g_utf8_strlen(s.c_str(), static_cast<gssize>(s.size())));
  std::vector<PangoLogAttr> attrs(static_cast<std::size_t>(chars) + 1);
  pango_get_log_attrs(s.c_str(), static_cast<int>(s.size()), -1, pango_language_get_default(),
                      attrs.data(), chars + 1);
  std::string word;
  const char* p = s.c_str();
  for (int i = 0; i < chars; ++i) {
    const char* next = g_utf8_next_char(p);
    if (isSpace(*p)) {
      if (!word.empty()) on_word(word.c_str());
      word.clear();
      on_space(std::string(p, next).c_str());
    } else {
      if (!word.empty() && attrs[static_cast<std::size_t>(i)].is_line_break) {
        on_word(word.c_str());
        word.clear();
      }
      word.append(p, next);
    }
    p = next;
  }
  if (!word.empty()) on_word(word.c_str());
}

}  // namespace island
