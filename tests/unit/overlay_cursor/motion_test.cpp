// The per-frame motion step under explicit time steps: no test here sleeps.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "overlay/cursor/render_state.h"

namespace overlay::cursor {
namespace {

constexpr double kPi = std::numbers::pi;
// One render-loop frame.
constexpr double kFrame = 0.016;

// A placed cursor at (0, 0) whose next MoveTo glides straight along +x for `length` points.
RenderStateCore straightGlide(double length, Tuning tuning = kDefaultTuning) {
  // The position is set by hand because MoveTo would put a cursor that was never placed straight
  // at the goal, leaving no distance to glide.
  RenderStateCore core{CursorConfig{}};
  core.tuning = tuning;
  core.x = 0;
  core.y = 0;
  core.heading = kPi;  // travelling along +x
  // The pointed end goes 12 points ahead of the body: aim 12 points beyond the glide's end.
  apply_command_base(core, MoveTo{length + 12, 0, kPi});
  return core;
}

// Simulated time, summed from the steps passed to tick, not time on a real clock.
struct GlideRun {
  double seconds = 0;
  int steps = 0;
};

// The step that arrives is counted in full, so seconds can exceed the true glide time by up to one
// dt. The cap on steps turns a glide that never lands into a failure instead of a hang.
GlideRun runUntilArrival(RenderStateCore& core, double dt = kFrame) {
  GlideRun run;
  while (run.steps < 10000) {
    ++run.steps;
    run.seconds += dt;
    if (core.tick(dt)) return run;
  }
  ADD_FAILURE() << "the glide never ended";
  return run;
}

// Without a spring the speed reads as 0, so a missing rebound fails the comparisons instead of
// dereferencing an empty optional.
double reboundSpeed(const RenderStateCore& core) {
  return core.spring ? std::hypot(core.spring->vx, core.spring->vy) : 0;
}

TEST(Motion, LongGlideRunsAtTheFloorSpeed) {
  RenderStateCore core = straightGlide(500);
  ASSERT_TRUE(core.path.has_value());
  ASSERT_NEAR(core.path->length, 500, 1e-9);
  const GlideRun run = runUntilArrival(core);
  // 500 / (500 / 0.35) = 0.35 s, ended in the first frame that reaches it.
  EXPECT_GE(run.seconds, 0.35 - 1e-9);
  EXPECT_LT(run.seconds, 0.35 + kFrame);
  // The rebound starts at 0.35 * 280 = 98 points per second, although the glide itself ran at 500
  // / 0.35, about 1429.
  EXPECT_NEAR(reboundSpeed(core), 0.35 * 280, 1e-9);
  EXPECT_GT(core.spring->vx, 0);  // the rebound carries on in the direction of travel
  EXPECT_FALSE(core.path.has_value());
  EXPECT_NEAR(core.x, 500, 1e-9);
  EXPECT_DOUBLE_EQ(core.heading, kPi);
  ASSERT_TRUE(core.rest.has_value());
  EXPECT_NEAR(core.rest->x, 500, 1e-9);
}

TEST(Motion, ShortGlideFollowsTheSpeedProfile) {
  RenderStateCore core = straightGlide(70);
  // At the floor speed of 70 / 0.35 = 200 these 70 points would take 0.35 s. The profile's own
  // limits put the time between 70 / 1400 = 0.05 s and 70 / 280 = 0.25 s.
  const GlideRun run = runUntilArrival(core);
  // The profile (450 rising to 1400, falling to 280) beats the floor of 200 points per second.
  EXPECT_LT(run.seconds, 70.0 / 280);
  EXPECT_GT(run.seconds, 70.0 / 1400);
  // The rebound starts at 0.35 times the last step's profile speed, which is at least the
  // late base speed and below the peak.
  EXPECT_GT(reboundSpeed(core), 0.35 * 280);
  EXPECT_LT(reboundSpeed(core), 0.35 * 1400);
}

TEST(Motion, FixedDurationOverridesTheProfile) {
  Tuning tuning = kDefaultTuning;
  // 1000 ms in steps of 0.05 s makes 20 steps. The fixed duration changes the travel time only:
  // the rebound is still 0.35 * 280 = 98.
  tuning[kTuningGlideMs] = 1000;
  RenderStateCore core = straightGlide(500, tuning);
  const GlideRun run = runUntilArrival(core, 0.05);
  EXPECT_NEAR(run.seconds, 1.0, 1e-9);
  EXPECT_NEAR(reboundSpeed(core), 98, 1e-9);
}

TEST(Motion, GlideMovesAlongThePathWithTheTipLeading) {
  RenderStateCore core = straightGlide(500);
  EXPECT_FALSE(core.tick(0.1));
  // A tenth of a second at 500 / 0.35 points per second is about 142.9 points.
  EXPECT_NEAR(core.x, 0.1 * 500 / 0.35, 1e-6);
  EXPECT_NEAR(core.y, 0, 1e-9);
  EXPECT_NEAR(mod_angle(core.heading - kPi), 0, 1e-9);  // tail behind, tip ahead
}

TEST(Motion, ZeroStepMovesNothing) {
  RenderStateCore core = straightGlide(500);
  EXPECT_FALSE(core.tick(0));
  EXPECT_EQ(core.x, 0);
  EXPECT_EQ(core.progress, 0);
  EXPECT_TRUE(core.path.has_value());
}

TEST(Motion, GoalAtTheCursorEndsInTheFirstRealStep) {
  RenderStateCore core{CursorConfig{}};
  // Never placed: MoveTo places it at the goal and plans a glide of no distance.
  apply_command_base(core, MoveTo{300, 200, kPi / 4});
  // The body rests 12 points behind the tip, down and to the right at this heading: 12 / sqrt(2) =
  // 8.485 on each axis, which leaves the tip on (300, 200).
  EXPECT_NEAR(core.x, 300 + 8.485281374238571, 1e-12);
  EXPECT_NEAR(core.y, 200 + 8.48528137423857, 1e-12);
  ASSERT_TRUE(core.path && core.path->uses_curve);
  // A step of no time does not arrive, even when there is no distance left to cover.
  EXPECT_FALSE(core.tick(0));
  EXPECT_DOUBLE_EQ(core.heading, kPi);  // the curve's angle there is atan2(0, 0) = 0
  EXPECT_TRUE(core.tick(kFrame));
  ASSERT_TRUE(core.spring.has_value());
  // 0.35 * min(450, 8 * 1)
  EXPECT_NEAR(core.spring->vx, 2.8, 1e-12);
  EXPECT_NEAR(core.spring->vy, 0, 1e-12);
  // On arrival the heading takes the angle that MoveTo asked for, replacing the one from the
  // curve.
  EXPECT_DOUBLE_EQ(core.heading, kPi / 4);
}

TEST(Motion, ReboundOvershootsThenSettlesOnTheRestPoint) {
  RenderStateCore core = straightGlide(500);
  runUntilArrival(core);
  double furthest = 0, backmost = 0;
  int steps = 0;
  while (core.spring && steps < 600) {
    // Arrival was reported once, when the glide ended. The ticks of the rebound return false, so a
    // caller does not see a second arrival.
    EXPECT_FALSE(core.tick(kFrame));
    furthest = std::max(furthest, core.x - 500);
    backmost = std::min(backmost, core.x - 500);
    ++steps;
  }
  EXPECT_FALSE(core.spring.has_value()) << "the rebound should ring down";
  EXPECT_LT(steps * kFrame, 1.0);
  EXPECT_GT(furthest, 1);     // overshoots ahead
  EXPECT_LT(backmost, -0.1);  // and swings back
  // When the spring ends, the cursor is on the rest point itself, so no leftover offset can build
  // up over many glides.
  EXPECT_DOUBLE_EQ(core.x, core.rest->x);
  EXPECT_DOUBLE_EQ(core.y, core.rest->y);
  EXPECT_NEAR(core.x, 500, 1e-9);
  EXPECT_NEAR(core.y, 0, 1e-9);
}

TEST(Motion, ReboundStaysFiniteWithLongSteps) {
  RenderStateCore core = straightGlide(500);
  runUntilArrival(core);
  // A step of one second is more than sixty normal frames, long enough for a stiff spring advanced
  // in a single stride to diverge.
  for (int i = 0; i < 20 && core.spring; ++i) core.tick(1.0);
  EXPECT_TRUE(std::isfinite(core.x) && std::isfinite(core.y));
  EXPECT_FALSE(core.spring.has_value());
}

TEST(Motion, QueuedClickPulsesAtTheClickPointWhenTheGlideEnds) {
  RenderStateCore core = straightGlide(500);
  // A click during a glide waits in pending_click. The tick that reports arrival starts the pulse,
  // at the click's own point and not at the cursor, which is then near x = 500.
  apply_command_base(core, Click{40, 50});
  EXPECT_FALSE(core.pulse_active);
  ASSERT_TRUE(core.pending_click.has_value());
  while (!core.tick(kFrame)) EXPECT_FALSE(core.pulse_active);
  EXPECT_TRUE(core.pulse_active);
  EXPECT_FALSE(core.pending_click.has_value());
  ASSERT_TRUE(core.click_point.has_value());
  EXPECT_EQ(core.click_point->x, 40);
  EXPECT_EQ(core.click_point->y, 50);
}

TEST(Motion, PulseLastsAQuarterSecond) {
  RenderStateCore core{CursorConfig{}};
  core.x = core.y = 10;
  apply_command_base(core, Click{10, 10});
  ASSERT_TRUE(core.pulse_active);
  core.tick(0.1);
  core.tick(0.1);
  EXPECT_TRUE(core.pulse_active);
  // 0.2 s of 0.25 s gives 0.8; the next 0.05 s completes the pulse.
  EXPECT_NEAR(core.pulse_t, 0.8, 1e-12);
  core.tick(0.05);
  EXPECT_FALSE(core.pulse_active);
}

TEST(Motion, IdleCursorFadesAfterTwentySeconds) {
  RenderStateCore core{CursorConfig{}};
  core.x = core.y = 100;
  core.tick(10);
  core.tick(10);
  EXPECT_EQ(core.alpha, 1);  // exactly at the limit: still shown
  core.tick(0.09);
  // 0.09 s past the limit leaves half the alpha, so the whole fade takes 0.18 s. The next step
  // reaches 0.19 s and alpha stops at 0.
  EXPECT_NEAR(core.alpha, 0.5, 1e-9);
  core.tick(0.1);
  EXPECT_EQ(core.alpha, 0);
  // Commands that wake it.
  apply_command_base(core, SetEmphasis{true});
  EXPECT_EQ(core.alpha, 1);
  EXPECT_EQ(core.idle, 0);
}

TEST(Motion, NothingFadesWhileSomethingRuns) {
  RenderStateCore core = straightGlide(500);
  // Starts from a fully faded cursor: one tick of a running glide must bring it back and restart
  // the idle count.
  core.idle = 30;
  core.alpha = 0;
  core.tick(kFrame);
  EXPECT_EQ(core.idle, 0);
  EXPECT_EQ(core.alpha, 1);
}

TEST(Motion, IdleFadeOffKeepsTheCursorShown) {
  Tuning tuning = kDefaultTuning;
  // Zero turns the fade off. A tick then restores full alpha and leaves the idle count alone, even
  // after 100 s.
  tuning[kTuningIdleFadeMs] = 0;
  RenderStateCore core{CursorConfig{}};
  core.tuning = tuning;
  core.x = core.y = 100;
  core.alpha = 0.2;
  core.idle = 3;
  core.tick(100);
  EXPECT_EQ(core.alpha, 1);
  EXPECT_EQ(core.idle, 3);
}

TEST(SeedStart, StartsUpAndLeftOfTheGoal) {
  RenderStateCore core{CursorConfig{}};
  seed_start_in_map(core, 500, 400, base::Rect(0, 0, 1440, 900));
  // The start lies 80 points up and left of the goal, 500 - 80 and 400 - 80, with the tip pointing
  // away from the goal at the resting heading.
  EXPECT_EQ(core.x, 420);
  EXPECT_EQ(core.y, 320);
  EXPECT_DOUBLE_EQ(core.heading, kPi / 4);
}

TEST(SeedStart, NearTheTopLeftCornerComesFromBelowRight) {
  RenderStateCore core{CursorConfig{}};
  seed_start_in_map(core, 5, 5, base::Rect(0, 0, 1440, 900));
  // 5 - 80 = -75 would be off the desktop on both axes, so the offset is added instead: 5 + 80 =
  // 85.
  EXPECT_EQ(core.x, 85);
  EXPECT_EQ(core.y, 85);
}

TEST(SeedStart, ClampsOntoTheDesktop) {
  RenderStateCore core{CursorConfig{}};
  seed_start_in_map(core, 50, 700, base::Rect(-1440, 0, 2880, 900));
  // 50 - 80 = -30 is negative but still on this desktop, which begins at x = -1440, so nothing is
  // clamped.
  EXPECT_EQ(core.x, -30);
  EXPECT_EQ(core.y, 620);
  RenderStateCore edge{CursorConfig{}};
  seed_start_in_map(edge, 1500, 30, base::Rect(0, 0, 1440, 900));
  EXPECT_EQ(edge.x, 1420);
  // 30 - 80 = -50 lies above the desktop and is clamped to 2 points inside its top edge, while x =
  // 1500 - 80 = 1420 fits as it is.
  EXPECT_EQ(edge.y, 2);
}

TEST(SeedStart, LeavesPlacedDisabledAndUnknownAlone) {
  RenderStateCore placed{CursorConfig{}};
  placed.x = 3;
  placed.y = 4;
  seed_start_in_map(placed, 500, 400, base::Rect(0, 0, 1440, 900));
  EXPECT_EQ(placed.x, 3);

  CursorConfig off;
  off.enabled = false;
  RenderStateCore disabled{off};
  seed_start_in_map(disabled, 500, 400, base::Rect(0, 0, 1440, 900));
  EXPECT_FALSE(disabled.placed());

  RenderStateCore noDesktop{CursorConfig{}};
  seed_start_in_map(noDesktop, 5, 5, base::Rect());
  // An empty desktop gives nothing to clamp against, so the plain offset 5 - 80 = -75 stands.
  EXPECT_EQ(noDesktop.x, -75);
  EXPECT_EQ(noDesktop.y, -75);

  RenderStateCore nonFinite{CursorConfig{}};
  // A goal that is not a number must leave the cursor unplaced, or NaN would spread into its
  // position.
  seed_start_in_map(nonFinite, std::nan(""), 5, base::Rect(0, 0, 1440, 900));
  EXPECT_FALSE(nonFinite.placed());
}

}  // namespace
}  // namespace overlay::cursor
