/*
 * Carries windows from creation to close: the application keeps weak references to them, the
 * desktop module holds a numbered record of each, and cairo draws their layer trees into a shared
 * surface. Changes of place, level or alpha republish the record, while setNeedsDisplay raises a
 * flag that displayIfNeeded later turns into a frame covering only the damaged rectangles. Events
 * go to the view under the pointer, to the view that took the press, or to the first responder.
 * Closing is one way: once closed_ is set, ordering, publishing and drawing do nothing.
 */
#include "platform/appkit/Window.h"

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "base/clock.h"
#include "base/number.h"
#include "platform/RunLoop.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/DesktopWindows.h"
#include "platform/appkit/LayerRenderer.h"
#include "platform/appkit/ToolTip.h"
#include "platform/appkit/WindowChrome.h"

namespace platform::appkit {
namespace {

std::vector<std::weak_ptr<Window>>& registry() {
  return Application::shared().windowList().open;
}
std::weak_ptr<Window>& keyWindowRef() {
  return Application::shared().windowList().key;
}

// Surfaces beyond this many pixels a side are refused by cairo; clamp instead of failing.
constexpr int kMaxPixels = 16384;

// How long a picture has no frame before the pages it left transparent are given back.
constexpr auto kReleaseDelay = std::chrono::milliseconds(500);
constexpr auto kReleaseTolerance = std::chrono::milliseconds(250);

// Gives back the pages of a picture that frames left transparent, once it has had no frame
// for a while: an animation that clears and draws over them at every frame would otherwise
// take them back each time.
void scheduleRelease(const std::weak_ptr<desktop::SharedSurface>& weak, std::uint64_t frames) {
  // The timer holds the surface weakly, so a pending release does not keep a dropped surface in
  // memory.
  RunLoop::main().asyncAfter(
      kReleaseDelay,
      [weak, frames] {
        auto surface = weak.lock();
        if (!surface) return;
        // A changed count means a frame came during the wait, so a full new delay starts from the
        // new count. Set at frame 10 and finding 12, it waits again and releases only if the count
        // is still 12.
        if (surface->frames() != frames) {
          scheduleRelease(weak, surface->frames());
          return;
        }
        surface->releaseBlankPages();
      },
      kReleaseTolerance);
}

int pixelsFor(double points, double scale) {
  // Rounds up so that a partly covered pixel is kept, and never goes below 1, so an empty window
  // still gets a surface: 100.2 points at scale 2 give 201 pixels, 0 points give 1.
  return std::clamp(base::saturatingCast<int>(std::ceil(points * scale)), 1, kMaxPixels);
}

// Unlike hitTest, this goes into every subview that contains the point, so overlapping siblings
// and their ancestors can all count as hovered. Parents come before their subviews, and a point
// outside a view's bounds rules out its subviews too.
void collectTracking(View& v, base::Point pointInSuper, std::vector<std::weak_ptr<View>>& out) {
  if (v.isHidden()) return;
  const base::Point local = v.layer().model().toSuperlayer().inverted().apply(pointInSuper);
  if (!v.bounds().contains(local)) return;
  if (v.tracksMouseEnterExit()) out.push_back(v.weak_from_this());
  for (const auto& s : v.subviews()) collectTracking(*s, local, out);
}

}  // namespace

Window::Window(base::Rect contentRect, std::uint64_t styleMask)
    : frame_(contentRect.standardized()),
      styleMask_(styleMask),
      contentView_(std::make_shared<View>(base::Rect{{0, 0}, contentRect.size})) {
  contentView_->setWindow(this);
  // contentRect leaves out the title bar, so the frame grows by it from the same origin: content
  // 300 high with a bar of 28 gives a frame 328 high. The content view then becomes a subview of
  // the theme frame and finds its window through it.
  if (const double bar = chrome::titleBarHeight(styleMask); bar > 0) {
    frame_.size.height += bar;
    themeFrame_ = chrome::makeThemeFrame(*this);
    themeFrame_->addSubview(contentView_);
    themeFrame_->setWindow(this);
    chrome::layoutThemeFrame(*themeFrame_, contentView_.get(), frame_.size, bar);
  }
  hostRootLayer();
}

std::shared_ptr<Window> Window::make(base::Rect contentRect, std::uint64_t styleMask, BackingStore,
                                     bool) {
  std::shared_ptr<Window> w(new Window(contentRect, styleMask));
  // Has to wait until the shared pointer exists, since weak_from_this() is still empty inside the
  // constructor.
  w->registerIfNeeded();
  return w;
}

std::shared_ptr<Panel> Panel::make(base::Rect contentRect, std::uint64_t styleMask, BackingStore,
                                   bool) {
  std::shared_ptr<Panel> p(new Panel(contentRect, styleMask));
  p->registerIfNeeded();
  return p;
}

std::shared_ptr<NonActivatingPanel> NonActivatingPanel::make(base::Rect contentRect,
                                                             std::uint64_t styleMask, BackingStore,
                                                             bool) {
  std::shared_ptr<NonActivatingPanel> p(new NonActivatingPanel(contentRect, styleMask));
  p->registerIfNeeded();
  return p;
}

// Maps a key to a stacking level. Keys without a constant in window_level sit near the ends of the
// 32-bit range, apart from kBackstopMenu at -20. Their offsets set an order: kDesktop is one below
// kDesktopIcon, and kCursor is one above kMaximum.
std::int64_t windowLevelForKey(WindowLevelKey key) {
  switch (key) {
    case WindowLevelKey::kBase:
      return INT32_MIN;
    case WindowLevelKey::kMinimum:
      return INT32_MIN + 1;
    case WindowLevelKey::kDesktop:
      return INT32_MIN + 20;
    case WindowLevelKey::kBackstopMenu:
      return -20;
    case WindowLevelKey::kNormal:
      return window_level::kNormal;
    case WindowLevelKey::kFloating:
      return window_level::kFloating;
    case WindowLevelKey::kTornOffMenu:
      return window_level::kFloating;
    case WindowLevelKey::kDock:
      return window_level::kDock;
    case WindowLevelKey::kMainMenu:
      return window_level::kMainMenu;
    case WindowLevelKey::kStatus:
      return window_level::kStatus;
    case WindowLevelKey::kModalPanel:
      return window_level::kModalPanel;
    case WindowLevelKey::kPopUpMenu:
      return window_level::kPopUpMenu;
    case WindowLevelKey::kDragging:
      return window_level::kDragging;
    case WindowLevelKey::kScreenSaver:
      return window_level::kScreenSaver;
    case WindowLevelKey::kMaximum:
      return INT32_MAX - 16;
    case WindowLevelKey::kOverlay:
      return window_level::kOverlay;
    case WindowLevelKey::kHelp:
      return window_level::kHelp;
    case WindowLevelKey::kUtility:
      return window_level::kUtility;
    case WindowLevelKey::kDesktopIcon:
      return INT32_MIN + 21;
    case WindowLevelKey::kCursor:
      return INT32_MAX - 15;
    case WindowLevelKey::kAssistiveTechHigh:
      return window_level::kAssistiveTechHigh;
  }
  return 0;
}

void Panel::setFloatingPanel(bool floating) {
  floating_ = floating;
  setLevel(floating ? window_level::kFloating : window_level::kNormal);
}

void Window::registerIfNeeded() {
  registry().push_back(weak_from_this());
  desktop::WindowRecord r;
  r.level = level_;
  r.bounds = cocoaToGlobal(frame_);
  r.alpha = alpha_;
  r.ignoresMouseEvents = ignoresMouseEvents_;
  number_ = desktop::registerWindow(r);
}

Window::~Window() {
  // First, so that nothing torn down below, and no layer that outlives the window, asks it
  // for anything.
  closed_ = true;
  hostRootLayer();
  finishAnimation(false);
  if (contentView_) contentView_->setWindow(nullptr);
  if (themeFrame_) themeFrame_->setWindow(nullptr);
  desktop::removeWindow(number_);
  auto& reg = registry();
  reg.erase(std::remove_if(reg.begin(), reg.end(),
                           [&](const std::weak_ptr<Window>& w) {
                             // By the time the destructor runs, the window's own weak reference
                             // has expired, so it is expired() that removes this entry, together
                             // with any other dead ones.
                             return w.expired() || w.lock().get() == this;
                           }),
            reg.end());
}

// Builds the whole record anew each time, so setters must store their member before they call
// this.
void Window::publishRecord() {
  if (closed_) return;
  desktop::WindowRecord r;
  r.level = level_;
  r.bounds = cocoaToGlobal(frame_);
  r.alpha = alpha_;
  r.onScreen = visible_;
  r.ignoresMouseEvents = ignoresMouseEvents_;
  // Place, level and alpha are the window server's business: the picture stays as it is.
  desktop::updateWindow(number_, r);
}

void Window::setFrame(base::Rect frame, bool display) {
  frame_ = frame.standardized();
  if (themeFrame_) {
    chrome::layoutThemeFrame(*themeFrame_, contentView_.get(), frame_.size,
                             chrome::titleBarHeight(styleMask_));
  } else if (contentView_) {
    contentView_->setFrame({{0, 0}, frame_.size});
  }
  publishRecord();
  if (display && visible_) this->display();
}

void Window::setFrameOrigin(base::Point origin) {
  setFrame({origin, frame_.size}, false);
}

void Window::setLevel(std::int64_t level) {
  level_ = level;
  publishRecord();
}

void Window::setOpaque(bool opaque) {
  opaque_ = opaque;
  invalidatePicture();
}

void Window::setBackgroundColor(Color color) {
  backgroundColor_ = color;
  invalidatePicture();
}

void Window::setIgnoresMouseEvents(bool ignores) {
  ignoresMouseEvents_ = ignores;
  publishRecord();
}

void Window::setAlphaValue(double alpha) {
  // std::clamp hands a NaN through unchanged, because both of its comparisons are false. Such a
  // value is refused here and the old alpha stays.
  if (!std::isfinite(alpha)) return;
  alpha_ = std::clamp(alpha, 0.0, 1.0);
  publishRecord();
}

bool Window::canBecomeKey() const {
  return (styleMask_ & style_mask::kTitled) != 0;
}
bool Window::canBecomeMain() const {
  return (styleMask_ & style_mask::kTitled) != 0;
}
bool Window::isKeyWindow() const {
  return keyWindowRef().lock().get() == this;
}

void Window::makeKeyWindow() {
  if (!canBecomeKey()) return;
  // Read before the reference is replaced, as the window losing key status must redraw its title
  // bar too.
  auto previous = keyWindowRef().lock();
  keyWindowRef() = weak_from_this();
  // Title bars show which window is key.
  if (previous && previous.get() != this && previous->themeFrame_)
    chrome::titleBarNeedsDisplay(*previous->themeFrame_);
  if (themeFrame_) chrome::titleBarNeedsDisplay(*themeFrame_);
}

void Window::makeKeyAndOrderFront() {
  makeKeyWindow();
  orderFront();
}

void Window::orderFront() {
  orderWindow(OrderingMode::kAbove, 0);
}
void Window::orderFrontRegardless() {
  orderWindow(OrderingMode::kAbove, 0);
}
void Window::orderOut() {
  orderWindow(OrderingMode::kOut, 0);
}

void Window::orderWindow(OrderingMode mode, std::uint32_t relativeTo) {
  if (closed_) return;
  visible_ = mode != OrderingMode::kOut;
  publishRecord();
  // The cast goes by number, so OrderingMode and desktop::Ordering must give their enumerators the
  // same values.
  desktop::orderWindow(number_, static_cast<desktop::Ordering>(static_cast<int>(mode)), relativeTo);
  if (!visible_) {
    // A window out of sight cannot stay key. No successor is chosen, so keyWindow() is null until
    // another window is made key.
    if (isKeyWindow()) keyWindowRef().reset();
    return;
  }
  display();
}

void Window::setTitle(std::string title) {
  title_ = std::move(title);
  if (themeFrame_) chrome::titleBarNeedsDisplay(*themeFrame_);
  invalidatePicture();
}

void Window::setTitlebarAppearsTransparent(bool transparent) {
  titlebarTransparent_ = transparent;
  if (themeFrame_) chrome::titleBarNeedsDisplay(*themeFrame_);
}

// In screen coordinates. The bar is at the top and y grows upward, so the origin stays and only
// the height shrinks: a frame 328 high with a bar of 28 leaves 300.
base::Rect Window::contentLayoutRect() const {
  const double bar = themeFrame_ ? chrome::titleBarHeight(styleMask_) : 0;
  return {frame_.x(), frame_.y(), frame_.width(), std::max(0.0, frame_.height() - bar)};
}

void Window::performClose() {
  if ((styleMask_ & style_mask::kClosable) == 0) return;
  close();
}

void Window::close() {
  if (closed_) return;
  if (auto delegate = delegate_.lock()) {
    // The delegate may drop its last reference to the window while it is told.
    auto self = weak_from_this().lock();
    delegate->windowWillClose(*this);
    // The delegate may have closed the window itself, in which case the teardown below has already
    // run.
    if (closed_) return;
  }
  // Must come before closed_ is set, since orderWindow and publishRecord return at once on a
  // closed window. number_ is zeroed last because removeWindow still needs it.
  orderOut();
  closed_ = true;
  hostRootLayer();
  desktop::removeWindow(number_);
  surface_.reset();
  number_ = 0;
}

void Window::setContentView(std::shared_ptr<View> view) {
  if (contentView_) contentView_->setWindow(nullptr);
  if (themeFrame_ && contentView_ && contentView_->superview() == themeFrame_.get())
    contentView_->removeFromSuperview();
  contentView_ = std::move(view);
  if (contentView_) {
    // Takes the view out of any earlier parent, because window() reads window_ only at the root of
    // a tree and would otherwise answer for the old one.
    contentView_->removeFromSuperview();
    contentView_->setFrame({{0, 0}, frame_.size});
    contentView_->setWindow(this);
    if (themeFrame_) {
      themeFrame_->addSubview(contentView_);
      chrome::layoutThemeFrame(*themeFrame_, contentView_.get(), frame_.size,
                               chrome::titleBarHeight(styleMask_));
    }
  }
  hostRootLayer();
  invalidatePicture();
}

// Has to run after each change of the root view or of closed_. A closed window counts as having no
// root layer, so the call then only clears the host of the old one.
void Window::hostRootLayer() {
  View* root = rootView();
  std::shared_ptr<ca::Layer> layer = root != nullptr && !closed_ ? root->layerRef() : nullptr;
  // Another window may have taken the layer over since (its view made that window's content).
  if (auto old = hostedLayer_.lock(); old && old != layer && old->host() == this)
    old->setHost(nullptr);
  hostedLayer_ = layer;
  if (layer) layer->setHost(this);
}

void Window::setNeedsDisplay() {
  if (closed_) return;
  needsDisplay_ = true;
  // A window out of sight composes when it is ordered in.
  if (visible_) Application::shared().windowNeedsDisplay();
}

// The screen sharing the largest area with the frame wins, and a tie keeps the earlier one. A
// window 500 high with 600 points of its width on one screen and 400 on the next compares 300000
// with 200000. With no overlap at all the main screen is the answer.
std::optional<Screen> Window::screen() const {
  std::optional<Screen> best;
  double bestArea = 0;
  for (const auto& s : Screen::screens()) {
    const double a = s.frame().intersection(frame_).area();
    if (a > bestArea) {
      bestArea = a;
      best = s;
    }
  }
  return best ? best : Screen::mainScreen();
}

double Window::backingScaleFactor() const {
  auto s = screen();
  const double f = s ? s->backingScaleFactor() : 1;
  return std::isfinite(f) && f > 0 ? f : 1;
}

// Draws one frame if there is anything to draw. The order matters: the surface comes first, as a
// new one forces a whole frame; then the tree's state, which can end the call early; then the
// damage, which limits both clearing and drawing and is handed to endFrame. An early return leaves
// lastDamage_ empty or, when no surface could be made, untouched.
void Window::display() {
  const double scale = backingScaleFactor();
  const int pw = pixelsFor(frame_.width(), scale), ph = pixelsFor(frame_.height(), scale);
  // The size is compared in pixels, so moving to a screen of another scale also needs a new
  // surface: 400 points go from 400 pixels to 800.
  if (!surface_ || surface_->width() != pw || surface_->height() != ph) {
    surface_ = closed_ ? nullptr : desktop::SharedSurface::create(number_, pw, ph);
    if (!surface_) return;
    wholeFrameNeeded_ = true;
  }
  // Asked again from here on: a delegate that changes the tree while drawing asks for the next.
  needsDisplay_ = false;
  View* root = rootView();
  const ca::Layer::TreeState tree = root ? root->layer().treeState() : ca::Layer::TreeState{};
  animatedTree_ = tree.animated;
  lastDamage_.clear();
  if (!wholeFrameNeeded_ && composedTree_ == tree.generation && !tree.animated) return;
  // Taken before drawing: a delegate that changes the tree while drawing gets a new frame.
  composedTree_ = tree.generation;

  // Window points (y up from the bottom-left corner) to pixels (rows from the top).
  const double sx = static_cast<double>(pw) / std::max(frame_.width(), 1e-9);
  // Uses the rounded pixel size, not the screen's scale, so that the picture fills the surface
  // exactly: 100.2 points on 201 pixels give about 2.006. The lower bound avoids dividing by zero
  // for an empty window.
  const double sy = static_cast<double>(ph) / std::max(frame_.height(), 1e-9);
  // For a window 400 by 300 at scale 2 this is {2, 0, 0, -2, 0, 600}: the bottom edge, y 0, lands
  // on row 600 and the top edge, y 300, on row 0.
  const ca::Transform toDevice{sx, 0, 0, -sy, 0, frame_.height() * sy};
  const base::Rect whole(0, 0, pw, ph);
  // One time serves both damage and drawing, so an animated layer is drawn at the moment its
  // damage was worked out for.
  const double now = base::clock().nowSeconds();
  std::vector<base::Rect> damage;
  if (root) {
    damage = damage_.update(root->layer(), toDevice, whole, now);
  } else {
    damage_.reset();
  }
  if (wholeFrameNeeded_) damage.assign(1, whole);
  wholeFrameNeeded_ = false;
  if (damage.empty()) return;

  // A surface that has never shown a frame is still all clear.
  const bool blank = surface_->frames() == 0;
  surface_->beginFrame();
  cairo_t* cr = cairo_create(surface_->surface());
  // Every damaged pixel is replaced: by the background, or by nothing. A clear full-screen
  // window on a new surface writes no pixel it does not draw, so its untouched pages cost no
  // memory.
  const Color c = backgroundColor_.isClear() ? Color::clear()
                  : opaque_                  ? backgroundColor_.withAlpha(1)
                                             : backgroundColor_;
  const cairo_matrix_t m{toDevice.a, toDevice.b, toDevice.c, toDevice.d, toDevice.tx, toDevice.ty};
  // One rectangle at a time: cairo draws under a clip of several rectangles through a mask
  // of their whole extent, which for the frame of a window highlight is the whole window.
  for (const base::Rect& d : damage) {
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, d.x(), d.y(), d.width(), d.height());
    cairo_clip(cr);
    if (!(blank && c.isClear())) {
      // Straight into the pixels where it can: cairo's way costs more than the clearing itself.
      if (!(c.isClear() && surface_->clearRect(d))) {
        // SOURCE replaces the old pixels, where OVER would let the last frame show through a
        // translucent background. OVER is put back for the layers.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      }
    }
    // Set only after the clip, because the damage is in pixels while layers draw in window points.
    // cairo_restore undoes both before the next rectangle.
    cairo_set_matrix(cr, &m);
    if (root) ca::renderLayerTree(cr, root->layer(), now);
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  surface_->endFrame(damage);
  // The pages this frame left transparent are given back once frames have let them be for a
  // while: an animation that clears and draws over them at every frame would otherwise take
  // them back each time.
  if (surface_->takeReleaseRequest()) scheduleRelease(surface_, surface_->frames());
  ++frameCount_;
  lastDamage_ = std::move(damage);
}

void Window::displayIfNeeded() {
  // animatedTree_ comes from the last display(), so a running animation keeps getting frames
  // without anyone calling setNeedsDisplay().
  if (!visible_ || closed_ || !(needsDisplay_ || animatedTree_)) return;
  display();
}

ImageRef Window::picture() const {
  return surface_ ? surface_->picture() : nullptr;
}

// Sends the event to a view and reports what became of it. A press or scroll that hits no view
// passes through to whatever lies below, while a move that hits none is ignored. A press also
// picks the view that gets the drags and the release, wherever the pointer goes.
EventDisposition Window::handleEvent(const Event& event) {
  View* root = rootView();
  if (!root)
    return event.isMouseDown() ? EventDisposition::kPassThrough : EventDisposition::kIgnored;
  switch (event.type) {
    case EventType::kLeftMouseDown:
    case EventType::kRightMouseDown: {
      // The press came to this window because it took the mouse when the press happened;
      // letting the mouse through since then does not hand this press on.
      tool_tips::mouseDown();
      View* hit = root->hitTest(event.locationInWindow);
      if (hit == nullptr) return EventDisposition::kPassThrough;
      // Held weakly: if the view dies in mid-drag, the remaining drags and the release are ignored
      // and do not go to another view.
      grab_ = hit->weak_from_this();
      if (canBecomeKey()) makeKeyWindow();
      if (hit->acceptsFirstResponder()) firstResponder_ = grab_;
      if (event.type == EventType::kLeftMouseDown)
        hit->mouseDown(event);
      else
        hit->rightMouseDown(event);
      return EventDisposition::kHandled;
    }
    case EventType::kLeftMouseUp:
    case EventType::kRightMouseUp:
    case EventType::kLeftMouseDragged:
    case EventType::kRightMouseDragged: {
      auto view = grab_.lock();
      if (!view) return EventDisposition::kIgnored;
      switch (event.type) {
        case EventType::kLeftMouseUp:
          view->mouseUp(event);
          grab_.reset();
          break;
        case EventType::kRightMouseUp:
          view->rightMouseUp(event);
          grab_.reset();
          break;
        case EventType::kLeftMouseDragged:
          view->mouseDragged(event);
          break;
        default:
          view->rightMouseDragged(event);
          break;
      }
      return EventDisposition::kHandled;
    }
    case EventType::kScrollWheel: {
      View* hit = root->hitTest(event.locationInWindow);
      if (hit == nullptr) return EventDisposition::kPassThrough;
      hit->scrollWheel(event);
      return EventDisposition::kHandled;
    }
    case EventType::kMouseMoved: {
      if (ignoresMouseEvents_ || !acceptsMouseMoved_) return EventDisposition::kIgnored;
      View* hit = root->hitTest(event.locationInWindow);
      if (hit == nullptr) return EventDisposition::kIgnored;
      hit->mouseMoved(event);
      return EventDisposition::kHandled;
    }
    case EventType::kKeyDown:
    case EventType::kKeyUp: {
      // Tab and Escape are tried before the first responder sees them. Releases are not filtered,
      // so a view can get the key up of a Tab whose key down it never saw.
      if (event.type == EventType::kKeyDown && handleKeyboardInterface(event))
        return EventDisposition::kHandled;
      auto view = firstResponder_.lock();
      View* target = view ? view.get() : contentView_.get();
      if (event.type == EventType::kKeyDown)
        target->keyDown(event);
      else
        target->keyUp(event);
      return EventDisposition::kHandled;
    }
    default:
      return EventDisposition::kIgnored;
  }
}

// True means the key is used up; false lets it go on to the first responder. Shift is not among
// the modifiers that rule a key out, as shift-Tab walks the loop backward.
bool Window::handleKeyboardInterface(const Event& event) {
  constexpr std::uint16_t kKeyTab = 48, kKeyEscape = 53;
  const bool modified = (event.modifierFlags & (kEventModifierCommand | kEventModifierControl |
                                                kEventModifierOption)) != 0;
  if (modified) return false;
  if (event.keyCode == kKeyTab) {
    selectKeyView((event.modifierFlags & kEventModifierShift) != 0 ? -1 : 1);
    return true;
  }
  if (event.keyCode == kKeyEscape) {
    if (contentView_) {
      // The button's answer is final: if performClick() returns false, the delegate is not asked
      // and the key goes on to the first responder.
      if (Button* b = cancelButton(*contentView_)) return b->performClick();
    }
    auto delegate = delegate_.lock();
    return delegate && delegate->cancelOperation(*this);
  }
  return false;
}

namespace {

void collectKeyViews(View& v, std::vector<View*>& out) {
  // Hiding a view takes its whole subtree out of the loop, whereas a view that merely cannot
  // become key still has its subviews searched.
  if (v.isHidden()) return;
  if (v.canBecomeKeyView()) out.push_back(&v);
  for (const auto& sub : v.subviews()) collectKeyViews(*sub, out);
}

}  // namespace

void Window::selectNextKeyView() {
  selectKeyView(1);
}

void Window::selectPreviousKeyView() {
  selectKeyView(-1);
}

void Window::selectKeyView(int step) {
  if (!contentView_) return;
  std::vector<View*> loop;
  collectKeyViews(*contentView_, loop);
  if (loop.empty()) return;
  // Reading order on screen: the higher top edge first (y grows upward here), then the left.
  auto top = [](const View* v) { return v->convertRectToView(v->bounds(), nullptr).maxY(); };
  auto left = [](const View* v) { return v->convertRectToView(v->bounds(), nullptr).minX(); };
  std::stable_sort(loop.begin(), loop.end(), [&](const View* a, const View* b) {
    if (std::fabs(top(a) - top(b)) > 0.5) return top(a) > top(b);
    return left(a) < left(b);
  });
  View* current = firstResponder();
  const auto at = std::find(loop.begin(), loop.end(), current);
  const auto n = static_cast<std::ptrdiff_t>(loop.size());
  std::ptrdiff_t index = step > 0 ? 0 : n - 1;
  // Adding n before the remainder keeps the index from going negative: at the first of 3 views,
  // step -1 gives (0 - 1 + 3) % 3 = 2, the last. If the first responder is not in the loop, the
  // index set above stands.
  if (at != loop.end()) index = ((at - loop.begin()) + step + n) % n;
  View* next = loop[static_cast<std::size_t>(index)];
  if (current) current->setNeedsDisplay();
  makeFirstResponder(next);
  next->setNeedsDisplay();
  if (auto* field = dynamic_cast<TextField*>(next)) field->selectAll();
}

// Takes the pointer's place in window coordinates, or no value when it is outside. The views
// hovered now are compared with those of the last call, and only the differences are told, exits
// before entries.
void Window::updateMouseTracking(std::optional<base::Point> location, const Event& event) {
  if (location && rootView() && !ignoresMouseEvents_) {
    // Tool tips want screen coordinates, so the frame's origin is added: location (10, 20) in a
    // window at (100, 200) becomes (110, 220).
    tool_tips::pointerMoved(*this, rootView()->hitTest(*location),
                            {frame().x() + location->x, frame().y() + location->y});
  } else {
    tool_tips::pointerLeft(*this);
  }
  std::vector<std::weak_ptr<View>> now;
  if (location && rootView() && !ignoresMouseEvents_) collectTracking(*rootView(), *location, now);
  auto contains = [](const std::vector<std::weak_ptr<View>>& list, const std::shared_ptr<View>& v) {
    // An entry whose view has died locks to null, which never equals the live view that callers
    // pass.
    return std::any_of(list.begin(), list.end(),
                       [&](const std::weak_ptr<View>& w) { return w.lock() == v; });
  };
  // hovered_ is replaced before any handler runs, and the loops walk local copies. A handler that
  // leads back into this method therefore compares with the new list and cannot disturb the loops.
  const auto before = hovered_;
  hovered_ = now;
  Event e = event;
  for (const auto& w : before) {
    auto v = w.lock();
    if (v && !contains(now, v)) {
      e.type = EventType::kMouseExited;
      v->mouseExited(e);
    }
  }
  for (const auto& w : now) {
    auto v = w.lock();
    if (v && !contains(before, v)) {
      e.type = EventType::kMouseEntered;
      v->mouseEntered(e);
    }
  }
}

std::vector<std::shared_ptr<Window>> Window::windows() {
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& w : registry()) {
    // The strong references let a caller walk the list while windows close or new ones register.
    if (auto s = w.lock()) out.push_back(std::move(s));
  }
  return out;
}

Window* Window::keyWindow() {
  return keyWindowRef().lock().get();
}

std::shared_ptr<Window> Window::withNumber(std::uint32_t number) {
  for (const auto& w : windows()) {
    // A closed window can stay registered with number 0 while someone still holds it, so 0 must
    // match nothing.
    if (w->windowNumber() == number && number != 0) return w;
  }
  return nullptr;
}

}  // namespace platform::appkit
