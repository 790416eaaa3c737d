// The island's main-thread logic between the host link, the state and the panel: what each
// host message does, moving the panel with a drag and snapping it back under a notch,
// reattaching, moving to another screen, and keeping the island on a screen that exists.
//
// Threading: main thread only.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "island/IslandState.h"
#include "island/JsonProtocol.h"
#include "island/NotchPlacement.h"
#include "island/Scheduler.h"

namespace island {

// The panel as the controller moves and shows it.
class IslandPanel {
 public:
  virtual ~IslandPanel() = default;
  virtual base::Rect frame() const = 0;
  virtual void setFrameOrigin(base::Point origin) = 0;
  // To the front even though the application is never active.
  virtual void orderFrontRegardless() = 0;
  virtual void orderOut() = 0;
  virtual void setAlphaValue(double alpha) = 0;
};

// The screens and the pointer.
class IslandDesktop {
 public:
  virtual ~IslandDesktop() = default;
  virtual std::vector<ScreenDescription> screens() const = 0;
  // Index into screens(); none without screens.
  virtual std::optional<std::size_t> mainScreen() const = 0;
  virtual base::Point mouseLocation() const = 0;
};

inline constexpr Spring kShowSpring{0.4, 0.82};
inline constexpr Spring kHideSpring{0.32, 1.0};
inline constexpr Spring kSnapSpring{0.42, 0.85};
inline constexpr Spring kResetSpring{0.45, 1.0};
// How long a hidden island stays on screen while it fades before the panel leaves.
inline constexpr double kHideDelaySeconds = 0.35;

class IslandController {
 public:
  // Installs onMovePanel and onReattach in the state. `startScreen` is the screen the island
  // starts on (none without screens) and `startNotch` its measurement.
  IslandController(IslandState& state, IslandPanel& panel, IslandDesktop& desktop,
                   Scheduler& scheduler, std::optional<ScreenDescription> startScreen,
                   NotchInfo startNotch, std::function<void()> terminate);
  ~IslandController();
  IslandController(const IslandController&) = delete;
  IslandController& operator=(const IslandController&) = delete;

  // Puts the panel at the top of the start-up screen and brings it to the front.
  void placeAtStart();

  void handle(const HostMessage& message);

  // The view's drag callback: false on every change, true when the drag ends.
  void onMovePanel(bool ended);
  void onReattach();
  // The screens' arrangement changed: an island whose screen is gone (or that started with
  // none) goes to the main screen.
  void screensChanged();

  std::optional<ScreenDescription> currentScreen() const { return currentScreen_; }

 private:
  void stateUpdate(const StateUpdate& m);
  void animate(const AnimateMessage& m);
  void setScreen(const SetScreenMessage& m);
  // The current description of the screen the island belongs to (it may have changed since it
  // was chosen); none when that screen is gone.
  std::optional<ScreenDescription> liveCurrentScreen() const;
  void moveTo(const ScreenDescription& screen);
  void measureIntoState(const ScreenDescription& screen);
  void place(const ScreenDescription& screen, double offset);

  IslandState& state_;
  IslandPanel& panel_;
  IslandDesktop& desktop_;
  Scheduler& scheduler_;
  std::optional<ScreenDescription> currentScreen_;
  double startOffset_;
  std::function<void()> terminate_;
  std::optional<base::Size> panelDragOffset_;
  // Every show or hide starts a new generation; a delayed hide acts only in its own.
  std::uint64_t visibilityGeneration_ = 0;
  std::optional<Scheduler::WorkId> pendingHide_;
};

}  // namespace island
