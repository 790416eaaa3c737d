/*
 * Checks the status indicator's 3 x 3 cell pattern and the timer that drives it. Colour, scale and
 * opacity are functions of phase, tick, row and column, so the pattern tests call them directly
 * without an indicator. The timer tests run a StatusIndicator on a virtual clock, where ticks come
 * only from advancing the scheduler. Active phases count ticks at their own interval once the
 * indicator has appeared; still phases have no interval and hold the last tick.
 */
#include <gtest/gtest.h>

#include "VirtualScheduler.h"
#include "island/StatusIndicator.h"

namespace island {
namespace {

using testing::VirtualScheduler;

TEST(IndicatorPattern, ActiveAtTickZero) {
  // These are palette indexes: each column adds 2 and each row adds 3, modulo 6, so row 1, column
  // 2 gives 3 + 4 = 7, which is index 1.
  const int colours[3][3] = {{0, 2, 4}, {3, 5, 1}, {0, 2, 4}};
  // Cells with equal r + c share a scale, from the repeating run 0.4, 0.7, 1.0, 0.7; the last
  // corner, at r + c = 4, is back at 0.4.
  const double scales[3][3] = {{0.4, 0.7, 1.0}, {0.7, 1.0, 0.7}, {1.0, 0.7, 0.4}};
  const double opacities[3][3] = {{0.15, 0.6, 0.6}, {0.6, 1.0, 0.6}, {0.6, 0.15, 0.6}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      // The row and column are printed as two adjoining digits on failure, so 12 means row 1,
      // column 2.
      EXPECT_EQ(colorFor(AgentPhase::thinking, 0, r, c), kCyberColors[colours[r][c]]) << r << c;
      EXPECT_EQ(scaleFor(AgentPhase::thinking, 0, r, c), scales[r][c]) << r << c;
      EXPECT_EQ(opacityFor(AgentPhase::thinking, 0, r, c), opacities[r][c]) << r << c;
    }
  }
}

TEST(IndicatorPattern, StillAtTickZero) {
  const Rgba p = C::of(AgentPhase::done);
  // The colour depends on r + c through a run of four, so the bottom-right cell, at 4, shows the
  // same colour as the top-left one.
  const Rgba colours[3][3] = {{p, C::cobalt, p.withOpacity(0.6)},
                              {C::cobalt, p.withOpacity(0.6), C::purple.withOpacity(0.5)},
                              {p.withOpacity(0.6), C::purple.withOpacity(0.5), p}};
  // Scale and opacity repeat every three steps of r + c rather than four, so the bottom-right cell
  // matches the cells at r + c = 1 here, unlike its colour.
  const double scales[3][3] = {{0.7, 1, 1}, {1, 1, 0.7}, {1, 0.7, 1}};
  const double opacities[3][3] = {{0.3, 0.8, 0.5}, {0.8, 0.5, 0.3}, {0.5, 0.3, 0.8}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(colorFor(AgentPhase::done, 0, r, c), colours[r][c]) << r << c;
      EXPECT_EQ(scaleFor(AgentPhase::done, 0, r, c), scales[r][c]) << r << c;
      EXPECT_EQ(opacityFor(AgentPhase::done, 0, r, c), opacities[r][c]) << r << c;
    }
  }
}

// Index of a colour in the active palette.
long long paletteIndex(const Rgba& colour) {
  for (std::size_t i = 0; i < kCyberColors.size(); ++i) {
    if (colour == kCyberColors[i]) return static_cast<long long>(i);
  }
  // Signed, so that a colour outside the palette gives -1. As the expected index below lies in 0
  // to 5, such a colour one tick later cannot pass.
  return -1;
}

TEST(IndicatorPattern, OneTickMovesEveryActiveCycleOneStep) {
  const AgentPhase p = AgentPhase::executing;
  // Sixty ticks take the six-step colour cycle round ten times, so the wrap from index 5 to 0 is
  // covered for each cell.
  for (long long t = 0; t < 60; ++t) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(paletteIndex(colorFor(p, t + 1, r, c)),
                  (paletteIndex(colorFor(p, t, r, c)) + 1) % 6);
        // Scale and opacity cycles run along the columns: one tick later a cell looks as its
        // right-hand neighbour did.
        if (c + 1 < 3) {
          EXPECT_EQ(scaleFor(p, t + 1, r, c), scaleFor(p, t, r, c + 1));
          EXPECT_EQ(opacityFor(p, t + 1, r, c), opacityFor(p, t, r, c + 1));
        }
      }
    }
  }
}

TEST(IndicatorPattern, StillPatternShowsHalfTheTick) {
  for (AgentPhase p : {AgentPhase::idle, AgentPhase::done, AgentPhase::error}) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        // A tick of 5 shows the pattern of step 2, as a tick of 4 does.
        EXPECT_EQ(colorFor(p, 5, r, c), colorFor(p, 4, r, c));
        EXPECT_EQ(scaleFor(p, 5, r, c), scaleFor(p, 4, r, c));
        EXPECT_EQ(opacityFor(p, 5, r, c), opacityFor(p, 4, r, c));
        if (c + 1 < 3) {
          // Two ticks make one step of the still pattern, and a step shifts the colours one column
          // to the left.
          EXPECT_EQ(colorFor(p, 2, r, c), colorFor(p, 0, r, c + 1));
        }
      }
    }
  }
}

TEST(IndicatorTimings, Table) {
  struct Case {
    AgentPhase phase;
    // No interval marks a still phase, for which the indicator runs no timer; the cell animation
    // time is set for still phases too.
    std::optional<double> interval;
    double cell;
  } cases[] = {
      {AgentPhase::idle, std::nullopt, 0.3}, {AgentPhase::thinking, 0.5, 0.35},
      {AgentPhase::executing, 0.35, 0.25},   {AgentPhase::responding, 0.6, 0.4},
      {AgentPhase::blocked, 1.0, 0.6},       {AgentPhase::done, std::nullopt, 0.3},
      {AgentPhase::sending, 0.5, 0.35},      {AgentPhase::error, std::nullopt, 0.3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(indicatorInterval(c.phase), c.interval) << rawValue(c.phase);
    EXPECT_EQ(cellAnimationSeconds(c.phase), c.cell) << rawValue(c.phase);
  }
  const IndicatorGeometry g = indicatorGeometry(12);
  EXPECT_EQ(g.cellSide, 3.5);
  EXPECT_EQ(g.glowSide, 20);
}

class IndicatorTimerTest : public ::testing::Test {
 protected:
  // Must be declared before the scheduler, which keeps a reference to it: members are built in
  // this order and destroyed in reverse.
  base::VirtualClock clock_;
  VirtualScheduler scheduler_{clock_};
};

TEST_F(IndicatorTimerTest, StepsAtThePhaseIntervalWithOneTimerAtATime) {
  StatusIndicator indicator(scheduler_, AgentPhase::thinking, 12, false);
  EXPECT_EQ(indicator.tick(), 0);
  EXPECT_FALSE(indicator.timerRunning());
  // Construction alone starts nothing; appearing starts the timer. At 0.5 seconds per tick, one
  // second then gives 2 ticks.
  indicator.appear();
  scheduler_.advance(1.0);
  EXPECT_EQ(indicator.tick(), 2);
  EXPECT_EQ(scheduler_.pending(), 1u);

  indicator.setPhase(AgentPhase::executing);
  // Changing phase replaces the timer instead of adding a second one. A leftover thinking timer
  // would count too, taking the tick past the 4 expected after two steps of 0.35.
  EXPECT_EQ(scheduler_.pending(), 1u);
  scheduler_.advance(0.7);
  EXPECT_EQ(indicator.tick(), 4);

  // Still phases stop the timer; the pattern keeps its last tick, and counting goes on later.
  indicator.setPhase(AgentPhase::done);
  EXPECT_FALSE(indicator.timerRunning());
  EXPECT_EQ(scheduler_.pending(), 0u);
  scheduler_.advance(5);
  EXPECT_EQ(indicator.tick(), 4);
  indicator.setPhase(AgentPhase::blocked);
  scheduler_.advance(1.0);
  EXPECT_EQ(indicator.tick(), 5);
  // Blocked shows the glow without the pointer being over the indicator.
  EXPECT_TRUE(indicator.glowShown());

  // The phase stays blocked, which has an interval, so it is disappearing alone that stops the
  // timer here.
  indicator.disappear();
  scheduler_.advance(5);
  EXPECT_EQ(indicator.tick(), 5);
  EXPECT_EQ(scheduler_.pending(), 0u);
}

TEST_F(IndicatorTimerTest, HoverShowsTheGlowInTheCentreCellsColour) {
  StatusIndicator indicator(scheduler_, AgentPhase::idle, 12, false);
  indicator.appear();
  EXPECT_FALSE(indicator.timerRunning());
  EXPECT_FALSE(indicator.glowShown());
  EXPECT_EQ(indicator.gridScale(), 1);
  indicator.setHovered(true);
  EXPECT_TRUE(indicator.glowShown());
  EXPECT_EQ(indicator.gridScale(), 1.2);
  // Row 1, column 1 is the centre cell, and the tick is still 0 because idle runs no timer.
  EXPECT_EQ(indicator.glowColor(), colorFor(AgentPhase::idle, 0, 1, 1).withOpacity(0.35));
}

TEST_F(IndicatorTimerTest, DestroyedIndicatorLeavesNoTimer) {
  {
    StatusIndicator indicator(scheduler_, AgentPhase::sending, 12, false);
    indicator.appear();
  }
  // The scheduler outlives the indicator, so a timer left behind would still fire after the object
  // is gone; the destructor has to cancel it, as disappear() was not called.
  EXPECT_EQ(scheduler_.pending(), 0u);
}

}  // namespace
}  // namespace island
