/*
 * Turns host messages, panel drags and screen changes into calls on the state and the panel.
 * Messages enter through handle, which dispatches on their type, while drags and reattachment
 * arrive through callbacks installed in the state. Placement at a screen's top goes through place,
 * which needs that screen's frame and a notch offset. The stored currentScreen_ is a copy that can
 * go stale, so drags, reattachment and screen changes first match it against the desktop's present
 * list.
 */
#include "island/IslandController.h"

#include <variant>

namespace island {

namespace {

// A number on just one side makes the screens differ, even with equal frames; frames decide only
// when neither has a number.
bool sameScreen(const ScreenDescription& a, const ScreenDescription& b) {
  if (a.screenNumber || b.screenNumber) return a.screenNumber == b.screenNumber;
  return a.frame == b.frame;
}

}  // namespace

IslandController::IslandController(IslandState& state, IslandPanel& panel, IslandDesktop& desktop,
                                   Scheduler& scheduler,
                                   std::optional<ScreenDescription> startScreen,
                                   NotchInfo startNotch, std::function<void()> terminate)
    : state_(state),
      panel_(panel),
      desktop_(desktop),
      scheduler_(scheduler),
      currentScreen_(std::move(startScreen)),
      startOffset_(startNotch.notchOffsetX),
      terminate_(std::move(terminate)) {
  panelDragOffset_.reset();
  state_.onMovePanel = [this](bool ended) { onMovePanel(ended); };
  state_.onReattach = [this] { onReattach(); };
}

// The delayed hide and both callbacks capture this, so they must be gone before the controller is.
IslandController::~IslandController() {
  if (pendingHide_) scheduler_.cancel(*pendingHide_);
  state_.onMovePanel = nullptr;
  state_.onReattach = nullptr;
}

void IslandController::placeAtStart() {
  if (currentScreen_) place(*currentScreen_, startOffset_);
  panel_.orderFrontRegardless();
}

void IslandController::handle(const HostMessage& message) {
  std::visit(
      [this](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        // The decayed type is needed because m is a const reference, which would match none of
        // these types. A message type without a branch is ignored.
        if constexpr (std::is_same_v<T, StateUpdate>) {
          stateUpdate(m);
        } else if constexpr (std::is_same_v<T, AnimateMessage>) {
          animate(m);
        } else if constexpr (std::is_same_v<T, ResetModeMessage>) {
          state_.setMode(IslandMode::compact, kResetSpring);
        } else if constexpr (std::is_same_v<T, ComputerUseModeMessage>) {
          if (m.action == "exit") state_.setMode(IslandMode::compact, kResetSpring);
        } else if constexpr (std::is_same_v<T, SetScreenMessage>) {
          setScreen(m);
        } else if constexpr (std::is_same_v<T, LabelsMessage>) {
          if (m.labels) state_.setLabels(*m.labels);
        } else if constexpr (std::is_same_v<T, QuitMessage>) {
          if (terminate_) terminate_();
        }
      },
      message);
}

void IslandController::stateUpdate(const StateUpdate& m) {
  state_.updateFromJSON(m);
}

void IslandController::animate(const AnimateMessage& m) {
  // Each call takes a new number, and a hide remembers its own. If a hide takes 1 and a show 0.2
  // seconds later takes 2, a callback of the hide that still ran would find 1 against 2 and leave
  // the panel up.
  const std::uint64_t generation = ++visibilityGeneration_;
  // A newer show or hide replaces a hide that is still fading: its panel must stay.
  if (pendingHide_) scheduler_.cancel(*pendingHide_);
  pendingHide_.reset();
  // A missing direction counts as show; any value other than "show" hides.
  if (m.direction.value_or("show") == "show") {
    panel_.orderFrontRegardless();
    panel_.setAlphaValue(1);
    state_.setIsVisible(true, kShowSpring);
    return;
  }
  state_.setIsVisible(false, kHideSpring);
  pendingHide_ = scheduler_.after(kHideDelaySeconds, [this, generation] {
    if (generation != visibilityGeneration_) return;
    pendingHide_.reset();
    panel_.orderOut();
    panel_.setAlphaValue(1);
  });
}

std::optional<ScreenDescription> IslandController::liveCurrentScreen() const {
  if (!currentScreen_) return std::nullopt;
  for (const ScreenDescription& s : desktop_.screens()) {
    if (sameScreen(s, *currentScreen_)) return s;
  }
  return std::nullopt;
}

void IslandController::measureIntoState(const ScreenDescription& screen) {
  const NotchInfo n = detectNotchInfo(screen);
  state_.setNotch(n.hasNotch, n.notchWidth, n.notchHeight);
}

void IslandController::place(const ScreenDescription& screen, double offset) {
  const base::Rect f = panel_.frame();
  panel_.setFrameOrigin(positionAtScreenTop(screen.frame, f.size, offset));
}

void IslandController::moveTo(const ScreenDescription& screen) {
  currentScreen_ = screen;
  measureIntoState(screen);
  // A detached island keeps its position but still takes on the new screen and its notch
  // measurements.
  if (!state_.isDetached()) place(screen, detectNotchInfo(screen).notchOffsetX);
}

void IslandController::setScreen(const SetScreenMessage& m) {
  const std::vector<ScreenDescription> screens = desktop_.screens();
  // With no screen at all there is nowhere to go: the island stays where it is.
  if (std::optional<std::size_t> i = findScreen(m.screenId, screens, desktop_.mainScreen()))
    moveTo(screens[*i]);
}

void IslandController::onMovePanel(bool ended) {
  const std::vector<ScreenDescription> screens = desktop_.screens();
  const std::optional<ScreenDescription> current = liveCurrentScreen();
  // A lost screen is no snap target; the panel measures against the screens that exist.
  auto snapTarget = [&]() -> std::optional<ScreenDescription> {
    if (current) return snapZoneScreen(panel_.frame(), screens, *current);
    if (screens.empty()) return std::nullopt;
    // The list is not empty here, so index 0 exists when no main screen is reported.
    return snapZoneScreen(panel_.frame(), screens, screens[desktop_.mainScreen().value_or(0)]);
  };
  if (!ended) {
    const base::Point m = desktop_.mouseLocation();
    const base::Rect p = panel_.frame();
    // The first change of a drag fixes the pointer's distance from the panel's origin. With the
    // pointer at (510, 820) and the origin at (400, 800) it is (110, 20), so a pointer at (530,
    // 790) puts the origin at (420, 770).
    if (!panelDragOffset_) panelDragOffset_ = base::Size{m.x - p.x(), m.y - p.y()};
    panel_.setFrameOrigin({m.x - panelDragOffset_->width, m.y - panelDragOffset_->height});
    // Must follow the move, since snapTarget reads the panel's frame when called.
    const bool preview = snapTarget().has_value();
    if (preview != state_.snapPreview()) state_.setSnapPreview(preview);
    return;
  }
  // Cleared so that the next drag measures its own distance.
  panelDragOffset_.reset();
  state_.setSnapPreview(false);
  // Without a target the panel stays where it was dropped and the detached flag is left alone.
  if (std::optional<ScreenDescription> s = snapTarget()) {
    currentScreen_ = *s;
    measureIntoState(*s);
    state_.setIsDetached(false, kSnapSpring);
    place(*s, detectNotchInfo(*s).notchOffsetX);
  }
}

void IslandController::onReattach() {
  std::optional<ScreenDescription> s = liveCurrentScreen();
  if (!s) {
    // The island's screen is gone: it goes back to the main screen instead.
    const std::vector<ScreenDescription> screens = desktop_.screens();
    const std::optional<std::size_t> i = findScreen(std::nullopt, screens, desktop_.mainScreen());
    if (!i) return;
    s = screens[*i];
    currentScreen_ = s;
  }
  place(*s, detectNotchInfo(*s).notchOffsetX);
}

void IslandController::screensChanged() {
  std::optional<ScreenDescription> live = liveCurrentScreen();
  if (live) {
    currentScreen_ = live;
    return;
  }
  const std::vector<ScreenDescription> screens = desktop_.screens();
  const std::optional<std::size_t> i = findScreen(std::nullopt, screens, desktop_.mainScreen());
  // With no screens the old description is kept, so the same screen can be recognised if it
  // returns.
  if (!i) return;
  moveTo(screens[*i]);
  // A detached island stays where it was dropped, unless that place is on no screen now.
  if (state_.isDetached()) {
    const base::Rect f = panel_.frame();
    bool visible = false;
    for (const ScreenDescription& s : screens) visible = visible || s.frame.intersects(f);
    if (!visible) place(screens[*i], detectNotchInfo(screens[*i]).notchOffsetX);
  }
}

}  // namespace island
