#include "platform/appkit/ToolTip.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/appkit/Application.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/Text.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"

namespace platform::appkit::tool_tips {
namespace {

constexpr double kPadding = 4;
constexpr double kMaxWidth = 300;

TextStyle tipStyle() {
  TextStyle style;
  style.font = Font::systemFont(11);
  style.color = Color{0, 0, 0, 0.85};
  return style;
}

// The tip's text on a pale rounded background with a thin edge.
class ToolTipView final : public View {
 public:
  ToolTipView(base::Rect frame, std::string text) : View(frame), text_(std::move(text)) {}
  void draw(GraphicsContext& g, base::Rect) override {
    const base::Rect b = bounds();
    g.fillRoundedRect(b, 3, Color::white(0.96, 0.97));
    g.strokeRoundedRect({b.x() + 0.5, b.y() + 0.5, b.width() - 1, b.height() - 1}, 3, 0.5,
                        Color{0, 0, 0, 0.25});
    g.drawText(text_, tipStyle(),
               {kPadding, kPadding, b.width() - 2 * kPadding, b.height() - 2 * kPadding});
  }
  View* hitTest(base::Point) override { return nullptr; }

 private:
  std::string text_;
};

struct State {
  std::weak_ptr<View> owner;  // the view whose tip is pending or shown
  const Window* ownerWindow = nullptr;
  RunLoop::TimerId pending = 0;
  std::shared_ptr<Window> window;  // the tip on screen
  std::string text;
  bool suppressed = false;  // a press hid it; it comes back only over another view
  base::Point location;
};

State& state() {
  static State* s = new State();  // lives until exit
  return *s;
}

void hide(State& s) {
  if (s.pending != 0) main_queue::cancel(s.pending);
  s.pending = 0;
  if (s.window) s.window->close();
  s.window.reset();
  s.text.clear();
}

// The view under the pointer, or the nearest of its superviews, that has a tip.
View* viewWithTip(View* under) {
  for (View* v = under; v != nullptr; v = v->superview()) {
    if (!v->toolTip().empty()) return v;
  }
  return nullptr;
}

// Below the pointer, kept on the screen that holds the pointer.
base::Rect placeTip(base::Size size, base::Point pointer) {
  base::Rect r{pointer.x, pointer.y - kOffsetBelowPointer - size.height, size.width, size.height};
  for (const Screen& screen : Screen::screens()) {
    const base::Rect f = screen.visibleFrame();
    if (!screen.frame().contains(pointer)) continue;
    r.origin.x = std::clamp(r.x(), f.x(), std::max(f.x(), f.maxX() - r.width()));
    if (r.y() < f.y()) r.origin.y = pointer.y + kOffsetBelowPointer;  // above the pointer instead
    break;
  }
  return r;
}

void show(State& s) {
  s.pending = 0;
  auto owner = s.owner.lock();
  if (!owner || owner->toolTip().empty()) return;
  const Window* w = owner->window();
  if (w == nullptr || !w->isVisible()) return;
  s.text = owner->toolTip();
  const base::Size text = measureText(s.text, tipStyle(), kMaxWidth);
  const base::Size size{std::ceil(text.width) + 2 * kPadding,
                        std::ceil(text.height) + 2 * kPadding};
  const base::Rect frame = placeTip(size, s.location);
  auto panel = NonActivatingPanel::make(frame);
  panel->setOpaque(false);
  panel->setBackgroundColor(Color::clear());
  panel->setIgnoresMouseEvents(true);
  panel->setLevel(window_level::kHelp);
  panel->setContentView(std::make_shared<ToolTipView>(base::Rect{{0, 0}, size}, s.text));
  panel->orderFront();
  s.window = std::move(panel);
}

}  // namespace

void pointerMoved(Window& window, View* under, base::Point screenLocation) {
  State& s = state();
  View* tipView = viewWithTip(under);
  auto owner = s.owner.lock();
  if (tipView != nullptr && tipView == owner.get()) {
    // Tips stay where they appeared; a pending one appears where the pointer rests.
    if (s.pending != 0) s.location = screenLocation;
    return;
  }
  if (tipView == nullptr && &window != s.ownerWindow) return;  // another window's empty part
  hide(s);
  s.suppressed = false;
  s.owner.reset();
  s.ownerWindow = nullptr;
  if (tipView == nullptr) return;
  s.owner = tipView->weak_from_this();
  s.ownerWindow = &window;
  s.location = screenLocation;
  s.pending = main_queue::asyncAfter(kInitialDelaySeconds, [] { show(state()); });
}

void pointerLeft(const Window& window) {
  State& s = state();
  if (s.ownerWindow != &window) return;
  hide(s);
  s.owner.reset();
  s.ownerWindow = nullptr;
  s.suppressed = false;
}

void mouseDown() {
  State& s = state();
  hide(s);
  s.suppressed = true;
}

std::shared_ptr<Window> toolTipWindow() {
  return state().window;
}

std::string shownToolTip() {
  return state().text;
}

}  // namespace platform::appkit::tool_tips
