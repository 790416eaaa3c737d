// The view that shows the host's rendered HTML inside the expanded island and reports the
// height the content needs. The page is the host's fragment inside a fixed template; it is laid
// out and drawn by an HTML layout engine, loads nothing from anywhere (no images, style sheets,
// fonts or links; no navigation after the page is set) and runs no scripts. Of the page's
// script interface only the two height questions the island asks are answered.
//
// A person reads it as a page: its text can be selected with the pointer and copied, and a
// preformatted block wider than the page scrolls sideways under the wheel on its own.
//
// Threading: main thread only.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/geometry.h"
#include "island/Scheduler.h"

namespace island {

class HtmlText;

class MarkdownWebView {
 public:
  // The measurement run after every load, and again 0.3 s later.
  static constexpr std::string_view kMeasureScript =
      "window.scrollTo(0, 0); Math.max(document.documentElement.scrollHeight, "
      "document.body.scrollHeight)";
  static constexpr std::string_view kRemeasureScript =
      "Math.max(document.documentElement.scrollHeight, document.body.scrollHeight)";
  static constexpr double kRemeasureDelaySeconds = 0.3;

  // The page for a fragment: the template, the fragment, and the closing tags.
  static std::string page(std::string_view html);
  // The template's parts before and after the fragment.
  static std::string_view pageHead();
  static std::string_view pageTail();

  // `contentHeight` is the binding to the island's content height: it receives every positive
  // measurement, posted to the main queue. `shownHeight` is the most of the page's height the
  // view is ever framed to: the page is laid out only as far as that (at least), and a page
  // taller than that reports the height of what was laid out, itself at least `shownHeight`.
  MarkdownWebView(Scheduler& scheduler, std::function<void(double)> contentHeight,
                  double shownHeight = std::numeric_limits<double>::infinity());
  ~MarkdownWebView();
  MarkdownWebView(const MarkdownWebView&) = delete;
  MarkdownWebView& operator=(const MarkdownWebView&) = delete;

  // The view's size: the page is laid out in its width.
  void setFrameSize(base::Size size);
  base::Size frameSize() const { return frame_; }

  // Loads the page for `html` unless it is the fragment last loaded (a new view starts with an
  // empty one, so an empty first fragment loads nothing).
  void update(const std::string& html);

  // The answer to a script: the content's own height (not the viewport's, so a shorter page
  // gives a smaller height) for the two measurement scripts, given exactly; nothing for any
  // other script or before a page is loaded.
  std::optional<double> evaluateJavaScript(std::string_view script);

  // Draws the page in the view's coordinates (top-left origin, points), clipped to the view.
  void draw(cairo_t* cr);

  int loadCount() const { return loads_; }
  // How many bytes of the (bounded) fragment the current layout holds, and how many there are.
  std::size_t laidOutBytes() const;
  std::size_t fragmentBytes() const;
  // Everything the pages asked to load or follow, refused.
  std::vector<std::string> refusedResources() const;
  std::vector<std::string> refusedNavigations() const;
  // Activates the link at a point of the view, as a click would; the page stays as it is.
  void click(base::Point p);

  // The page's text as it is copied, as far as the page is laid out: words and the spaces
  // between them, a line break at each block's edge, preformatted lines as they are.
  std::string text();
  // The selected part of text(): byte offsets [begin, end). A new fragment keeps it while the
  // text it covers stays (a streamed answer that grows), and drops it otherwise.
  std::pair<std::size_t, std::size_t> selection();
  // The selected text; after selectAll, all of the page's, also past what is laid out.
  std::string selectedText();
  // The pointer over the page (view coordinates): a press puts the selection's both ends at the
  // nearest place of the text (with `extend`, only its moving end), a double press selects the
  // word there; dragging moves the moving end.
  void pressAt(base::Point p, int clickCount, bool extend);
  void dragTo(base::Point p);
  void selectAll();
  // A wheel turn at a point: over a block wider than its box a sideways turn (or, with `shift`,
  // a vertical one) moves its lines, between its start and its widest line's end. Whether a
  // block was under the point to take it.
  bool scrollWheel(base::Point p, double dx, double dy, bool shift);
  // The blocks that scroll sideways: their boxes in the view, how far each is scrolled and how
  // far it can be.
  struct ScrollingArea {
    base::Rect frame;
    double offset = 0;
    double maxOffset = 0;
  };
  std::vector<ScrollingArea> scrollingAreas();

 private:
  struct Engine;
  void load(const std::string& html);
  void updateHeight();
  void layoutIfNeeded();
  // The laid-out page's text map, built on first use after each layout.
  HtmlText& textMap();

  Scheduler& scheduler_;
  std::function<void(double)> contentHeight_;
  double shownHeight_;
  std::string lastHtml_;
  base::Size frame_;
  std::unique_ptr<Engine> engine_;
  int loads_ = 0;
  std::size_t anchor_ = 0, caret_ = 0;
  bool allSelected_ = false;     // by selectAll, since the last press
  std::vector<double> offsets_;  // of the scrolling blocks, in page order
  // What a new fragment keeps of the last one's selection and offsets: the last text, and
  // where each scrolling block's text ended in it.
  std::optional<std::string> keptText_;
  std::vector<std::size_t> keptBlockEnds_;
  std::shared_ptr<MarkdownWebView*> self_;
};

}  // namespace island
