// Windows and panels of the window programs. Frames are in bottom-left screen
// coordinates (see Screen.h). A titled window has a title bar above its content (see
// WindowChrome.h): make() takes the content rectangle, and the frame is that much taller;
// other windows' frames are their content rectangles.
//
// A window that is ordered in appears in the desktop's window list under this process's
// pid and name, with its level as the list's layer, and publishes its composed picture.
//
// A window hosts the layer tree of its views (ca::LayerHost): a change in that tree asks this
// window, and no other, to compose again at the application's next composition pass. A
// window that closes or goes away first takes itself off its tree, so that layers outliving
// it (held by an animation or a controller) ask nobody.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/LayerDamage.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/SharedSurface.h"
#include "platform/appkit/TimingFunction.h"
#include "platform/appkit/View.h"

namespace platform::appkit {

namespace style_mask {
inline constexpr std::uint64_t kBorderless = 0;
inline constexpr std::uint64_t kTitled = 1 << 0;
inline constexpr std::uint64_t kClosable = 1 << 1;
inline constexpr std::uint64_t kMiniaturizable = 1 << 2;
inline constexpr std::uint64_t kResizable = 1 << 3;
inline constexpr std::uint64_t kUtilityWindow = 1 << 4;
inline constexpr std::uint64_t kNonactivatingPanel = 1 << 7;
inline constexpr std::uint64_t kHUDWindow = 1 << 13;
inline constexpr std::uint64_t kFullSizeContentView = 1 << 15;
}  // namespace style_mask

namespace window_level {
inline constexpr std::int64_t kNormal = 0;
inline constexpr std::int64_t kFloating = 3;
inline constexpr std::int64_t kModalPanel = 8;
inline constexpr std::int64_t kUtility = 19;
inline constexpr std::int64_t kDock = 20;
inline constexpr std::int64_t kMainMenu = 24;
inline constexpr std::int64_t kStatus = 25;
inline constexpr std::int64_t kPopUpMenu = 101;
inline constexpr std::int64_t kOverlay = 102;
inline constexpr std::int64_t kHelp = 200;
inline constexpr std::int64_t kDragging = 500;
inline constexpr std::int64_t kScreenSaver = 1000;
inline constexpr std::int64_t kAssistiveTechHigh = 1500;
}  // namespace window_level

// The window server's level keys (CGWindowLevelKey), in the platform's numbering.
enum class WindowLevelKey : std::int32_t {
  kBase = 0,
  kMinimum = 1,
  kDesktop = 2,
  kBackstopMenu = 3,
  kNormal = 4,
  kFloating = 5,
  kTornOffMenu = 6,
  kDock = 7,
  kMainMenu = 8,
  kStatus = 9,
  kModalPanel = 10,
  kPopUpMenu = 11,
  kDragging = 12,
  kScreenSaver = 13,
  kMaximum = 14,
  kOverlay = 15,
  kHelp = 16,
  kUtility = 17,
  kDesktopIcon = 18,
  kCursor = 19,
  kAssistiveTechHigh = 20,
};
// CGWindowLevelForKey: the level of a key; 0 for a key outside the list.
std::int64_t windowLevelForKey(WindowLevelKey key);

namespace collection_behavior {
inline constexpr std::uint64_t kCanJoinAllSpaces = 1 << 0;
inline constexpr std::uint64_t kMoveToActiveSpace = 1 << 1;
inline constexpr std::uint64_t kManaged = 1 << 2;
inline constexpr std::uint64_t kTransient = 1 << 3;
inline constexpr std::uint64_t kStationary = 1 << 4;
inline constexpr std::uint64_t kIgnoresCycle = 1 << 6;
inline constexpr std::uint64_t kFullScreenAuxiliary = 1 << 8;
}  // namespace collection_behavior

// An animation of a window's alpha and frame over a duration, as the window's animator runs
// them. A newer animation of the same window supersedes the older one at once: the older
// one stops where it is, writes nothing more, and its completion runs with finished false,
// so that it can tell it must not undo what the newer one does.
struct WindowAnimation {
  double duration = 0.25;  // seconds; 0 or less applies the values at once
  std::optional<ca::TimingFunction> timingFunction;  // none: linear
  std::optional<double> alpha;
  std::optional<base::Rect> frame;
  // Runs on the main queue once the animation ends (finished) or is superseded (not).
  std::function<void(bool finished)> completion;
};

class Window;
// What a window tells the object that looks after it.
class WindowDelegate {
 public:
  virtual ~WindowDelegate() = default;
  // The window is about to close (its close button, performClose or close).
  virtual void windowWillClose(Window&) {}
  // Escape was pressed and no cancel button took it; true when the delegate cancelled
  // something (the window then sends the key nowhere else).
  virtual bool cancelOperation(Window&) { return false; }
};

enum class BackingStore { kRetained = 0, kNonretained = 1, kBuffered = 2 };
enum class OrderingMode { kBelow = -1, kOut = 0, kAbove = 1 };

// What Window::handleEvent did with an event.
enum class EventDisposition {
  kHandled,      // a view took it
  kPassThrough,  // no view here takes it: it belongs to the window below
  kIgnored,      // not for this window (an up or drag without a press here)
};

class Window : public std::enable_shared_from_this<Window>, private ca::LayerHost {
 public:
  static std::shared_ptr<Window> make(base::Rect contentRect, std::uint64_t styleMask,
                                      BackingStore backing = BackingStore::kBuffered,
                                      bool defer = false);
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The desktop's number for this window; 0 without a desktop.
  std::uint32_t windowNumber() const { return number_; }

  base::Rect frame() const { return frame_; }
  void setFrame(base::Rect frame, bool display = true);
  void setFrameOrigin(base::Point origin);
  std::uint64_t styleMask() const { return styleMask_; }
  void setStyleMask(std::uint64_t mask) { styleMask_ = mask; }
  std::int64_t level() const { return level_; }
  void setLevel(std::int64_t level);
  std::uint64_t collectionBehavior() const { return collectionBehavior_; }
  void setCollectionBehavior(std::uint64_t behavior) { collectionBehavior_ = behavior; }
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool opaque);
  Color backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(Color color);
  bool hasShadow() const { return hasShadow_; }
  void setHasShadow(bool shadow) { hasShadow_ = shadow; }
  bool ignoresMouseEvents() const { return ignoresMouseEvents_; }
  void setIgnoresMouseEvents(bool ignores);
  double alphaValue() const { return alpha_; }
  void setAlphaValue(double alpha);
  bool hidesOnDeactivate() const { return hidesOnDeactivate_; }
  void setHidesOnDeactivate(bool hides) { hidesOnDeactivate_ = hides; }
  bool isReleasedWhenClosed() const { return releasedWhenClosed_; }
  void setReleasedWhenClosed(bool released) { releasedWhenClosed_ = released; }
  bool acceptsMouseMovedEvents() const { return acceptsMouseMoved_; }
  void setAcceptsMouseMovedEvents(bool accepts) { acceptsMouseMoved_ = accepts; }

  // Animates alpha and frame from their current values (the window's animator). Frames are
  // applied with redisplay, on the main run loop, every 16 ms on base::clock().
  void animate(WindowAnimation animation);
  bool hasRunningAnimation() const { return animation_ != nullptr; }

  // Windows with a title bar can become key and main; borderless ones cannot unless a
  // subclass says so (panels that take typing do).
  virtual bool canBecomeKey() const;
  virtual bool canBecomeMain() const;
  bool isKeyWindow() const;
  void makeKeyWindow();
  void makeKeyAndOrderFront();

  void orderFront();
  // The same here: these programs are never the active application anyway.
  void orderFrontRegardless();
  void orderOut();
  // Above or below the window with that number (0: all windows of this level).
  void orderWindow(OrderingMode mode, std::uint32_t relativeTo);
  bool isVisible() const { return visible_; }
  // Tells the delegate (windowWillClose), then takes the window off the desktop for good.
  void close();
  // What the close button does: close() for a closable window, nothing otherwise.
  void performClose();

  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  bool titlebarAppearsTransparent() const { return titlebarTransparent_; }
  void setTitlebarAppearsTransparent(bool transparent);
  // A press on the content that no view takes drags the window.
  bool isMovableByWindowBackground() const { return movableByBackground_; }
  void setMovableByWindowBackground(bool movable) { movableByBackground_ = movable; }
  // The content view's rectangle in screen coordinates.
  base::Rect contentLayoutRect() const;
  void setDelegate(std::weak_ptr<WindowDelegate> delegate) { delegate_ = std::move(delegate); }

  std::shared_ptr<View> contentView() const { return contentView_; }
  void setContentView(std::shared_ptr<View> view);
  void makeFirstResponder(View* view) {
    firstResponder_ = view ? view->weak_from_this() : std::weak_ptr<View>();
  }
  View* firstResponder() const { return firstResponder_.lock().get(); }
  // Moves the keys to the next (or previous) view of the key view loop: the shown views that
  // can become key views, top row first and left to right within a row, wrapping around. A
  // text field reached this way has its whole text selected.
  void selectNextKeyView();
  void selectPreviousKeyView();

  // The screen holding most of the window, else the main screen.
  std::optional<Screen> screen() const;
  double backingScaleFactor() const;

  // Composes the window (background, then the content view's layer tree at the current
  // presentation values) into its picture, which the desktop shows while the window is
  // visible (SharedSurface.h). Only the pixels that changed since the last frame are drawn
  // again (LayerDamage.h); when nothing changed, no frame is made at all.
  void display();
  // Displays a visible window that has been asked to since it last did, or whose tree
  // carried animations then (their look changes with time alone).
  void displayIfNeeded();
  // Whether something asked the window to compose since it last did: a change in its layer
  // tree or in the window's own look (background, title). A new window needs its first frame.
  bool viewsNeedDisplay() const { return needsDisplay_; }
  // A copy of the window's picture at the backing scale; null before the first frame.
  ImageRef picture() const;
  // Frames composed so far, and the device pixels (rows from the top) that the last
  // display() drew (none when it made no frame).
  std::uint64_t frameCount() const { return frameCount_; }
  const std::vector<base::Rect>& lastFrameDamage() const { return lastDamage_; }

  // Input, with the location already in this window's coordinates.
  EventDisposition handleEvent(const Event& event);
  // The pointer is now at `locationInWindow`, or (nullopt) not over this window.
  void updateMouseTracking(std::optional<base::Point> locationInWindow, const Event& event);

  // All open windows of this process, in creation order.
  static std::vector<std::shared_ptr<Window>> windows();
  static Window* keyWindow();
  static std::shared_ptr<Window> withNumber(std::uint32_t number);

 protected:
  Window(base::Rect contentRect, std::uint64_t styleMask);
  void registerIfNeeded();

 private:
  void publishRecord();
  // Marks the whole picture out of date, for reasons outside the layer tree.
  void invalidatePicture() {
    wholeFrameNeeded_ = true;
    setNeedsDisplay();
  }
  // Asks the application for a composition pass that displays this window.
  void setNeedsDisplay();
  void layerTreeNeedsDisplay() override { setNeedsDisplay(); }
  // Makes this window the host of its root view's layer (none once closed), and no longer
  // the host of the layer it hosted before.
  void hostRootLayer();

  struct RunningAnimation;
  void stepAnimation();
  void finishAnimation(bool finished);

  std::shared_ptr<RunningAnimation> animation_;
  std::uint32_t number_ = 0;
  base::Rect frame_;
  std::uint64_t styleMask_;
  std::int64_t level_ = window_level::kNormal;
  std::uint64_t collectionBehavior_ = 0;
  bool opaque_ = true;
  Color backgroundColor_ = Color::white(0.93, 1);
  bool hasShadow_ = true;
  bool ignoresMouseEvents_ = false;
  double alpha_ = 1;
  bool hidesOnDeactivate_ = false;
  bool releasedWhenClosed_ = true;
  bool acceptsMouseMoved_ = false;
  bool visible_ = false;
  bool closed_ = false;
  // The view everything of the window hangs from: the title bar's frame for titled
  // windows, else the content view.
  View* rootView() const { return themeFrame_ ? themeFrame_.get() : contentView_.get(); }

  std::shared_ptr<View> contentView_;
  std::shared_ptr<View> themeFrame_;  // titled windows
  std::string title_;
  bool titlebarTransparent_ = false;
  bool movableByBackground_ = false;
  std::weak_ptr<WindowDelegate> delegate_;
  void selectKeyView(int step);
  // Tab, shift-Tab and Escape, before the first responder sees the key; true when taken.
  bool handleKeyboardInterface(const Event& event);
  std::weak_ptr<View> grab_;            // the view that took the last press
  std::weak_ptr<View> firstResponder_;  // where keys go
  std::vector<std::weak_ptr<View>> hovered_;
  // The layer this window hosts (the root view's), to take itself off it when the root view
  // changes or the window goes; the layer may outlive the window.
  std::weak_ptr<ca::Layer> hostedLayer_;
  bool needsDisplay_ = true;
  // The tree carried animations at the last composition.
  bool animatedTree_ = false;
  // The tree generation the picture shows.
  std::optional<std::uint64_t> composedTree_;
  bool wholeFrameNeeded_ = true;
  // The picture, drawn in place frame after frame and shared with the desktop's readers.
  std::shared_ptr<desktop::SharedSurface> surface_;
  ca::DamageTracker damage_;
  std::uint64_t frameCount_ = 0;
  std::vector<base::Rect> lastDamage_;
};

// A panel: a window that floats when asked and can become key even when borderless.
// A subclass's factory constructs its instance into a shared_ptr and then calls
// registerIfNeeded() on it, as make() does.
class Panel : public Window {
 public:
  static std::shared_ptr<Panel> make(base::Rect contentRect, std::uint64_t styleMask,
                                     BackingStore backing = BackingStore::kBuffered,
                                     bool defer = false);
  bool isFloatingPanel() const { return floating_; }
  // Floating panels sit at the floating level; turning it off goes back to normal.
  void setFloatingPanel(bool floating);
  bool becomesKeyOnlyIfNeeded() const { return keyOnlyIfNeeded_; }
  void setBecomesKeyOnlyIfNeeded(bool v) { keyOnlyIfNeeded_ = v; }
  bool canBecomeKey() const override { return true; }

 protected:
  Panel(base::Rect contentRect, std::uint64_t styleMask) : Window(contentRect, styleMask) {}

 private:
  bool floating_ = false;
  bool keyOnlyIfNeeded_ = false;
};

// A borderless panel that never takes keyboard focus or main-window status, so the
// application the user works in stays active while the panel is clicked, dragged or shown.
// Every window program's floating windows are of this kind.
class NonActivatingPanel : public Panel {
 public:
  static std::shared_ptr<NonActivatingPanel> make(
      base::Rect contentRect, std::uint64_t styleMask = style_mask::kNonactivatingPanel,
      BackingStore backing = BackingStore::kBuffered, bool defer = false);
  bool canBecomeKey() const override { return false; }
  bool canBecomeMain() const override { return false; }

 protected:
  NonActivatingPanel(base::Rect contentRect, std::uint64_t styleMask)
      : Panel(contentRect, styleMask) {}
};

}  // namespace platform::appkit
