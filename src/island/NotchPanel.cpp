#include "island/NotchPanel.h"

#include "island/NotchShape.h"

namespace island {

std::shared_ptr<NotchPanel> NotchPanel::make(base::Rect contentRect, std::uint64_t styleMask,
                                             ak::BackingStore, bool) {
  std::shared_ptr<NotchPanel> p(new NotchPanel(contentRect, styleMask));
  p->registerIfNeeded();
  return p;
}

void ClickThroughHostingView::embed(std::shared_ptr<ak::View> root) {
  root->setFrame(bounds());
  addSubview(std::move(root));
}

ak::View* ClickThroughHostingView::hitTest(base::Point point) {
  if (islandFrameProvider) {
    // The view fills the panel: the point's coordinates are this view's own.
    const base::Point local{point.x - frame().x(), point.y - frame().y()};
    if (!islandTakesClick(islandFrameProvider(), local, bounds().height())) return nullptr;
  }
  return ak::View::hitTest(point);
}

}  // namespace island
