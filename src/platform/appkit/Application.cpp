#include "platform/appkit/Application.h"

#include <errno.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/Desktop.h"
#include "platform/appkit/DirectoryWatch.h"
#include "platform/appkit/HotKeys.h"
#include "platform/appkit/Input.h"
#include "platform/appkit/Layer.h"
#include "platform/appkit/Programs.h"
#include "platform/screens.h"

namespace platform::appkit {
namespace {

// Static initialisation runs on the main thread, before any thread of ours exists.
const std::thread::id gMainThread = std::this_thread::get_id();

// One frame while anything animates.
constexpr base::Duration kFrameInterval = std::chrono::milliseconds(16);
// How much later an animation frame may come to share its wake-up with a timer of the
// program due a little after it (a 60 Hz timer of its own): a quarter of a frame.
constexpr base::Duration kFrameTolerance = std::chrono::milliseconds(4);

base::Duration secondsToDuration(double seconds) {
  if (!(seconds > 0)) return base::Duration::zero();
  return std::chrono::duration_cast<base::Duration>(
      std::chrono::duration<double>(std::min(seconds, 1e9)));
}

std::optional<EventType> eventTypeFor(cg::CGEventType t) {
  switch (t) {
    case cg::kCGEventLeftMouseDown:
      return EventType::kLeftMouseDown;
    case cg::kCGEventLeftMouseUp:
      return EventType::kLeftMouseUp;
    case cg::kCGEventRightMouseDown:
      return EventType::kRightMouseDown;
    case cg::kCGEventRightMouseUp:
      return EventType::kRightMouseUp;
    case cg::kCGEventMouseMoved:
      return EventType::kMouseMoved;
    case cg::kCGEventLeftMouseDragged:
      return EventType::kLeftMouseDragged;
    case cg::kCGEventRightMouseDragged:
      return EventType::kRightMouseDragged;
    case cg::kCGEventKeyDown:
      return EventType::kKeyDown;
    case cg::kCGEventKeyUp:
      return EventType::kKeyUp;
    case cg::kCGEventScrollWheel:
      return EventType::kScrollWheel;
    default:
      return std::nullopt;
  }
}

}  // namespace

bool isMainThread() {
  return std::this_thread::get_id() == gMainThread;
}

struct Application::State {
  std::atomic<bool> displayScheduled{false};
  std::uint64_t inputOffset = 0;
  std::deque<std::string> pendingInput;  // read, not dispatched yet
  // The queue offset belongs to one desktop (by identity: a new desktop may reuse a freed
  // one's address); another installed desktop starts at 0.
  std::optional<std::uint64_t> inputWorld;
  // The press this program let through to the window below, so its drags and release
  // follow it there.
  sim::WindowNumber passedThroughFrom = 0;
  std::vector<screens::Screen> lastScreens;
  std::map<ObserverId, std::function<void()>> observers;
  std::map<ObserverId, Application::EventMonitor> monitors;
  ObserverId nextObserver = 1;
  std::function<void(int)> exitFunction = [](int status) { ::_exit(status); };
};

// Something of the installed desktop that the program sleeps on until it changes: in a shared
// desktop a file written to at each change (watched), in memory a descriptor that turns
// readable at each (read to empty it). `changed` runs on the loop's thread after each change
// and whenever another desktop is installed; where no watch can be had, on every pass instead.
class DesktopNoticeSource : public RunLoopSource {
 public:
  struct Notice {
    std::function<std::string(const sim::World&)> path;  // a shared desktop's file
    std::uint32_t events = 0;                            // what to watch the file for
    std::function<int(const sim::World&)> descriptor;    // an in-memory desktop's, which owns it
  };
  // `beforeWatch` runs when another desktop is installed, before its file is watched (a file
  // that it makes can be watched only once it exists).
  DesktopNoticeSource(Notice notice, std::function<void()> changed,
                      std::function<void()> beforeWatch = {})
      : notice_(std::move(notice)),
        changed_(std::move(changed)),
        beforeWatch_(std::move(beforeWatch)) {}

  bool perform() override {
    auto world = installedDesktop();
    const std::optional<std::uint64_t> id =
        world ? std::optional<std::uint64_t>(world->id()) : std::nullopt;
    if (id != watched_) {
      watch_.close();
      descriptor_ = -1;
      watched_ = id;
      if (beforeWatch_) beforeWatch_();
      if (world && world->isShared()) {
        watch_.open(notice_.path(*world), notice_.events);
      } else if (world) {
        descriptor_ = notice_.descriptor(*world);
      }
      changed_();  // whatever came before the watch
      return false;
    }
    if (watch_.fd() >= 0) {
      if (descriptorQuiet() || !watch_.drain()) return false;
    } else if (descriptor_ >= 0) {
      std::uint64_t count = 0;
      if (descriptorQuiet() ||
          ::read(descriptor_, &count, sizeof count) != static_cast<ssize_t>(sizeof count))
        return false;
    } else if (!world) {
      return false;
    }
    changed_();
    return false;
  }

  WaitDescriptor waitDescriptor() const override {
    if (watch_.fd() >= 0) return {watch_.fd(), watch_.serial()};
    return {descriptor_, watched_.value_or(0)};
  }

 private:
  const Notice notice_;
  std::function<void()> changed_;
  std::function<void()> beforeWatch_;
  std::optional<std::uint64_t> watched_;  // the desktop's identity; none while none installed
  DirectoryWatch watch_;
  int descriptor_ = -1;
};

Application& Application::shared() {
  static Application* app = new Application();  // lives until exit, like the platform's
  return *app;
}

Application::Application() : state_(std::make_shared<State>()) {}

bool Application::setActivationPolicy(ActivationPolicy policy) {
  policy_ = policy;
  detail::programPolicyChanged(policy);
  return true;
}

bool Application::isActive() const {
  return detail::programIsActive();
}
void Application::activateIgnoringOtherApps(bool) {
  detail::activateProgram();
}
void Application::deactivate() {
  detail::deactivateProgram();
}

void Application::finishLaunching() {
  if (launched_) return;
  launched_ = true;
  state_->lastScreens = screens::screens();
  // Open before any window can be shown, so nothing sent to one is lost.
  openInputQueue();
  // The program's input queue is read only when something was added to it, so that an idle
  // program sleeps instead of polling it. Reading opens this desktop's queue, which makes the
  // file to watch.
  const auto pid = static_cast<sim::Pid>(::getpid());
  RunLoop::main().addSource(std::make_shared<DesktopNoticeSource>(
      DesktopNoticeSource::Notice{[pid](const sim::World& w) { return w.inputPath(pid); },
                                  IN_MODIFY | IN_DELETE_SELF,
                                  [](const sim::World& w) { return w.inputNotice(); }},
      [this] { processInput(); }, [this] { processInput(); }));
  RunLoop::main().addSource(detail::programSource());
  detail::programDidFinishLaunching(policy_);
  // The desktop says when the screens change; an idle program sleeps until then.
  constexpr auto kScreens = sim::World::DesktopNotice::kScreens;
  RunLoop::main().addSource(std::make_shared<DesktopNoticeSource>(
      DesktopNoticeSource::Notice{[](const sim::World& w) { return w.noticePath(kScreens); },
                                  IN_MODIFY | IN_CLOSE_WRITE,
                                  [](const sim::World& w) { return w.noticeDescriptor(kScreens); }},
      [this] { checkScreens(); }));
  scheduleDisplay(base::Duration::zero());
}

void Application::scheduleDisplay(base::Duration delay) {
  state_->displayScheduled = true;
  if (delay == base::Duration::zero()) {
    RunLoop::main().async([this] { displayNow(); });
  } else {
    RunLoop::main().asyncAfter(
        delay, [this] { displayNow(); }, kFrameTolerance);
  }
}

void Application::windowNeedsDisplay() {
  if (!launched_ || state_->displayScheduled.exchange(true)) return;
  RunLoop::main().async([this] { displayNow(); });
}

void Application::run() {
  finishLaunching();
  running_ = true;
  RunLoop::main().run();
  running_ = false;
}

void Application::stop() {
  RunLoop::main().stop();
}

void Application::terminate() {
  detail::programWillTerminate();
  for (const auto& w : Window::windows()) w->close();
  // The output streams only: flushing every stream would wait for the lock of standard
  // input, which a reader thread blocked in a read holds.
  std::fflush(stdout);
  std::fflush(stderr);
  state_->exitFunction(0);
}

void Application::setExitFunctionForTesting(std::function<void(int)> exitFunction) {
  state_->exitFunction = std::move(exitFunction);
}

bool Application::displayNow() {
  state_->displayScheduled = false;
  const bool animating = ca::display::pruneAll(base::clock().nowSeconds());
  for (const auto& w : Window::windows()) w->displayIfNeeded();
  if (animating && launched_ && !state_->displayScheduled) scheduleDisplay(kFrameInterval);
  return animating;
}

void Application::openInputQueue() {
  auto world = installedDesktop();
  if (!world || world->id() == state_->inputWorld) return;
  // A queue of this launch's own: nothing a process before it with the same pid was sent.
  state_->inputWorld = world->id();
  state_->inputOffset = 0;
  state_->pendingInput.clear();
  world->openInput(static_cast<sim::Pid>(::getpid()));
}

void Application::processInput() {
  auto world = installedDesktop();
  if (!world) return;
  openInputQueue();
  for (auto& line : world->readInput(static_cast<sim::Pid>(::getpid()), state_->inputOffset)) {
    state_->pendingInput.push_back(std::move(line));
  }
  // One line at a time from the front: a modal loop run by a handler (a menu, an open panel)
  // goes on with the lines after the one that opened it, in order.
  while (!state_->pendingInput.empty()) {
    std::string line = std::move(state_->pendingInput.front());
    state_->pendingInput.pop_front();
    dispatchInputLine(line);
  }
}

void Application::dispatchInputLine(const std::string& line) {
  if (carbon::detail::dispatchHotKeyLine(line)) return;
  auto world = installedDesktop();
  auto in = input::decode(line);
  if (!world || !in) return;
  auto type = eventTypeFor(in->type);
  if (!type) return;
  // Whatever the handlers ask of the pointer is where this event happened.
  const screens::EventPointer pointer(in->location);
  const base::Point cocoa = globalToCocoa(in->location);
  auto eventFor = [&](const Window& w) {
    Event e;
    e.type = *type;
    e.locationInWindow = {cocoa.x - w.frame().x(), cocoa.y - w.frame().y()};
    e.windowNumber = w.windowNumber();
    e.clickCount = in->clickState;
    e.modifierFlags = in->flags;
    e.scrollingDeltaX = in->deltaX;
    e.scrollingDeltaY = in->deltaY;
    e.keyCode = in->keyCode;
    e.characters = in->text;
    e.timestamp = base::clock().nowSeconds();
    return e;
  };
  const auto mine = Window::windows();
  auto targeted = in->window != 0 ? Window::withNumber(in->window) : nullptr;
  if (!state_->monitors.empty() &&
      (*type == EventType::kLeftMouseDown || *type == EventType::kRightMouseDown ||
       *type == EventType::kKeyDown)) {
    Event seen;
    seen.type = *type;
    seen.locationInWindow = cocoa;
    seen.windowNumber = in->window;
    seen.clickCount = in->clickState;
    seen.modifierFlags = in->flags;
    seen.keyCode = in->keyCode;
    seen.characters = in->text;
    seen.timestamp = base::clock().nowSeconds();
    const auto monitors = state_->monitors;  // a monitor may remove itself
    for (const auto& [id, monitor] : monitors) {
      if (!monitor(seen)) return;
    }
  }

  switch (*type) {
    case EventType::kMouseMoved: {
      // The desktop says which window the pointer moved over (0: none of ours).
      for (const auto& w : mine) {
        const Event e = eventFor(*w);
        const bool over = in->window == w->windowNumber() && w->isVisible();
        w->updateMouseTracking(over ? std::optional<base::Point>(e.locationInWindow) : std::nullopt,
                               e);
        if (over) w->handleEvent(e);
      }
      return;
    }
    case EventType::kLeftMouseDown:
    case EventType::kRightMouseDown:
    case EventType::kScrollWheel: {
      if (!targeted) {
        const auto under = input::windowUnderPoint(world->snapshot(), in->location);
        if (under) targeted = Window::withNumber(under->number);
      }
      if (!targeted) return;
      if (targeted->handleEvent(eventFor(*targeted)) == EventDisposition::kPassThrough) {
        if (*type != EventType::kScrollWheel) state_->passedThroughFrom = targeted->windowNumber();
        input::inject(*world, *in, targeted->windowNumber());
      } else if (*type != EventType::kScrollWheel) {
        state_->passedThroughFrom = 0;
      }
      return;
    }
    case EventType::kLeftMouseUp:
    case EventType::kRightMouseUp:
    case EventType::kLeftMouseDragged:
    case EventType::kRightMouseDragged: {
      bool handled = false;
      for (const auto& w : mine) {
        if (targeted && targeted != w) continue;
        handled = w->handleEvent(eventFor(*w)) == EventDisposition::kHandled || handled;
      }
      if (!handled && state_->passedThroughFrom != 0) {
        input::InputEvent forwarded = *in;
        forwarded.window = 0;
        input::inject(*world, forwarded, state_->passedThroughFrom);
      }
      if (*type == EventType::kLeftMouseUp || *type == EventType::kRightMouseUp)
        state_->passedThroughFrom = 0;
      return;
    }
    case EventType::kKeyDown:
    case EventType::kKeyUp: {
      std::shared_ptr<Window> target = targeted;
      if (!target) {
        for (const auto& w : mine) {
          if (w.get() == Window::keyWindow()) target = w;
        }
      }
      if (target) target->handleEvent(eventFor(*target));
      return;
    }
    default:
      return;
  }
}

void Application::checkScreens() {
  auto now = screens::screens();
  if (now == state_->lastScreens) return;
  state_->lastScreens = std::move(now);
  // Copy: an observer may remove itself.
  const auto observers = state_->observers;
  for (const auto& [id, fn] : observers) fn();
}

Application::ObserverId Application::addScreenParametersObserver(std::function<void()> observer) {
  const ObserverId id = state_->nextObserver++;
  state_->observers[id] = std::move(observer);
  return id;
}

void Application::removeScreenParametersObserver(ObserverId id) {
  state_->observers.erase(id);
}

Application::ObserverId Application::addLocalMonitorForEvents(EventMonitor monitor) {
  const ObserverId id = state_->nextObserver++;
  state_->monitors[id] = std::move(monitor);
  return id;
}

void Application::removeMonitor(ObserverId id) {
  state_->monitors.erase(id);
}

// --- Timers and the main queue ----------------------------------------------------------------

std::shared_ptr<Timer> Timer::scheduled(double interval, bool repeats,
                                        std::function<void(Timer&)> block) {
  std::shared_ptr<Timer> t(new Timer());
  t->interval_ = std::isfinite(interval) && interval > 0 ? interval : 0;
  t->repeats_ = repeats;
  t->block_ = std::move(block);
  t->self_ = t;
  // A repeating timer of interval 0 would spin; the platform takes 0.1 ms as the floor.
  const base::Duration d =
      std::max(secondsToDuration(t->interval_), base::Duration(std::chrono::microseconds(100)));
  std::weak_ptr<Timer> weak = t;
  t->id_ = RunLoop::main().addTimer(d, repeats ? std::optional<base::Duration>(d) : std::nullopt,
                                    [weak] {
                                      auto self = weak.lock();
                                      if (!self || !self->valid_) return;
                                      if (!self->repeats_) {
                                        self->valid_ = false;
                                        self->self_.reset();
                                      }
                                      if (self->block_) self->block_(*self);
                                    });
  return t;
}

void Timer::invalidate() {
  if (!valid_) return;
  valid_ = false;
  RunLoop::main().cancel(id_);
  auto keep = self_;  // `this` must outlive the reset
  self_.reset();
}

namespace main_queue {
void async(std::function<void()> block) {
  RunLoop::main().async(std::move(block));
}
RunLoop::TimerId asyncAfter(double seconds, std::function<void()> block) {
  return RunLoop::main().asyncAfter(secondsToDuration(seconds), std::move(block));
}
bool cancel(RunLoop::TimerId id) {
  return RunLoop::main().cancel(id);
}
}  // namespace main_queue

}  // namespace platform::appkit
