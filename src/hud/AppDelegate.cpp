#include "hud/AppDelegate.h"

#include <malloc.h>

#include "base/json.h"
#include "hud/HUDGeometry.h"
#include "platform/ax.h"
#include "platform/ws.h"

namespace hud {
namespace {

namespace ak = platform::appkit;
namespace ax = platform::ax;

// On every space, stationary, beside full-screen windows.
constexpr std::uint64_t kPanelCollection = ak::collection_behavior::kCanJoinAllSpaces |
                                           ak::collection_behavior::kStationary |
                                           ak::collection_behavior::kFullScreenAuxiliary;

// The top edge of the primary screen (the first in the list) in system coordinates.
double primaryMaxY(const std::vector<ak::Screen>& screens) {
  return screens.empty() ? 0 : screens.front().frame().maxY();
}

std::vector<base::Rect> framesOf(const std::vector<ak::Screen>& screens) {
  std::vector<base::Rect> frames;
  for (const auto& s : screens) frames.push_back(s.frame());
  return frames;
}

// The focused window of an application as a rectangle in screen coordinates; none when any
// read fails or answers something else than it should.
std::optional<base::Rect> focusedWindowRect(ax::Pid pid) {
  const ax::Element app = ax::createApplication(pid);
  ax::Value window;
  if (ax::copyAttributeValue(app, "AXFocusedWindow", window) != ax::kAXErrorSuccess ||
      !window.isElement()) {
    return std::nullopt;
  }
  ax::Value position, size;
  if (ax::copyAttributeValue(*window.asElement(), "AXPosition", position) != ax::kAXErrorSuccess ||
      ax::copyAttributeValue(*window.asElement(), "AXSize", size) != ax::kAXErrorSuccess) {
    return std::nullopt;
  }
  if (!position.isAXValue() || !size.isAXValue()) return std::nullopt;
  const auto p = position.asPoint();
  const auto s = size.asSize();
  if (!p || !s) return std::nullopt;
  const base::Rect r(*p, *s);
  // Another application's numbers: nothing out of reach goes on to drawing.
  if (!isWithinReach(r)) return std::nullopt;
  return r;
}

}  // namespace

AppDelegate::AppDelegate(base::LineWriter& out, ak::Application& app) : out_(out), app_(app) {}

AppDelegate::~AppDelegate() {
  if (screenObserver_) app_.removeScreenParametersObserver(*screenObserver_);
  if (frameTimer_) frameTimer_->invalidate();
  if (monitorTimer_) monitorTimer_->invalidate();
  if (panel_) panel_->close();
}

void AppDelegate::applicationDidFinishLaunching() {
  // Without any screen the panel starts empty; the first field or window frame on a screen that
  // appears later moves it there.
  const std::optional<ak::Screen> screen = ak::Screen::mainScreen();
  const base::Rect frame = screen ? screen->frame() : base::Rect{};

  panel_ = ak::Panel::make(frame, ak::style_mask::kNonactivatingPanel, ak::BackingStore::kBuffered,
                           false);
  panel_->setLevel(kPanelLevel);
  panel_->setCollectionBehavior(kPanelCollection);
  panel_->setOpaque(false);
  panel_->setBackgroundColor(ak::Color::clear());
  panel_->setHasShadow(false);
  panel_->setIgnoresMouseEvents(true);
  panel_->setHidesOnDeactivate(false);

  view_ = std::make_shared<HUDView>(base::Rect(0, 0, frame.width(), frame.height()));
  panel_->setContentView(view_);
  panel_->orderFrontRegardless();

  std::weak_ptr<AppDelegate> weak = weak_from_this();
  screenObserver_ = app_.addScreenParametersObserver([weak] {
    if (auto self = weak.lock()) self->screenParametersChanged();
  });

  out_.writeLine(base::json::compact(base::json::Json{{"type", "ready"}}));
}

void AppDelegate::apply(const Command& command) {
  if (!view_) return;  // not launched yet
  std::visit([this](const auto& c) { handle(c); }, command);
  updateTimers();
}

void AppDelegate::handle(const FieldCommand& c) {
  ++outcomeGen_;
  view_->outcomeLabel.clear();
  applyField(c.bounds, c.label);
}

void AppDelegate::handle(const BoundsCommand& c) {
  // Only a highlighted field moves; anything else is ignored without a redraw.
  if (!lastGlobal_ || !fieldRectFromNumbers(c.bounds)) return;
  applyField(c.bounds, view_->fieldLabel);
}

void AppDelegate::handle(const ThinkingCommand& c) {
  if (c.label && !c.label->empty()) view_->thinkingLabel = *c.label;
  if (c.on) {
    ++outcomeGen_;
    view_->outcomeLabel.clear();
    view_->thinking = true;
  } else {
    // An outcome shows only on an outline; without one it is dropped, not kept for later.
    if (!c.outcomeLabel.empty() && view_->fieldRect) {
      view_->outcomeLabel = c.outcomeLabel;
      scheduleOutcomeExpiry(++outcomeGen_);
    }
    view_->thinking = false;
  }
  redraw();
}

void AppDelegate::handle(const MonitorCommand& c) {
  monitorOn_ = c.on;
  view_->monitorBadge = c.badge;
  if (c.on) {
    refreshMonitorRect();
  } else {
    view_->monitorRect.reset();
  }
  redraw();
}

void AppDelegate::handle(const HideCommand&) {
  // The field and thinking labels stay for the next field and thinking commands.
  view_->fieldRect.reset();
  view_->thinking = false;
  view_->outcomeLabel.clear();
  ++outcomeGen_;
  lastGlobal_.reset();
  monitorOn_ = false;
  view_->monitorRect.reset();
  view_->monitorBadge.clear();
  redraw();
}

void AppDelegate::applyField(const std::vector<double>& numbers, const std::string& label) {
  if (const auto r = fieldRectFromNumbers(numbers)) {
    applyFieldRect(*r, label);
    return;
  }
  view_->fieldRect.reset();
  lastGlobal_.reset();
  redraw();
}

void AppDelegate::applyFieldRect(base::Rect r, const std::string& label) {
  lastGlobal_ = r;
  view_->fieldLabel = label;
  const auto screens = ak::Screen::screens();
  const auto index =
      screenForRect(framesOf(screens), systemRectFromGlobal(r, primaryMaxY(screens)));
  if (!index) {
    // Kept in lastGlobal: the next screen change tries it again.
    view_->fieldRect.reset();
    view_->fieldShown.reset();
    redraw();
    return;
  }
  if (movePanel(screens[*index], false)) {
    // The highlight does not glide across screens; the window frame is re-read by its timer.
    view_->fieldShown.reset();
    view_->monitorRect.reset();
  }
  const auto local = localRect(r);
  view_->fieldRect = local && local->intersects(view_->bounds()) ? local : std::nullopt;
  redraw();
}

void AppDelegate::refreshMonitorRect() {
  const auto front = platform::ws::frontmostApplication();
  const auto rect = front ? focusedWindowRect(front->processIdentifier) : std::nullopt;
  if (rect && rect->width() > kMinMonitorSide && rect->height() > kMinMonitorSide) {
    if (!view_->fieldRect) {
      // The field highlight, when there is one, keeps the panel on its own screen.
      const auto screens = ak::Screen::screens();
      const auto index =
          screenForRect(framesOf(screens), systemRectFromGlobal(*rect, primaryMaxY(screens)));
      if (index) movePanel(screens[*index], true);
    }
    view_->monitorRect = localRect(*rect);
    redraw();
  } else if (view_->monitorRect) {
    // A frame that was shown must not linger once there is nothing left to frame, also when
    // no application is in front; with no frame shown there is nothing to redraw.
    view_->monitorRect.reset();
    redraw();
  }
  updateTimers();
}

bool AppDelegate::movePanel(const ak::Screen& screen, bool display) {
  const base::Rect frame = screen.frame();
  if (panel_->frame() == frame) return false;
  panel_->setFrame(frame, display);
  view_->setFrame({0, 0, frame.width(), frame.height()});
  return true;
}

std::optional<base::Rect> AppDelegate::localRect(const base::Rect& global) const {
  const ak::Window* window = view_ ? view_->window() : nullptr;
  if (window == nullptr) return std::nullopt;
  return localRectFromGlobal(global, primaryMaxY(ak::Screen::screens()), window->frame().origin);
}

void AppDelegate::screenParametersChanged() {
  view_->fieldShown.reset();
  view_->monitorRect.reset();
  if (lastGlobal_) applyFieldRect(*lastGlobal_, view_->fieldLabel);
  if (monitorOn_) refreshMonitorRect();
  redraw();
  updateTimers();
}

void AppDelegate::redraw() {
  // Only where the drawing changes: the panel covers a whole screen, nearly all of it clear.
  view_->invalidateChanges();
}

void AppDelegate::updateTimers() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  const bool shown = view_->fieldRect || view_->monitorRect;
  if (shown && !frameTimer_) {
    // Drives the outline's glide and every pulse; nothing to animate, no frames.
    frameTimer_ = ak::Timer::scheduled(kFrameInterval, true, [weak](ak::Timer&) {
      auto self = weak.lock();
      if (self && (self->view_->fieldRect || self->view_->monitorRect))
        self->view_->invalidateChanges();
    });
  } else if (!shown && frameTimer_) {
    frameTimer_->invalidate();
    frameTimer_.reset();
    // What the frames just run left free (their drawings, the font threads' memory) goes back
    // to the system once the last one is composed: a hidden display may wait long for the next.
    ak::main_queue::async([] { ::malloc_trim(0); });
  }
  if (monitorOn_ && !monitorTimer_) {
    monitorTimer_ = ak::Timer::scheduled(kMonitorInterval, true, [weak](ak::Timer&) {
      auto self = weak.lock();
      if (self && self->monitorOn_) self->refreshMonitorRect();
    });
  } else if (!monitorOn_ && monitorTimer_) {
    monitorTimer_->invalidate();
    monitorTimer_.reset();
  }
}

void AppDelegate::scheduleOutcomeExpiry(std::uint64_t generation) {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  ak::main_queue::asyncAfter(kOutcomeSeconds, [weak, generation] {
    auto self = weak.lock();
    if (!self || self->outcomeGen_ != generation) return;
    self->view_->outcomeLabel.clear();
    self->redraw();
  });
}

}  // namespace hud
