// The island drawn in the panel: the black outline hanging from the panel's top edge, the
// compact bar with the status indicator and status text, and in expanded mode the content (HTML,
// plain text or placeholder) or the approval block, and the toolbar. It re-draws on every change
// of the state and turns pointer input into the state's operations.
//
// FIXME: changes are shown at once. Springs, the indicator's glow blur, symbol icons and scroll
// views come from the window layer's second stage; the seams are the state observer's spring
// argument (every animated assignment names its spring), `IslandView::symbol` (icons are drawn
// as nothing until symbol images exist) and the plain-text area (drawn scrolled to its end).
//
// Threading: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "island/ExpandedContent.h"
#include "island/IslandGeometry.h"
#include "island/IslandGestures.h"
#include "island/IslandState.h"
#include "island/MarkdownWebView.h"
#include "island/Scheduler.h"
#include "island/StatusIndicator.h"
#include "platform/appkit/View.h"

namespace island {

class IslandView final : public platform::appkit::View {
 public:
  IslandView(IslandState& state, Scheduler& scheduler, IslandViewConfig config);
  ~IslandView() override;

  bool isFlipped() const override { return true; }
  void draw(platform::appkit::GraphicsContext& context, base::Rect dirtyRect) override;

  // Something the view shows changed: draw again and report the island's frame.
  void stateChanged(Field field);
  // The island's frame in this view's (top-left) coordinates for the current state.
  base::Rect islandRect() const;

  void mouseDown(const platform::appkit::Event& event) override;
  void mouseDragged(const platform::appkit::Event& event) override;
  void mouseUp(const platform::appkit::Event& event) override;

 private:
  class HoverArea;
  base::Point globalPoint(const platform::appkit::Event& event) const;
  std::optional<IslandAction> controlAt(base::Point local) const;
  void reportFrame();
  void drawCompactBar(cairo_t* cr, base::Rect island);
  void drawExpandedArea(cairo_t* cr, base::Rect island);
  void drawBlock(cairo_t* cr, base::Point origin, const BlockPanelLayout& layout);
  void drawToolbar(cairo_t* cr, base::Point origin, double width);

  IslandState& state_;
  IslandViewConfig config_;
  IslandGestures gestures_;
  StatusIndicator indicator_;
  MarkdownWebView web_;
  std::shared_ptr<HoverArea> hover_;
  std::vector<std::pair<base::Rect, IslandAction>> controls_;
  std::optional<IslandAction> pressedControl_;
};

}  // namespace island
