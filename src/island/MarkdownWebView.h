// The view that shows the host's rendered HTML inside the expanded island and reports the
// height the content needs. The page is the host's fragment inside a fixed template; it is laid
// out and drawn by an HTML layout engine, loads nothing from anywhere (no images, style sheets,
// fonts or links; no navigation after the page is set) and runs no scripts. Of the page's
// script interface only the two height questions the island asks are answered.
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
#include <vector>

#include "base/geometry.h"
#include "island/Scheduler.h"

namespace island {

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

 private:
  struct Engine;
  void load(const std::string& html);
  void updateHeight();
  void layoutIfNeeded();

  Scheduler& scheduler_;
  std::function<void(double)> contentHeight_;
  double shownHeight_;
  std::string lastHtml_;
  base::Size frame_;
  std::unique_ptr<Engine> engine_;
  int loads_ = 0;
  std::shared_ptr<MarkdownWebView*> self_;
};

}  // namespace island
