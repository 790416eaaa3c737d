#include "island/MarkdownWebView.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "island/HtmlBounds.h"
#include "island/HtmlContainer.h"
#include "island/HtmlText.h"

namespace island {
namespace {

constexpr std::string_view kTemplateHead =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\">\n"
    "<style>\n"
    "* { margin: 0; padding: 0; box-sizing: border-box; }\n"
    "html, body { background: transparent; color: rgba(255,255,255,0.75); "
    "font-family: -apple-system, BlinkMacSystemFont, \"SF Pro Text\", sans-serif; font-size: 11px; "
    "line-height: 1.55; -webkit-font-smoothing: antialiased; overflow: hidden; }\n"
    "#content { padding: 6px 18px 8px; }\n"
    "#content > *:first-child { margin-top: 0; }\n"
    "#content > *:last-child { margin-bottom: 0; }\n"
    "h1, h2, h3, h4, h5, h6 { color: rgba(255,255,255,0.9); margin: 6px 0 2px 0; font-weight: 600; "
    "line-height: 1.3; }\n"
    "h1 { font-size: 14px; }\n"
    "h2 { font-size: 13px; }\n"
    "h3 { font-size: 12px; }\n"
    "p { margin: 2px 0; }\n"
    "code { background: rgba(255,255,255,0.08); border-radius: 3px; padding: 1px 4px; "
    "font-family: \"SF Mono\", Menlo, monospace; font-size: 10.5px; color: rgba(130, 248, 255, "
    "0.85); }\n"
    "pre { background: rgba(255,255,255,0.06); border-radius: 5px; padding: 6px 8px; margin: 4px "
    "0; "
    "overflow-x: auto; }\n"
    "pre code { background: none; padding: 0; font-size: 10.5px; color: rgba(255,255,255,0.65); }\n"
    "ul, ol { padding-left: 18px; margin: 2px 0; }\n"
    "li { margin: 1px 0; }\n"
    "blockquote { border-left: 2px solid rgba(130,248,255,0.3); padding-left: 10px; margin: 4px 0; "
    "color: rgba(255,255,255,0.5); }\n"
    "a { color: rgba(130,248,255,0.8); text-decoration: none; }\n"
    "strong { color: rgba(255,255,255,0.9); }\n"
    "em { color: rgba(255,255,255,0.65); }\n"
    "hr { border: none; border-top: 1px solid rgba(255,255,255,0.08); margin: 6px 0; }\n"
    "table { border-collapse: collapse; margin: 4px 0; width: 100%; }\n"
    "th, td { border: 1px solid rgba(255,255,255,0.1); padding: 3px 6px; font-size: 10.5px; }\n"
    "th { background: rgba(255,255,255,0.06); color: rgba(255,255,255,0.8); }\n"
    "</style>\n"
    "</head><body><div id=\"content\">";
constexpr std::string_view kTemplateTail = "</div></body></html>";

// The selection's colour, as the island's plain text draws it (red, green, blue, alpha).
constexpr double kSelectionColor[4] = {0.25, 0.55, 1.0, 0.35};

// The first prefix tried when only part of the page can be shown: a few screens of text.
constexpr std::size_t kFirstPrefixBytes = 8 * 1024;

}  // namespace

struct MarkdownWebView::Engine {
  HtmlContainer container;
  litehtml::context context;
  litehtml::document::ptr document;
  BoundedHtml fragment;
  bool loaded = false;
  int laidOutWidth = -1;
  std::size_t laidOutBytes = 0;
  std::optional<HtmlText> text;
};

std::string_view MarkdownWebView::pageHead() {
  return kTemplateHead;
}

std::string_view MarkdownWebView::pageTail() {
  return kTemplateTail;
}

std::string MarkdownWebView::page(std::string_view html) {
  std::string p;
  p.reserve(kTemplateHead.size() + html.size() + kTemplateTail.size());
  p.append(kTemplateHead).append(html).append(kTemplateTail);
  return p;
}

MarkdownWebView::MarkdownWebView(Scheduler& scheduler, std::function<void(double)> contentHeight,
                                 double shownHeight)
    : scheduler_(scheduler),
      contentHeight_(std::move(contentHeight)),
      shownHeight_(shownHeight),
      engine_(std::make_unique<Engine>()),
      self_(std::make_shared<MarkdownWebView*>(this)) {
  engine_->context.load_master_stylesheet(HtmlContainer::kMasterStylesheet);
}

MarkdownWebView::~MarkdownWebView() = default;

void MarkdownWebView::setFrameSize(base::Size size) {
  frame_ = size;
  engine_->container.setViewport(static_cast<int>(std::lround(std::max(0.0, size.width))),
                                 static_cast<int>(std::lround(std::max(0.0, size.height))));
}

void MarkdownWebView::update(const std::string& html) {
  if (html == lastHtml_) return;
  lastHtml_ = html;
  load(html);
}

void MarkdownWebView::load(const std::string& html) {
  // The page replaces the last one whole; nothing of it is fetched from anywhere. It is parsed
  // when it is first laid out, as far as the view can show.
  const bool interacted = anchor_ != caret_ || std::any_of(offsets_.begin(), offsets_.end(),
                                                           [](double o) { return o > 0; });
  if (interacted && engine_->document) {
    // What the person did to the last page is weighed against the new one's text once it is
    // laid out; until then nothing of it is lost.
    const HtmlText& last = textMap();
    keptText_ = last.text();
    keptBlockEnds_.clear();
    for (const HtmlText::Block& b : last.blocks()) keptBlockEnds_.push_back(b.textEnd);
  }
  engine_->fragment = boundHtml(html);
  engine_->document.reset();
  engine_->text.reset();
  engine_->loaded = true;
  engine_->laidOutWidth = -1;
  engine_->laidOutBytes = 0;
  ++loads_;
  updateHeight();
}

void MarkdownWebView::layoutIfNeeded() {
  if (!engine_->loaded) return;
  const int width = std::max(1, static_cast<int>(std::lround(frame_.width)));
  if (width == engine_->laidOutWidth) return;
  const BoundedHtml& f = engine_->fragment;
  // Longer and longer prefixes, each ending before a block, until one fills the height the
  // view can show: the whole costs about twice the prefix it needs, however long the page.
  std::size_t budget = std::isfinite(shownHeight_) ? kFirstPrefixBytes : f.html.size();
  for (;;) {
    const auto cut =
        std::lower_bound(f.cuts.begin(), f.cuts.end(), std::max<std::size_t>(1, budget));
    const std::size_t bytes = cut == f.cuts.end() ? f.html.size() : *cut;
    engine_->text.reset();
    engine_->document =
        litehtml::document::createFromUTF8(page(std::string_view(f.html).substr(0, bytes)).c_str(),
                                           &engine_->container, &engine_->context);
    engine_->document->render(width);
    engine_->laidOutBytes = bytes;
    if (bytes == f.html.size() || engine_->document->height() >= shownHeight_) break;
    budget = 2 * bytes;
  }
  engine_->laidOutWidth = width;
}

std::size_t MarkdownWebView::laidOutBytes() const {
  return engine_->laidOutBytes;
}

std::size_t MarkdownWebView::fragmentBytes() const {
  return engine_->fragment.html.size();
}

std::optional<double> MarkdownWebView::evaluateJavaScript(std::string_view script) {
  if (script != kMeasureScript && script != kRemeasureScript) return std::nullopt;
  layoutIfNeeded();
  if (!engine_->document) return std::nullopt;
  // The content's own height: the laid-out page, not at least the viewport.
  return static_cast<double>(engine_->document->height());
}

void MarkdownWebView::updateHeight() {
  std::weak_ptr<MarkdownWebView*> weak = self_;
  auto report = [this, weak](std::optional<double> height) {
    if (!height || !(*height > 0)) return;
    scheduler_.after(0, [weak, value = *height] {
      if (std::shared_ptr<MarkdownWebView*> alive = weak.lock()) {
        if ((*alive)->contentHeight_) (*alive)->contentHeight_(value);
      }
    });
  };
  report(evaluateJavaScript(kMeasureScript));
  scheduler_.after(kRemeasureDelaySeconds, [weak, report] {
    if (std::shared_ptr<MarkdownWebView*> alive = weak.lock())
      report((*alive)->evaluateJavaScript(kRemeasureScript));
  });
}

void MarkdownWebView::draw(cairo_t* cr) {
  if (!cr) return;
  layoutIfNeeded();
  if (!engine_->document) return;
  const litehtml::position clip(0, 0, static_cast<int>(std::ceil(frame_.width)),
                                static_cast<int>(std::ceil(frame_.height)));
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, frame_.width, frame_.height);
  cairo_clip(cr);
  // Only a page the person has touched needs its text map: it moves the scrolled blocks and
  // finds the selection's rectangles, drawn behind the text.
  const bool touched =
      anchor_ != caret_ || engine_->text ||
      std::any_of(offsets_.begin(), offsets_.end(), [](double o) { return o > 0; });
  if (touched) {
    const HtmlText& map = textMap();
    const auto [b, e] = selection();
    for (const base::Rect& r : map.rectsFor(b, e))
      cairo_rectangle(cr, r.x(), r.y(), r.width(), r.height());
    cairo_set_source_rgba(cr, kSelectionColor[0], kSelectionColor[1], kSelectionColor[2],
                          kSelectionColor[3]);
    cairo_fill(cr);
  }
  engine_->document->draw(reinterpret_cast<litehtml::uint_ptr>(cr), 0, 0, &clip);
  cairo_restore(cr);
}

std::vector<std::string> MarkdownWebView::refusedResources() const {
  return engine_->container.refusedResources();
}

std::vector<std::string> MarkdownWebView::refusedNavigations() const {
  return engine_->container.refusedNavigations();
}

void MarkdownWebView::click(base::Point p) {
  layoutIfNeeded();
  if (!engine_->document) return;
  litehtml::position::vector redraw;
  const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
  engine_->document->on_mouse_over(x, y, x, y, redraw);
  engine_->document->on_lbutton_down(x, y, x, y, redraw);
  engine_->document->on_lbutton_up(x, y, x, y, redraw);
}

}  // namespace island

namespace island {

HtmlText& MarkdownWebView::textMap() {
  layoutIfNeeded();
  if (engine_->text) return *engine_->text;
  if (!engine_->document) return engine_->text.emplace();
  HtmlText& map = engine_->text.emplace(*engine_->document, engine_->container);
  const std::string& now = map.text();
  auto stays = [&](std::size_t end) {
    return keptText_ && end <= keptText_->size() && end <= now.size() &&
           now.compare(0, end, *keptText_, 0, end) == 0;
  };
  if (keptText_) {
    allSelected_ = false;
    // A new page: the selection and each block's offset stay while the text before their ends
    // stays.
    if (!stays(std::max(anchor_, caret_))) anchor_ = caret_ = 0;
    for (std::size_t i = 0; i < offsets_.size(); ++i) {
      if (i >= keptBlockEnds_.size() || !stays(keptBlockEnds_[i])) offsets_[i] = 0;
    }
    keptText_.reset();
    keptBlockEnds_.clear();
  }
  anchor_ = std::min(anchor_, now.size());
  caret_ = std::min(caret_, now.size());
  offsets_.resize(map.blocks().size());
  for (std::size_t i = 0; i < offsets_.size(); ++i) {
    const HtmlText::Block& b = map.blocks()[i];
    offsets_[i] = std::clamp(offsets_[i], 0.0, static_cast<double>(b.maxScroll));
    b.element->scrollX = static_cast<int>(std::lround(offsets_[i]));
  }
  return map;
}

std::string MarkdownWebView::text() {
  return textMap().text();
}

std::pair<std::size_t, std::size_t> MarkdownWebView::selection() {
  // A new page has had its say on the last one's selection once its text is known.
  if (keptText_) textMap();
  return {std::min(anchor_, caret_), std::max(anchor_, caret_)};
}

std::string MarkdownWebView::selectedText() {
  const std::string& t = textMap().text();
  const auto [b, e] = selection();
  std::string out = b < t.size() ? t.substr(b, e - b) : std::string();
  const BoundedHtml& f = engine_->fragment;
  if (allSelected_ && engine_->laidOutBytes < f.html.size()) {
    // All of the page is all of it, also what lies past the part laid out for the view: the
    // rest's text, read without laying it out (it is not drawn), follows on a line of its own.
    // The parsed tree gives it unless the rest's own styles could change what shows.
    const std::string_view rest = std::string_view(f.html).substr(engine_->laidOutBytes);
    std::vector<std::size_t> parts;
    for (auto it = std::upper_bound(f.parts.begin(), f.parts.end(), engine_->laidOutBytes);
         it != f.parts.end(); ++it)
      parts.push_back(*it - engine_->laidOutBytes);
    std::optional<std::string> more = HtmlText::readText(rest, parts, kTemplateHead, kTemplateTail);
    if (!more) {
      engine_->container.setMeasuresText(false);
      const litehtml::document::ptr doc = litehtml::document::createFromUTF8(
          page(rest).c_str(), &engine_->container, &engine_->context);
      engine_->container.setMeasuresText(true);
      more = HtmlText(*doc, engine_->container).text();
    }
    if (!more->empty()) out += (out.empty() ? "" : "\n") + *more;
  }
  return out;
}

void MarkdownWebView::pressAt(base::Point p, int clickCount, bool extend) {
  allSelected_ = false;
  const HtmlText& map = textMap();
  const std::size_t at = map.offsetAt(p);
  if (extend) {
    caret_ = at;
  } else if (clickCount == 2) {
    std::tie(anchor_, caret_) = map.wordAt(at);
  } else {
    anchor_ = caret_ = at;
  }
}

void MarkdownWebView::dragTo(base::Point p) {
  allSelected_ = false;
  caret_ = textMap().offsetAt(p);
}

void MarkdownWebView::selectAll() {
  allSelected_ = true;
  anchor_ = 0;
  caret_ = textMap().text().size();
}

bool MarkdownWebView::scrollWheel(base::Point p, double dx, double dy, bool shift) {
  const double d = dx != 0 ? dx : (shift ? dy : 0);
  if (d == 0 || std::isnan(d)) return false;
  HtmlText& map = textMap();
  const int i = map.blockAt(p);
  if (i < 0) return false;
  const HtmlText::Block& b = map.blocks()[static_cast<std::size_t>(i)];
  double& offset = offsets_[static_cast<std::size_t>(i)];
  // Positive deltas show what lies left.
  offset = std::clamp(offset - d, 0.0, static_cast<double>(b.maxScroll));
  b.element->scrollX = static_cast<int>(std::lround(offset));
  return true;
}

std::vector<MarkdownWebView::ScrollingArea> MarkdownWebView::scrollingAreas() {
  std::vector<ScrollingArea> out;
  const HtmlText& map = textMap();
  for (std::size_t i = 0; i < map.blocks().size(); ++i) {
    const litehtml::position& box = map.blocks()[i].box;
    out.push_back({{static_cast<double>(box.x), static_cast<double>(box.y),
                    static_cast<double>(box.width), static_cast<double>(box.height)},
                   offsets_[i],
                   static_cast<double>(map.blocks()[i].maxScroll)});
  }
  return out;
}

}  // namespace island
