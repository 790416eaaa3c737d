// Fades and slides of the chip's and the orb's windows: alpha and frame animated from their
// current values over a duration. A newer animation of a window supersedes the older one at
// once: the older stops where it is and its completion runs with finished false, so it can tell
// that it must not undo what the newer one does.
//
// Threading: main thread only; completions run on the main queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/TimingFunction.h"
#include "platform/appkit/Window.h"

namespace chip {

struct WindowFade {
  double duration = 0.25;  // seconds; 0 or less applies the values at once
  std::optional<platform::ca::TimingFunction> timingFunction;  // none: linear
  std::optional<double> alpha;
  std::optional<base::Rect> frame;
  std::function<void(bool finished)> completion;
};

class WindowFader {
 public:
  virtual ~WindowFader() = default;
  virtual void animate(platform::appkit::Window& window, WindowFade fade) = 0;
  virtual bool isAnimating(const platform::appkit::Window& window) const = 0;
};

// Steps the values on a main-loop timer at 60 frames a second (on base::clock()), and only while
// an animation runs.
class TimerWindowFader final : public WindowFader {
 public:
  TimerWindowFader() = default;
  ~TimerWindowFader() override;
  TimerWindowFader(const TimerWindowFader&) = delete;
  TimerWindowFader& operator=(const TimerWindowFader&) = delete;

  void animate(platform::appkit::Window& window, WindowFade fade) override;
  bool isAnimating(const platform::appkit::Window& window) const override;

 private:
  struct Running {
    std::weak_ptr<platform::appkit::Window> window;
    WindowFade fade;
    double start = 0;
    double fromAlpha = 1;
    base::Rect fromFrame;
    std::shared_ptr<platform::appkit::Timer> timer;
  };
  void step(Running& running);
  void finish(std::vector<std::unique_ptr<Running>>::iterator it, bool finished);

  std::vector<std::unique_ptr<Running>> running_;
};

}  // namespace chip
