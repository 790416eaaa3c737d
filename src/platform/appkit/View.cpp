/*
 * Keeps a tree of views and a matching tree of layers in step: changes of frame or visibility go
 * through syncLayerGeometry, and adding or removing a subview does the same to its layer. Parents
 * own their subviews through shared pointers, while subviews hold plain back pointers that are
 * cleared on removal or when the parent dies. Hit testing goes down the tree with the point
 * converted at each level, and button, move, scroll and key events that no subclass takes climb
 * the superviews until the root drops them.
 */
#include "platform/appkit/View.h"

#include <algorithm>

#include "platform/appkit/Window.h"

namespace platform::appkit {

View::View(base::Rect frame) : frame_(frame.standardized()), layer_(ca::Layer::make()) {
  // A view's own layer follows the view at once; only hand-made layers animate implicitly.
  layer_->setImplicitActionsEnabled(false);
  layer_->setDelegate(this);
  layer_->setAnchorPoint({0, 0});
  syncLayerGeometry();
}

// The layer is shared and can outlive the view, so it must lose its delegate pointer; subviews
// held elsewhere must not point at a dead parent.
View::~View() {
  layer_->setDelegate(nullptr);
  for (auto& s : subviews_) s->superview_ = nullptr;
}

void View::syncLayerGeometry() {
  layer_->setGeometryFlipped(isFlipped());
  layer_->setBounds({0, 0, frame_.width(), frame_.height()});
  layer_->setPosition(frame_.origin);
  layer_->setHidden(hidden_);
}

void View::setFrame(base::Rect frame) {
  frame_ = frame.standardized();
  syncLayerGeometry();
}

void View::setFrameOrigin(base::Point origin) {
  setFrame({origin, frame_.size});
}
void View::setFrameSize(base::Size size) {
  setFrame({frame_.origin, size});
}

void View::setHidden(bool hidden) {
  hidden_ = hidden;
  syncLayerGeometry();
}

void View::addSubview(std::shared_ptr<View> view) {
  if (!view || view.get() == this) return;
  for (const View* v = this; v != nullptr; v = v->superview_) {
    if (v == view.get()) return;  // would make a cycle
  }
  view->removeFromSuperview();
  view->superview_ = this;
  // The sync in the constructor could only call View's own isFlipped(), as virtual calls there do
  // not reach a subclass; this one picks up the override.
  view->syncLayerGeometry();
  layer_->addSublayer(view->layer_);
  subviews_.push_back(std::move(view));
}

void View::removeFromSuperview() {
  View* parent = superview_;
  if (parent == nullptr) return;
  // Keeps the view alive past the erase below, which may drop the last other reference while
  // superview_ is still to be written.
  auto self = shared_from_this();
  layer_->removeFromSuperlayer();
  auto& subs = parent->subviews_;
  subs.erase(std::remove(subs.begin(), subs.end(), self), subs.end());
  superview_ = nullptr;
}

Window* View::window() const {
  const View* v = this;
  while (v->superview_ != nullptr) v = v->superview_;
  return v->window_;
}

void View::setWindow(Window* window) {
  window_ = window;
  syncLayerGeometry();
}

void View::setNeedsDisplay() {
  layer_->setNeedsDisplay();
}

void View::setNeedsDisplayInRect(base::Rect rect) {
  layer_->setNeedsDisplayInRect(rect);
}

void View::draw(GraphicsContext&, base::Rect) {}

void View::drawLayer(ca::Layer&, GraphicsContext& context) {
  draw(context, bounds());
}

View* View::hitTest(base::Point point) {
  if (hidden_) return nullptr;
  const base::Point local = layer_->model().toSuperlayer().inverted().apply(point);
  if (!bounds().contains(local)) return nullptr;
  // The subview added last is asked first, so it wins where siblings overlap.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    if (View* hit = (*it)->hitTest(local)) return hit;
  }
  return this;
}

base::Point View::convertPointFromView(base::Point point, const View* view) const {
  return layer_->convertPointFromLayer(point, view != nullptr ? view->layer_.get() : nullptr);
}

base::Point View::convertPointToView(base::Point point, const View* view) const {
  return layer_->convertPointToLayer(point, view != nullptr ? view->layer_.get() : nullptr);
}

base::Rect View::convertRectToView(base::Rect rect, const View* view) const {
  const base::Rect r = rect.standardized();
  const base::Point a = convertPointToView(r.origin, view);
  // Two opposite corners are converted. Between a flipped and an unflipped view they trade places
  // in y, and standardized() turns the negative height back.
  const base::Point b = convertPointToView({r.maxX(), r.maxY()}, view);
  return base::Rect{a.x, a.y, b.x - a.x, b.y - a.y}.standardized();
}

bool View::acceptsFirstMouse(const Event&) {
  return false;
}

#define NEROLET_FORWARD(method)                           \
  void View::method(const Event& event) {                 \
    if (superview_ != nullptr) superview_->method(event); \
  }
NEROLET_FORWARD(mouseDown)
NEROLET_FORWARD(mouseUp)
NEROLET_FORWARD(mouseDragged)
NEROLET_FORWARD(rightMouseDown)
NEROLET_FORWARD(rightMouseUp)
NEROLET_FORWARD(rightMouseDragged)
NEROLET_FORWARD(mouseMoved)
NEROLET_FORWARD(scrollWheel)
NEROLET_FORWARD(keyDown)
NEROLET_FORWARD(keyUp)
#undef NEROLET_FORWARD

void View::mouseEntered(const Event&) {}
void View::mouseExited(const Event&) {}

}  // namespace platform::appkit
