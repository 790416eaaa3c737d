/*
 * Interpolates a window's alpha and frame, holding at most one entry per live window in running_.
 * Timer ticks enter step(), which derives progress from elapsed clock time, so late ticks skip
 * ahead instead of stretching the duration. Replacement, a vanished window and reaching the end
 * all leave through finish().
 */
#include "chip/WindowFader.h"

#include <algorithm>

#include "base/clock.h"

namespace chip {
namespace {

namespace ak = platform::appkit;

constexpr double kFrameInterval = 1.0 / 60;

double lerp(double a, double b, double t) {
  return a + (b - a) * t;
}

// Posted rather than called, so a completion that starts another animation cannot change running_
// in the middle of finish() or animate().
void runCompletion(std::function<void(bool)> completion, bool finished) {
  if (!completion) return;
  ak::main_queue::async([completion = std::move(completion), finished] { completion(finished); });
}

}  // namespace

TimerWindowFader::~TimerWindowFader() {
  // Completions of animations still running are dropped here, not called with false.
  for (auto& r : running_)
    if (r->timer) r->timer->invalidate();
}

bool TimerWindowFader::isAnimating(const ak::Window& window) const {
  return std::any_of(running_.begin(), running_.end(),
                     [&](const auto& r) { return r->window.lock().get() == &window; });
}

void TimerWindowFader::animate(ak::Window& window, WindowFade fade) {
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if ((*it)->window.lock().get() == &window) {
      finish(it, false);
      break;
    }
  }
  // The negated test also catches NaN, so step() only ever divides by a positive duration.
  if (!(fade.duration > 0)) {
    if (fade.alpha) window.setAlphaValue(*fade.alpha);
    if (fade.frame) window.setFrame(*fade.frame, true);
    runCompletion(std::move(fade.completion), true);
    return;
  }
  auto running = std::make_unique<Running>();
  running->window = window.shared_from_this();
  running->start = base::clock().nowSeconds();
  // If a linear fade from 0 to 1 is replaced at 0.4, a linear fade to 0 starts at 0.4 and stands
  // at 0.2 halfway.
  running->fromAlpha = window.alphaValue();
  running->fromFrame = window.frame();
  running->fade = std::move(fade);
  Running* raw = running.get();
  running->timer =
      ak::Timer::scheduled(kFrameInterval, true, [this, raw](ak::Timer&) { step(*raw); });
  running_.push_back(std::move(running));
}

void TimerWindowFader::step(Running& r) {
  auto it =
      std::find_if(running_.begin(), running_.end(), [&](const auto& p) { return p.get() == &r; });
  if (it == running_.end()) return;
  auto window = r.window.lock();
  if (!window) {
    finish(it, false);
    return;
  }
  const double t = std::clamp((base::clock().nowSeconds() - r.start) / r.fade.duration, 0.0, 1.0);
  const double p = t >= 1 ? 1 : r.fade.timingFunction ? r.fade.timingFunction->evaluate(t) : t;
  if (r.fade.alpha) window->setAlphaValue(lerp(r.fromAlpha, *r.fade.alpha, p));
  if (r.fade.frame) {
    const base::Rect& a = r.fromFrame;
    const base::Rect& b = *r.fade.frame;
    window->setFrame({lerp(a.x(), b.x(), p), lerp(a.y(), b.y(), p), lerp(a.width(), b.width(), p),
                      lerp(a.height(), b.height(), p)},
                     true);
  }
  if (t >= 1) finish(it, true);
}

void TimerWindowFader::finish(std::vector<std::unique_ptr<Running>>::iterator it, bool finished) {
  // Keeps the entry alive past the erase until its timer is stopped; it dies on return, so step()
  // must not touch it afterwards.
  std::unique_ptr<Running> r = std::move(*it);
  running_.erase(it);
  if (r->timer) r->timer->invalidate();
  runCompletion(std::move(r->fade.completion), finished);
}

}  // namespace chip
