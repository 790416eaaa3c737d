/*
 * Draws the title bar of a window and turns presses on it, or on content no view took, into
 * closing or moving the window. One view covers the whole frame and holds the bar; both refer back
 * to the window and read its style, title and key state when they need them. A drag is recorded at
 * the press, applied on each drag event and ended at the release. Layout is a separate step that
 * the caller runs with the frame's size and bar height.
 */
#include "platform/appkit/WindowChrome.h"

#include <cmath>

#include "platform/appkit/Window.h"

namespace platform::appkit::chrome {
namespace {

// Moves the window by the pointer's travel since the press; positions in screen points.
class WindowDrag {
 public:
  void begin(Window& w, const Event& e) {
    start_ = screenPoint(w, e);
    origin_ = w.frame().origin;
    active_ = true;
  }
  void move(Window& w, const Event& e) {
    // The theme frame forwards drags even when its press started none, so a move without begin()
    // must do nothing.
    if (!active_) return;
    const base::Point now = screenPoint(w, e);
    w.setFrameOrigin({origin_.x + now.x - start_.x, origin_.y + now.y - start_.y});
  }
  void end() { active_ = false; }

 private:
  // Window coordinates shift as the window moves, so travel is measured on screen. With the origin
  // at x = 100, a press at 50 is 150 on screen; a drag to 70 gives 170 and moves the origin to
  // 120. The pointer is then at 50 again, still 170 on screen, and the window stays put.
  static base::Point screenPoint(const Window& w, const Event& e) {
    return {e.locationInWindow.x + w.frame().x(), e.locationInWindow.y + w.frame().y()};
  }
  base::Point start_;
  base::Point origin_;
  bool active_ = false;
};

class TitleBar : public View {
 public:
  explicit TitleBar(Window& window) : window_(window) {}

  void draw(GraphicsContext& g, base::Rect) override {
    const base::Rect b = bounds();
    if (!window_.titlebarAppearsTransparent()) {
      g.fillRect(b, Color::white(0.92, 1));
      // The separator lies along the bar's bottom edge, whose y depends on whether the context is
      // flipped.
      g.fillRect({0, g.isFlipped() ? b.height() - 1 : 0, b.width(), 1}, Color::white(0.78, 1));
    }
    if (window_.styleMask() & style_mask::kClosable) {
      const base::Rect r = closeRect();
      const Color fill =
          window_.isKeyWindow() ? Color::rgba(0.99, 0.37, 0.35) : Color::white(0.8, 1);
      g.fillRoundedRect(r, r.width() / 2, fill);
      g.strokeRoundedRect(r, r.width() / 2, 0.5, Color::white(0, 0.2));
    }
    TextStyle style;
    style.font = Font::systemFont(13, FontWeight::kSemibold);
    style.color = window_.isKeyWindow() ? Color::white(0.2, 1) : Color::white(0.55, 1);
    style.alignment = TextAlignment::kCenter;
    style.lineLimit = 1;
    const double h = style.font.lineHeight();
    g.drawText(window_.title(), style,
               {40, (b.height() - h) / 2, std::max(0.0, b.width() - 80), h});
  }

  void mouseDown(const Event& e) override {
    // A press on the close button is remembered and starts no drag; without the closable bit, that
    // spot drags like the rest of the bar.
    pressedClose_ = (window_.styleMask() & style_mask::kClosable) && closeRect().contains(local(e));
    if (!pressedClose_) drag_.begin(window_, e);
  }
  void mouseDragged(const Event& e) override {
    if (!pressedClose_) drag_.move(window_, e);
  }
  void mouseUp(const Event& e) override {
    drag_.end();
    // Closing needs press and release both on the button, so sliding off before letting go cancels
    // it.
    if (pressedClose_ && closeRect().contains(local(e))) {
      pressedClose_ = false;
      window_.performClose();
    }
    pressedClose_ = false;
  }

 private:
  base::Point local(const Event& e) const {
    return convertPointFromView(e.locationInWindow, nullptr);
  }
  // In the bar's own coordinates, centred vertically: a 28-point bar gives y = 7, a 22-point one y
  // = 4.
  base::Rect closeRect() const { return {7, (bounds().height() - 14) / 2, 14, 14}; }
  // A plain reference, since the window owns this view through its theme frame and a shared
  // pointer back would form a cycle.
  Window& window_;
  WindowDrag drag_;
  bool pressedClose_ = false;
};

class ThemeFrame : public View {
 public:
  explicit ThemeFrame(Window& window)
      : window_(window), titleBar_(std::make_shared<TitleBar>(window)) {
    addSubview(titleBar_);
  }
  TitleBar& titleBar() const { return *titleBar_; }

  // Presses on the content that no view took arrive here: windows movable by their
  // background move with them.
  void mouseDown(const Event& e) override {
    if (window_.isMovableByWindowBackground()) drag_.begin(window_, e);
  }
  void mouseDragged(const Event& e) override { drag_.move(window_, e); }
  void mouseUp(const Event&) override { drag_.end(); }

 private:
  Window& window_;
  std::shared_ptr<TitleBar> titleBar_;
  WindowDrag drag_;
};

}  // namespace

double titleBarHeight(std::uint64_t styleMask) {
  if ((styleMask & style_mask::kTitled) == 0 || (styleMask & style_mask::kFullSizeContentView) != 0)
    return 0;
  return (styleMask & style_mask::kUtilityWindow) ? kUtilityTitleBarHeight : kTitleBarHeight;
}

std::shared_ptr<View> makeThemeFrame(Window& window) {
  return std::make_shared<ThemeFrame>(window);
}

void layoutThemeFrame(View& themeFrame, View* contentView, base::Size size, double titleBar) {
  themeFrame.setFrame({{0, 0}, size});
  // A frame shorter than the bar gives it all its height and leaves the content 0, never a
  // negative height. At 300 high with a 28-point bar, the content takes 0 to 272 and the bar the
  // rest.
  const double bar = std::min(titleBar, size.height);
  if (auto* frame = dynamic_cast<ThemeFrame*>(&themeFrame)) {
    frame->titleBar().setFrame({0, size.height - bar, size.width, bar});
  }
  if (contentView) contentView->setFrame({0, 0, size.width, size.height - bar});
}

void titleBarNeedsDisplay(View& themeFrame) {
  if (auto* frame = dynamic_cast<ThemeFrame*>(&themeFrame)) frame->titleBar().setNeedsDisplay();
}

// Matches the bar's own closeRect() moved into window coordinates, so change both together: 300
// high with a 28-point bar gives y = 272 + 7 = 279.
base::Rect closeButtonRect(base::Size frameSize, double titleBar) {
  return {7, frameSize.height - titleBar + (titleBar - 14) / 2, 14, 14};
}

}  // namespace platform::appkit::chrome
