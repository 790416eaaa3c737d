/*
 * Computes how each cell of the grid looks from a phase and a tick, and runs the repeating timer
 * that moves the tick on. The look functions read nothing but their arguments, so one phase and
 * tick give one picture. What changes over time sits in StatusIndicator: appearing or a change of
 * phase starts a timer on the scheduler, whose callback adds one to the tick and then tells the
 * view.
 */
#include "island/StatusIndicator.h"

namespace island {

std::optional<double> indicatorInterval(AgentPhase phase) {
  switch (phase) {
    case AgentPhase::thinking:
      return 0.5;
    case AgentPhase::executing:
      return 0.35;
    case AgentPhase::responding:
      return 0.6;
    case AgentPhase::blocked:
      return 1.0;
    case AgentPhase::sending:
      return 0.5;
    case AgentPhase::idle:
    case AgentPhase::done:
    case AgentPhase::error:
      return std::nullopt;
  }
  return std::nullopt;
}

double cellAnimationSeconds(AgentPhase phase) {
  switch (phase) {
    case AgentPhase::thinking:
      return 0.35;
    case AgentPhase::executing:
      return 0.25;
    case AgentPhase::responding:
      return 0.4;
    case AgentPhase::blocked:
      return 0.6;
    case AgentPhase::sending:
      return 0.35;
    case AgentPhase::idle:
    case AgentPhase::done:
    case AgentPhase::error:
      return 0.3;
  }
  return 0.3;
}

namespace {

// The still pattern's step: it moves at half the tick rate.
long long stillStep(long long tick, int row, int col) {
  // Integer division drops the odd tick: ticks 4 and 5 both add 2, so the picture changes on every
  // second tick.
  return row + tick / 2 + col;
}

}  // namespace

Rgba colorFor(AgentPhase phase, long long t, int r, int c) {
  // Row 1, column 1 at tick 4 gives 3 + 4 + 2 = 9, and 9 % 6 picks colour 3, the green. The tick
  // starts at 0 and counts up, so the index is not negative.
  if (isActive(phase)) return kCyberColors[static_cast<std::size_t>((r * kGridN + t + 2 * c) % 6)];
  const Rgba p = C::of(phase);
  switch (stillStep(t, r, c) % 4) {
    case 0:
      return p;
    case 1:
      return C::cobalt;
    case 2:
      return p.withOpacity(0.6);
    default:
      return C::purple.withOpacity(0.5);
  }
}

double scaleFor(AgentPhase phase, long long t, int r, int c) {
  if (isActive(phase)) {
    // Remainders 1 and 3 share the default, so a cell runs 0.4, 0.7, 1.0, 0.7 and round again
    // without a jump.
    switch ((r + t + c) % 4) {
      case 0:
        return 0.4;
      case 2:
        return 1.0;
      default:
        return 0.7;
    }
  }
  return stillStep(t, r, c) % 3 == 0 ? 0.7 : 1.0;
}

double opacityFor(AgentPhase phase, long long t, int r, int c) {
  if (isActive(phase)) {
    switch ((2 * r + t + c) % 5) {
      case 0:
        return 0.15;
      case 3:
        return 1.0;
      default:
        return 0.6;
    }
  }
  switch (stillStep(t, r, c) % 3) {
    case 0:
      return 0.3;
    case 1:
      return 0.8;
    default:
      return 0.5;
  }
}

IndicatorGeometry indicatorGeometry(double size) {
  const double cell = size / kGridN;
  // A size of 30 gives cells of 10, drawn 9.5 wide, and a glow of 38.
  return {cell, cell - 0.5, size + 8, 0.5};
}

StatusIndicator::StatusIndicator(Scheduler& scheduler, AgentPhase phase, double indicatorSize,
                                 bool isHovered)
    : scheduler_(scheduler), phase_(phase), indicatorSize_(indicatorSize), isHovered_(isHovered) {}

StatusIndicator::~StatusIndicator() {
  // The timer's callback holds a bare `this`, so it must be cancelled before the object goes; the
  // scheduler has to outlive the indicator.
  stopTimer();
}

void StatusIndicator::appear() {
  appeared_ = true;
  restartTimer();
}

void StatusIndicator::disappear() {
  appeared_ = false;
  stopTimer();
}

void StatusIndicator::setPhase(AgentPhase phase) {
  // Compared before the overwrite: setting the same phase again must not restart the timer and
  // upset its beat.
  const bool changed = phase != phase_;
  phase_ = phase;
  // An indicator that is not shown runs no timer; it starts one when it appears.
  if (changed && appeared_) restartTimer();
}

void StatusIndicator::restartTimer() {
  // Starting without stopping would overwrite the old id, and two timers would then advance one
  // tick.
  stopTimer();
  startTimer();
}

void StatusIndicator::startTimer() {
  const std::optional<double> interval = indicatorInterval(phase_);
  if (!interval) return;
  timer_ = scheduler_.every(*interval, [this] {
    ++tick_;
    if (onTick_) onTick_(tick_);
  });
}

void StatusIndicator::stopTimer() {
  if (timer_) scheduler_.cancel(*timer_);
  timer_.reset();
}

}  // namespace island
