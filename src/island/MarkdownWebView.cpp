#include "island/MarkdownWebView.h"

#include <algorithm>
#include <cmath>

#include "island/HtmlBounds.h"
#include "island/HtmlContainer.h"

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
};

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
  engine_->fragment = boundHtml(html);
  engine_->document.reset();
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
