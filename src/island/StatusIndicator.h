// The animated 3 x 3 status indicator: per-phase cell patterns stepped by a repeating timer in
// the active phases, still in idle, done and error; a glow behind it while active or hovered.
//
// Threading: main thread only (the timer fires there).
#pragma once

#include <array>
#include <optional>

#include "island/IslandGeometry.h"
#include "island/IslandState.h"
#include "island/Scheduler.h"

namespace island {

inline constexpr int kGridN = 3;
inline constexpr std::array<Rgba, 6> kCyberColors{{
    {0.0, 0.95, 1.0},
    {0.55, 0.20, 1.0},
    {1.0, 0.0, 0.60},
    {0.0, 1.0, 0.50},
    {1.0, 0.85, 0.0},
    {0.30, 0.50, 1.0},
}};

// The timer interval of a phase (seconds); none for the still phases.
std::optional<double> indicatorInterval(AgentPhase phase);
// How long a cell takes to blend from one step to the next (ease-in-out, seconds).
double cellAnimationSeconds(AgentPhase phase);

// One cell's look at a tick; rows and columns count from 0 at the top and the left.
Rgba colorFor(AgentPhase phase, long long tick, int row, int col);
double scaleFor(AgentPhase phase, long long tick, int row, int col);
double opacityFor(AgentPhase phase, long long tick, int row, int col);

// Geometry for a given indicator size.
struct IndicatorGeometry {
  double cell = 0;      // size / 3
  double cellSide = 0;  // drawn side of a cell before its scale
  double glowSide = 0;
  double spacing = 0.5;
};
IndicatorGeometry indicatorGeometry(double indicatorSize);
inline constexpr double kGlowCornerRadius = 3;
inline constexpr double kGlowBlurRadius = 6;
inline constexpr double kGlowOpacity = 0.35;
inline constexpr double kCellCornerRadius = 1;
inline constexpr double kGridCornerRadius = 2.5;
inline constexpr double kHoverSeconds = 0.15;

// The indicator's own state: the tick and its timer. The tick is never reset: after an
// active phase the still pattern shows the tick it reached.
class StatusIndicator {
 public:
  StatusIndicator(Scheduler& scheduler, AgentPhase phase, double indicatorSize, bool isHovered);
  ~StatusIndicator();
  StatusIndicator(const StatusIndicator&) = delete;
  StatusIndicator& operator=(const StatusIndicator&) = delete;

  // Called on every tick with the new tick, so the view can animate the step.
  void setOnTick(std::function<void(long long)> onTick) { onTick_ = std::move(onTick); }

  void appear();
  void disappear();
  void setPhase(AgentPhase phase);
  void setHovered(bool hovered) { isHovered_ = hovered; }

  AgentPhase phase() const { return phase_; }
  long long tick() const { return tick_; }
  bool timerRunning() const { return timer_.has_value(); }
  bool glowShown() const { return isActive(phase_) || isHovered_; }
  // The glow takes the centre cell's colour, so it follows the pattern.
  Rgba glowColor() const { return colorFor(phase_, tick_, 1, 1).withOpacity(kGlowOpacity); }
  double gridScale() const { return isHovered_ ? 1.2 : 1; }
  double indicatorSize() const { return indicatorSize_; }

 private:
  void restartTimer();
  void startTimer();
  void stopTimer();

  Scheduler& scheduler_;
  AgentPhase phase_;
  double indicatorSize_;
  bool isHovered_;
  long long tick_ = 0;
  bool appeared_ = false;
  std::optional<Scheduler::WorkId> timer_;
  std::function<void(long long)> onTick_;
};

}  // namespace island
