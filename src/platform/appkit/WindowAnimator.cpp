// The window animator: alpha and frame animations of windows on the main run loop.
#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "platform/RunLoop.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Window.h"

namespace platform::appkit {
namespace {

constexpr auto kStep = std::chrono::milliseconds(16);

// Linear blend that gives a at t = 0 and b at t = 1: fading from 1 to 0, t = 0.4 gives 1 + (0 - 1)
// * 0.4 = 0.6.
double lerp(double a, double b, double t) {
  return a + (b - a) * t;
}

}  // namespace

struct Window::RunningAnimation {
  WindowAnimation spec;
  double start = 0;
  double fromAlpha = 1;
  base::Rect fromFrame;
  RunLoop::TimerId timer = 0;
};

void Window::animate(WindowAnimation animation) {
  // The older animation stops where it is; its completion learns it was superseded.
  if (animation_) finishAnimation(false);
  auto running = std::make_shared<RunningAnimation>();
  running->spec = std::move(animation);
  running->start = base::clock().nowSeconds();
  // Read after the older animation has stopped, so the new one continues from wherever that left
  // the window.
  running->fromAlpha = alpha_;
  running->fromFrame = frame_;
  // Must be set before the direct call below, because stepAnimation() does nothing without a
  // current animation.
  animation_ = running;
  // The negated comparison also catches NaN, which a plain <= 0 would let through.
  if (!(running->spec.duration > 0) || !std::isfinite(running->spec.duration)) {
    stepAnimation();  // applies the end values and finishes
    return;
  }
  // The timer holds the window weakly, so a running animation doesn't keep it alive.
  std::weak_ptr<Window> weak = weak_from_this();
  running->timer = RunLoop::main().addTimer(kStep, kStep, [weak] {
    if (auto self = weak.lock()) self->stepAnimation();
  });
}

void Window::stepAnimation() {
  // This local reference keeps spec valid to the end of the step, even if a setter below leads to
  // animation_ being replaced.
  auto running = animation_;
  if (!running) return;
  const WindowAnimation& spec = running->spec;
  const double elapsed = base::clock().nowSeconds() - running->start;
  // Once done, the target values are applied as given, with no curve or blend, so the end is free
  // of rounding error.
  const bool done =
      !(spec.duration > 0) || !std::isfinite(spec.duration) || elapsed >= spec.duration;
  double t = done ? 1 : std::clamp(elapsed / spec.duration, 0.0, 1.0);
  if (spec.timingFunction && !done) t = spec.timingFunction->evaluate(t);
  if (spec.alpha) setAlphaValue(done ? *spec.alpha : lerp(running->fromAlpha, *spec.alpha, t));
  if (spec.frame) {
    const base::Rect& a = running->fromFrame;
    const base::Rect& b = *spec.frame;
    setFrame(done ? b
                  : base::Rect{lerp(a.x(), b.x(), t), lerp(a.y(), b.y(), t),
                               lerp(a.width(), b.width(), t), lerp(a.height(), b.height(), t)},
             true);
  }
  if (done) finishAnimation(true);
}

void Window::finishAnimation(bool finished) {
  auto running = std::move(animation_);
  animation_.reset();
  if (!running) return;
  // An animation applied at once never had a timer and still holds 0 here.
  if (running->timer != 0) RunLoop::main().cancel(running->timer);
  if (auto completion = std::move(running->spec.completion)) {
    // Queued rather than called, so when animate() supersedes an animation, the old completion
    // runs after the new one is in place.
    main_queue::async([completion = std::move(completion), finished] { completion(finished); });
  }
}

}  // namespace platform::appkit
