// Views: rectangles in a window that draw and take mouse and key input. Every view is
// backed by a layer; its subviews' layers are sublayers of its own, placed at their
// frames, and layers added by hand to `layer()` sit above the view's own drawing.
//
// Coordinates are points with y up, unless the view is flipped (isFlipped), in which
// case its own and its subviews' coordinates grow downward.
//
// Threading: main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/GraphicsContext.h"
#include "platform/appkit/Layer.h"

namespace platform::appkit {

class Window;
class AccessibilityChildElement;

class View : public std::enable_shared_from_this<View>, protected ca::LayerDelegate {
 public:
  explicit View(base::Rect frame = {});
  ~View() override;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  base::Rect frame() const { return frame_; }
  void setFrame(base::Rect frame);
  void setFrameOrigin(base::Point origin);
  void setFrameSize(base::Size size);
  // Always at the origin: views here do not scroll their bounds.
  base::Rect bounds() const { return {0, 0, frame_.width(), frame_.height()}; }
  virtual bool isFlipped() const { return false; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);

  // --- Tree ---
  void addSubview(std::shared_ptr<View> view);
  void removeFromSuperview();
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  View* superview() const { return superview_; }
  Window* window() const;

  // --- Layer ---
  ca::Layer& layer() const { return *layer_; }
  std::shared_ptr<ca::Layer> layerRef() const { return layer_; }
  // Draw again at the next composition.
  void setNeedsDisplay();
  // Draw again only the part `rect` at the next composition; draw() is then called under a
  // clip to it. `rect` is in the layer's coordinates (y up), the view's own unless flipped.
  void setNeedsDisplayInRect(base::Rect rect);

  // --- Drawing --- In the view's own coordinates; bounds() is the whole view.
  virtual void draw(GraphicsContext& context, base::Rect dirtyRect);
  // True for a view that sets its layer's contents itself and never draws: draw() is then
  // not called, and the layer composes as its contents alone.
  virtual bool wantsUpdateLayer() const { return false; }

  // --- Hit testing and coordinates ---
  // The deepest visible view containing `point`, given in the superview's coordinates
  // (the window's for a content view); null when the point misses. A subclass answers
  // null to let a click through to whatever lies below the window.
  virtual View* hitTest(base::Point point);
  // Converts from another view of the same window (null: the window's coordinates).
  base::Point convertPointFromView(base::Point point, const View* view) const;
  base::Point convertPointToView(base::Point point, const View* view) const;
  base::Rect convertRectToView(base::Rect rect, const View* view) const;

  // Parts the view draws itself that clients of accessibility see as its children (or, when
  // the view is no element, as children of its nearest element), before its subviews.
  virtual std::vector<std::shared_ptr<AccessibilityChildElement>> accessibilityChildElements()
      const {
    return {};
  }

  // Shown near the pointer when it rests over the view (see ToolTip.h); empty: none.
  const std::string& toolTip() const { return toolTip_; }
  void setToolTip(std::string tip) { toolTip_ = std::move(tip); }

  // Whether Tab and shift-Tab stop at the view (the window's key view loop).
  virtual bool canBecomeKeyView() const { return false; }

  // Whether a press makes the view its window's first responder (where keys go); controls
  // that take no typing answer false.
  virtual bool acceptsFirstResponder() const { return true; }

  // --- Events --- The defaults hand the event to the superview (the next responder).
  virtual bool acceptsFirstMouse(const Event& event);
  virtual void mouseDown(const Event& event);
  virtual void mouseUp(const Event& event);
  virtual void mouseDragged(const Event& event);
  virtual void rightMouseDown(const Event& event);
  virtual void rightMouseUp(const Event& event);
  virtual void rightMouseDragged(const Event& event);
  virtual void mouseMoved(const Event& event);
  virtual void scrollWheel(const Event& event);
  virtual void keyDown(const Event& event);
  virtual void keyUp(const Event& event);
  // Sent only to views that track the mouse (setTracksMouseEnterExit), when the pointer
  // comes over their visible part and when it leaves it. Not passed on.
  virtual void mouseEntered(const Event& event);
  virtual void mouseExited(const Event& event);
  void setTracksMouseEnterExit(bool tracks) { tracksMouse_ = tracks; }
  bool tracksMouseEnterExit() const { return tracksMouse_; }

 protected:
  void drawLayer(ca::Layer& layer, GraphicsContext& context) override;
  bool drawsLayer(const ca::Layer&) const override { return !wantsUpdateLayer(); }

 private:
  friend class Window;
  void syncLayerGeometry();
  void setWindow(Window* window);

  base::Rect frame_;
  bool hidden_ = false;
  bool tracksMouse_ = false;
  std::string toolTip_;
  std::vector<std::shared_ptr<View>> subviews_;
  View* superview_ = nullptr;
  Window* window_ = nullptr;  // set on the content view only; others ask their superview
  std::shared_ptr<ca::Layer> layer_;
};

}  // namespace platform::appkit
