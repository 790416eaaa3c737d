// The heads-up display's application delegate: one transparent, click-through panel over a
// whole screen with the HUDView as its content, the host's commands applied to the view's
// state, the focused-window monitor, and the two timers that drive the view's animation and the
// monitor while (and only while) there is something to animate or watch.
//
// Threading: main thread only. The reader thread reaches the delegate by posting to the main
// queue, holding it weakly; so do the timers, the screen observer and the outcome expiries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "base/line_io.h"
#include "hud/HUDCommands.h"
#include "hud/HUDView.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/Window.h"

namespace hud {

// How long an outcome label stays on the outline after thinking ends.
inline constexpr double kOutcomeSeconds = 1.6;
// The view's redraw rate while a field or window frame is shown, and the monitor's re-read.
inline constexpr double kFrameInterval = 1.0 / 60;
inline constexpr double kMonitorInterval = 0.5;
// A focused window this narrow or low is not framed.
inline constexpr double kMinMonitorSide = 60;
// The panel's window level: above normal windows, below floating panels.
inline constexpr std::int64_t kPanelLevel = 2;

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
 public:
  // `out` carries the ready line to the host; it and `app` must outlive the delegate.
  AppDelegate(base::LineWriter& out, platform::appkit::Application& app);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // Builds the panel and the view on the main screen, watches the screens, writes the ready
  // line. Call once, after the application finished launching.
  void applicationDidFinishLaunching();

  // Executes one command from the host.
  void apply(const Command& command);

  // A field from the host's numbers: highlighted when they make a field rectangle, otherwise
  // the highlight goes.
  void applyField(const std::vector<double>& numbers, const std::string& label);
  // A field rectangle in screen coordinates: the panel moves to the field's screen.
  void applyFieldRect(base::Rect r, const std::string& label);
  // Reads the frontmost application's focused window into the window frame.
  void refreshMonitorRect();
  // Puts the panel over `screen`; true when it moved.
  bool movePanel(const platform::appkit::Screen& screen, bool display);
  // Screen coordinates to the view's; none while the view has no window.
  std::optional<base::Rect> localRect(const base::Rect& global) const;
  // Screens were added, removed, resized or rearranged.
  void screenParametersChanged();

  // --- State, for the program's tests ---
  const std::shared_ptr<platform::appkit::Panel>& panel() const { return panel_; }
  const std::shared_ptr<HUDView>& view() const { return view_; }
  const std::optional<base::Rect>& lastGlobal() const { return lastGlobal_; }
  bool monitorOn() const { return monitorOn_; }
  // Whether any timer of the display runs; none does while nothing is shown or watched.
  bool isTicking() const { return frameTimer_ != nullptr || monitorTimer_ != nullptr; }

 private:
  void handle(const FieldCommand& c);
  void handle(const BoundsCommand& c);
  void handle(const ThinkingCommand& c);
  void handle(const MonitorCommand& c);
  void handle(const HideCommand& c);
  void redraw();
  // Starts the frame timer while a field or window frame is shown and the monitor timer while
  // the monitor is on, and stops each otherwise.
  void updateTimers();
  void scheduleOutcomeExpiry(std::uint64_t generation);

  base::LineWriter& out_;
  platform::appkit::Application& app_;
  std::shared_ptr<platform::appkit::Panel> panel_;
  std::shared_ptr<HUDView> view_;
  std::optional<base::Rect> lastGlobal_;  // the field last accepted, in screen coordinates
  std::uint64_t outcomeGen_ = 0;          // tells an outcome expiry whether it is stale
  bool monitorOn_ = false;
  std::shared_ptr<platform::appkit::Timer> frameTimer_;
  std::shared_ptr<platform::appkit::Timer> monitorTimer_;
  std::optional<platform::appkit::Application::ObserverId> screenObserver_;
};

}  // namespace hud
