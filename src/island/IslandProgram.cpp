/*
 * Builds the island application and runs its event loop. Small adapters put the AppKit screens,
 * the panel and the main run loop behind the interfaces that the state and the controller use.
 * Host lines go from the reader thread to the main thread, through the controller into the state,
 * whose observer then tells the view. Actions and block responses go back to the host through one
 * shared writer. The set-up order matters, because later objects hold references to earlier ones
 * and locals are destroyed in reverse.
 */
#include "island/IslandProgram.h"

#include <memory>
#include <system_error>

#include "base/line_io.h"
#include "island/IslandController.h"
#include "island/IslandView.h"
#include "island/JsonProtocol.h"
#include "island/NotchPanel.h"
#include "platform/HostLink.h"
#include "platform/RunLoop.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Screen.h"

namespace island {
namespace {

namespace ak = platform::appkit;

// Truncates whatever is finer than one tick of base::Duration.
base::Duration seconds(double s) {
  return std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(s));
}

// The island's scheduler on the main run loop.
class RunLoopScheduler final : public Scheduler {
 public:
  WorkId after(double s, std::function<void()> work) override {
    return platform::RunLoop::main().asyncAfter(seconds(s), std::move(work));
  }
  WorkId every(double s, std::function<void()> fire) override {
    return platform::RunLoop::main().addTimer(seconds(s), seconds(s), std::move(fire));
  }
  void cancel(WorkId id) override { platform::RunLoop::main().cancel(id); }
};

// The auxiliary widths are set only when the screen reports such areas; otherwise they keep the
// defaults of ScreenDescription.
ScreenDescription describe(const ak::Screen& s) {
  ScreenDescription d;
  d.frame = s.frame();
  d.safeAreaTopInset = s.safeAreaInsets().top;
  if (auto left = s.auxiliaryTopLeftArea()) d.auxiliaryTopLeftWidth = left->width();
  if (auto right = s.auxiliaryTopRightArea()) d.auxiliaryTopRightWidth = right->width();
  d.screenNumber = s.screenNumber();
  return d;
}

class AppKitDesktop final : public IslandDesktop {
 public:
  std::vector<ScreenDescription> screens() const override {
    std::vector<ScreenDescription> out;
    for (const ak::Screen& s : ak::Screen::screens()) out.push_back(describe(s));
    return out;
  }
  // Finds the main screen by equality, since callers need its index in the order that screens()
  // uses. A main screen that is not in the list falls back to the first one; no main screen or an
  // empty list gives nullopt.
  std::optional<std::size_t> mainScreen() const override {
    const std::optional<ak::Screen> main = ak::Screen::mainScreen();
    if (!main) return std::nullopt;
    const std::vector<ak::Screen> all = ak::Screen::screens();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i] == *main) return i;
    }
    return all.empty() ? std::nullopt : std::optional<std::size_t>(0);
  }
  base::Point mouseLocation() const override { return ak::mouseLocation(); }
};

// Lets the controller move, show and fade the panel through IslandPanel. It shares ownership, so
// the panel lives at least as long as this adapter.
class AppKitPanel final : public IslandPanel {
 public:
  explicit AppKitPanel(std::shared_ptr<NotchPanel> panel) : panel_(std::move(panel)) {}
  base::Rect frame() const override { return panel_->frame(); }
  void setFrameOrigin(base::Point origin) override { panel_->setFrameOrigin(origin); }
  void orderFrontRegardless() override { panel_->orderFrontRegardless(); }
  void orderOut() override { panel_->orderOut(); }
  void setAlphaValue(double alpha) override { panel_->setAlphaValue(alpha); }

 private:
  std::shared_ptr<NotchPanel> panel_;
};

}  // namespace

int run(const platform::WindowProgram& program) {
  ak::Application& app = ak::Application::shared();
  // Installed before anything can ask the application to terminate, so that the caller's exit
  // function is the one used.
  if (program.exitProcess) app.setExitFunctionForTesting(program.exitProcess);
  app.setActivationPolicy(ak::ActivationPolicy::kProhibited);
  app.finishLaunching();

  AppKitDesktop desktop;
  // Declared before the state and therefore destroyed after it: the state's destructor may still
  // cancel a pending collapse on this scheduler.
  RunLoopScheduler scheduler;
  base::LineWriter out(program.out);
  base::LineWriter diagnostics(program.err);
  // Called from the main thread for actions and block responses and from the reader thread for
  // undecodable lines, so it has to cope with both.
  HostWriter writer(out);

  // Without any screen the island waits, unplaced, for one to appear.
  const std::vector<ScreenDescription> screens = desktop.screens();
  const std::optional<std::size_t> mainIndex = desktop.mainScreen();
  const std::optional<ScreenDescription> startScreen =
      mainIndex ? std::optional<ScreenDescription>(screens[*mainIndex]) : std::nullopt;
  const NotchInfo notch = startScreen ? detectNotchInfo(*startScreen) : NotchInfo{};

  // The second service finds the pointer when a hover event brings no location of its own. It
  // looks at visible windows only, so a hidden panel cannot claim the pointer.
  IslandState state({&scheduler,
                     [] {
                       std::vector<base::Rect> frames;
                       for (const auto& w : ak::Window::windows()) {
                         if (w->isVisible()) frames.push_back(w->frame());
                       }
                       return pointInWindowTopLeft(frames, ak::mouseLocation());
                     },
                     [&writer](const BlockResponse& r) { writer.sendBlockResponse(r); }});
  // Set before the view is built, because the width and height calculations read the notch size
  // from the state.
  state.hasNotch = notch.hasNotch;
  state.notchWidth = notch.notchWidth;
  state.notchHeight = notch.notchHeight;
  state.onAction = [&writer](const OutgoingMessage& m) { writer.sendToElectron(m); };

  const PanelSize size =
      panelSizeFor(notch.notchWidth, notch.notchHeight,
                   startScreen ? std::optional<double>(startScreen->frame.width()) : std::nullopt);
  const base::Rect contentRect{0, 0, size.panelWidth, size.height};
  // A nonactivating panel takes clicks without bringing this program to the front, so the user's
  // current application stays active.
  std::shared_ptr<NotchPanel> panel = NotchPanel::make(
      contentRect, ak::style_mask::kUtilityWindow | ak::style_mask::kNonactivatingPanel |
                       ak::style_mask::kHUDWindow);
  panel->setFloatingPanel(true);
  // With no opaque backing, background colour or window shadow, the area of the panel around the
  // island's outline stays invisible.
  panel->setOpaque(false);
  panel->setBackgroundColor(ak::Color::clear());
  // Above the menu bar's level, since the island hangs from the top edge where the menu bar would
  // otherwise cover it.
  panel->setLevel(ak::window_level::kMainMenu + 3);
  panel->setHasShadow(false);
  // The shared pointer owns the panel, so closing the window must not release it as well.
  panel->setReleasedWhenClosed(false);
  panel->setAcceptsMouseMovedEvents(true);
  // Keeps the panel on every space and beside full-screen windows, unmoved by Mission Control and
  // left out of window cycling.
  panel->setCollectionBehavior(
      ak::collection_behavior::kCanJoinAllSpaces | ak::collection_behavior::kStationary |
      ak::collection_behavior::kIgnoresCycle | ak::collection_behavior::kFullScreenAuxiliary);

  auto hostView = std::make_shared<ClickThroughHostingView>(contentRect);
  auto islandView = std::make_shared<IslandView>(state, scheduler, IslandViewConfig{80, 360});
  hostView->embed(islandView);
  // The state outlives the view, so its observer holds the view weakly and does nothing once the
  // view is gone.
  std::weak_ptr<IslandView> weakView = islandView;
  // Reads the frame from the state at each call, so the hosting view follows the island as it
  // changes size.
  hostView->islandFrameProvider = [&state] { return state.islandFrame(); };
  state.setObserver([weakView](Field field, const std::optional<Spring>& spring) {
    if (auto view = weakView.lock()) view->stateChanged(field, spring);
  });
  panel->setContentView(hostView);

  AppKitPanel panelHost(panel);
  IslandController controller(state, panelHost, desktop, scheduler, startScreen, notch,
                              [&app] { app.terminate(); });
  controller.placeAtStart();
  islandView->stateChanged(Field::islandFrame);
  const ak::Application::ObserverId screensObserver =
      app.addScreenParametersObserver([&controller] { controller.screensChanged(); });

  // Each host message is one transaction of the view: what it changes animates together. The
  // posted messages hold the handler weakly: one still queued when run() returns does nothing.
  auto handle = std::make_shared<std::function<void(const HostMessage&)>>(
      [&controller, weakView](const HostMessage& m) {
        if (auto view = weakView.lock()) {
          view->performChanges([&] { controller.handle(m); });
        } else {
          // Without a view there is nothing to animate, but the message must still change the
          // state.
          controller.handle(m);
        }
      });

  // The host link: lines are read on a thread of their own and handled on the main thread;
  // undecodable ones are answered from the reader at once.
  std::unique_ptr<platform::HostLink> link;
  // If the link cannot start, run() answers 1 before the start-up lines and the ready line are
  // written.
  try {
    link = platform::HostLink::start<HostMessage>(
        program.in, {"island-stdin", {}},
        [&writer](std::string_view line) { return readHostLine(line, writer); },
        [weak = std::weak_ptr(handle)](const HostMessage& m) {
          if (auto h = weak.lock()) (*h)(m);
        },
        [&app] { platform::HostLink::postToMain([&app] { app.terminate(); }); });
  } catch (const std::system_error&) {
    return 1;
  }

  diagnostics.writeLine(panelLine(panel->frame(), panel->level()));
  diagnostics.writeLine(notchLine(notch.hasNotch, notch.notchWidth, notch.notchHeight));
  // Sent once the state, panel, controller and link are all in place, so a host that waits for it
  // finds the island set up.
  writer.sendToElectron(OutgoingMessage{"ready", {}, {}, {}, {}});

  app.run();
  // The observer refers to the local controller and must be removed before that goes out of scope.
  app.removeScreenParametersObserver(screensObserver);
  return 0;
}

}  // namespace island
