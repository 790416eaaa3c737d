// The application object of a window program and its main-thread run loop.
//
// The run loop is platform::RunLoop::main(): the main queue (blocks in posting order, now
// or after a delay, cancellable) and timers run there on base::clock(), so a test can run
// a window program's main loop under a VirtualClock. Compositions of the windows whose layers
// changed and of running animations are scheduled on that loop too (every 16 ms while anything
// animates), as is the reading of the program's input queue and the screen watch.
//
// Threading: main thread only, except the main-queue and timer functions, which any
// thread may call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "platform/RunLoop.h"
#include "platform/appkit/Window.h"

namespace platform::appkit {

enum class ActivationPolicy { kRegular = 0, kAccessory = 1, kProhibited = 2 };

// True on the process's main thread (the thread that ran static initialisation).
bool isMainThread();

class Application {
 public:
  static Application& shared();

  ActivationPolicy activationPolicy() const { return policy_; }
  // Also what the desktop's application list shows once the program has launched.
  bool setActivationPolicy(ActivationPolicy policy);
  // The program as the desktop's active application (see Programs.h). Activation is refused
  // while the policy is prohibited.
  bool isActive() const;
  void activateIgnoringOtherApps(bool flag);
  void deactivate();
  // Hooks composition, input and the screen watch into the main run loop and registers the
  // program as an application of the desktop. Idempotent.
  void finishLaunching();
  bool isRunning() const { return running_; }
  // Runs the main run loop until stop() (then returns) or terminate().
  void run();
  void stop();
  // Ends the program with status 0: windows and the program leave the desktop, its hot keys
  // are released, output is flushed, the process exits at once (worker threads are not
  // joined).
  // Does not return, unless a test exit function does.
  void terminate();

  // One composition pass now: prunes finished animations, composes the windows that need it
  // (Window::displayIfNeeded). Answers whether animations still run.
  bool displayNow();
  // Asks for one composition pass on the main run loop, as a window does when its layers
  // change. Requests made before it runs share it; none is made before finishLaunching, which
  // asks for the first.
  void windowNeedsDisplay();
  // Reads and dispatches the program's pending input now (normally a run-loop source).
  void processInput();

  using ObserverId = std::uint64_t;
  // Called on the main thread after the screens' arrangement or parameters changed.
  ObserverId addScreenParametersObserver(std::function<void()> observer);
  void removeScreenParametersObserver(ObserverId id);

  // Local event monitors: they see every mouse press and key press that reaches this
  // program before its windows do, with the location in screen coordinates and the target
  // window's number (0 when the program has yet to find it). A monitor answering false
  // swallows the event (an open menu takes presses outside it this way).
  using EventMonitor = std::function<bool(const Event&)>;
  ObserverId addLocalMonitorForEvents(EventMonitor monitor);
  void removeMonitor(ObserverId id);

  // Tests replace the exit of terminate().
  void setExitFunctionForTesting(std::function<void(int)> exitFunction);

  // The application's open windows, in creation order, and its key window. Windows enter and
  // leave the list themselves (Window::windows() and Window::keyWindow() read it).
  struct WindowList {
    std::vector<std::weak_ptr<Window>> open;
    std::weak_ptr<Window> key;
  };
  WindowList& windowList() { return windows_; }

 private:
  Application();
  void scheduleDisplay(base::Duration delay);
  void openInputQueue();
  void dispatchInputLine(const std::string& line);
  void checkScreens();

  struct State;
  std::shared_ptr<State> state_;
  WindowList windows_;
  ActivationPolicy policy_ = ActivationPolicy::kRegular;
  bool launched_ = false;
  bool running_ = false;
};

// A run-loop timer on the main loop (the injectable clock decides when it fires).
class Timer : public std::enable_shared_from_this<Timer> {
 public:
  // Fires first after `interval` seconds, then every `interval` when repeating. The
  // timer keeps itself alive until it is invalidated or (one-shot) has fired.
  static std::shared_ptr<Timer> scheduled(double interval, bool repeats,
                                          std::function<void(Timer&)> block);
  void invalidate();
  bool isValid() const { return valid_; }
  double timeInterval() const { return interval_; }

 private:
  Timer() = default;
  RunLoop::TimerId id_ = 0;
  double interval_ = 0;
  bool repeats_ = false;
  bool valid_ = true;
  std::function<void(Timer&)> block_;
  std::shared_ptr<Timer> self_;
};

// The main queue.
namespace main_queue {
void async(std::function<void()> block);
RunLoop::TimerId asyncAfter(double seconds, std::function<void()> block);
bool cancel(RunLoop::TimerId id);
}  // namespace main_queue

}  // namespace platform::appkit
