#include "overlay/cursor/path_planner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace overlay::cursor {
namespace {

constexpr double kPi = std::numbers::pi;

double angleGap(double a, double b) {
  const double d = mod_angle(a - b);
  return std::min(d, 2 * kPi - d);
}

TEST(ModAngle, FoldsIntoOneTurn) {
  EXPECT_DOUBLE_EQ(mod_angle(0), 0);
  EXPECT_NEAR(mod_angle(-kPi / 2), 1.5 * kPi, 1e-12);
  EXPECT_NEAR(mod_angle(5 * kPi), kPi, 1e-12);
  EXPECT_LT(mod_angle(2 * kPi), 2 * kPi);
  EXPECT_GE(mod_angle(-1e-300), 0);
}

// Whatever the poses, a plan starts at the start pose and ends at the goal point; a turn and
// straight plan also ends in the goal direction, never detours past 1.35 times the chord, and
// is parametrised by distance (a step of ds moves the point at most ds).
TEST(PathPlanner, EveryPlannedPathEndsAtTheGoalPose) {
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<double> coord(-1500, 1500);
  std::uniform_real_distribution<double> angle(-4 * kPi, 4 * kPi);
  std::uniform_real_distribution<double> bound(-5, 150);
  std::uniform_real_distribution<double> near(-3, 3);
  int segmentPlans = 0, curvePlans = 0;
  for (int i = 0; i < 4000; ++i) {
    const double x0 = coord(rng), y0 = coord(rng), a0 = angle(rng);
    // A quarter of the cases end close by, where the radius shrinks and the curve takes over.
    const bool close = i % 4 == 0;
    const double x1 = close ? x0 + near(rng) * 20 : coord(rng);
    const double y1 = close ? y0 + near(rng) * 20 : coord(rng);
    const double a1 = angle(rng);
    const double R = bound(rng);
    const PlannedPath path = PathPlanner::plan(x0, y0, a0, x1, y1, a1, 0.25, R);
    SCOPED_TRACE(::testing::Message() << "case " << i << ": (" << x0 << "," << y0 << "," << a0
                                      << ") -> (" << x1 << "," << y1 << "," << a1 << ") R=" << R);
    const double D = std::hypot(x1 - x0, y1 - y0);
    const Pose end = path.sample(path.length);
    EXPECT_NEAR(end.x, x1, 1e-6 * (1 + D));
    EXPECT_NEAR(end.y, y1, 1e-6 * (1 + D));
    EXPECT_DOUBLE_EQ(path.rest_heading, 0.25);
    EXPECT_GE(path.radius, 1);
    const Pose begin = path.sample(0);
    EXPECT_NEAR(begin.x, x0, 1e-9 * (1 + std::abs(x0)));
    EXPECT_NEAR(begin.y, y0, 1e-9 * (1 + std::abs(y0)));
    if (path.uses_curve) {
      ++curvePlans;
      ASSERT_TRUE(path.curve.has_value());
      EXPECT_GE(path.length, 1);
      continue;
    }
    ++segmentPlans;
    EXPECT_LT(angleGap(end.angle, a1), 1e-6);
    EXPECT_LE(path.length, 1.35 * D + 1 + 1e-9);
    EXPECT_GE(D, 0.5);
    const double ds = path.length / 50;
    for (int k = 0; k < 50; ++k) {
      const Pose p = path.sample(k * ds), q = path.sample((k + 1) * ds);
      ASSERT_LE(std::hypot(q.x - p.x, q.y - p.y), ds + 1e-6);
    }
    // Past the end the pose stays at the end.
    const Pose beyond = path.sample(path.length * 2);
    EXPECT_NEAR(beyond.x, end.x, 1e-9 * (1 + D));
  }
  // Both forms were exercised.
  EXPECT_GT(segmentPlans, 1000);
  EXPECT_GT(curvePlans, 100);
}

TEST(PathPlanner, TieBetweenLeftAndRightKeepsTheEarlierWord) {
  const PlannedPath path = PathPlanner::plan(0, 0, 0, 100, 0, 0, 0, 80);
  ASSERT_FALSE(path.uses_curve);
  EXPECT_EQ(path.segments[0].kind, SegmentKind::L);
  EXPECT_EQ(path.segments[1].kind, SegmentKind::S);
  EXPECT_EQ(path.segments[2].kind, SegmentKind::L);
  EXPECT_NEAR(path.length, 100, 1e-9);
  const Pose mid = path.sample(50);
  EXPECT_NEAR(mid.x, 50, 1e-9);
  EXPECT_NEAR(mid.y, 0, 1e-9);
}

TEST(PathPlanner, TurnsBeforeGoingStraight) {
  // Travelling up (angle -pi/2 with y downward) towards a goal up and to the right that is
  // reached travelling right: a quarter turn with increasing angle, then straight on.
  const PlannedPath path = PathPlanner::plan(0, 0, -kPi / 2, 400, -80, 0, 0, 80);
  ASSERT_FALSE(path.uses_curve);
  EXPECT_EQ(path.segments[0].kind, SegmentKind::L);
  EXPECT_NEAR(path.segments[0].length, kPi / 2, 1e-9);
  EXPECT_DOUBLE_EQ(path.radius, 80);
  const Pose quarter = path.sample(80 * kPi / 2);
  EXPECT_NEAR(quarter.x, 80, 1e-9);
  EXPECT_NEAR(quarter.y, -80, 1e-9);
  EXPECT_NEAR(quarter.angle, 0, 1e-9);
  EXPECT_NEAR(path.length, 80 * kPi / 2 + 320, 1e-6);
}

TEST(PathPlanner, GoalBehindAtShortDistanceUsesTheCurve) {
  // Moving right but the goal lies 10 points to the left, also arriving rightward: any turn
  // word loops around and is longer than 1.35 * 10 + 1.
  const PlannedPath path = PathPlanner::plan(0, 0, 0, -10, 0, 0, 0, 80);
  EXPECT_TRUE(path.uses_curve);
  EXPECT_DOUBLE_EQ(path.radius, 2.5);
}

TEST(PathPlanner, RadiusIsBoundedByAQuarterOfTheDistance) {
  EXPECT_DOUBLE_EQ(PathPlanner::plan(0, 0, 0, 40, 0, 0, 0, 80).radius, 10);
  EXPECT_DOUBLE_EQ(PathPlanner::plan(0, 0, 0, 2, 0, 0, 0, 80).radius, 1);
  EXPECT_DOUBLE_EQ(PathPlanner::plan(0, 0, 0, 1000, 0, 0, 0, 80).radius, 80);
  EXPECT_DOUBLE_EQ(PathPlanner::plan(0, 0, 0, 1000, 0, 0, 0, std::nan("")).radius, 1);
}

TEST(PathPlanner, GoalAtTheStartIsACurveOfLengthOne) {
  const PlannedPath path = PathPlanner::plan(7, 9, 1.0, 7, 9, 2.0, 0.5, 80);
  ASSERT_TRUE(path.uses_curve);
  ASSERT_TRUE(path.curve.has_value());
  EXPECT_EQ(path.curve->p0, (CurvePoint{7, 9}));
  EXPECT_EQ(path.curve->p1, (CurvePoint{7, 9}));
  EXPECT_EQ(path.curve->p2, (CurvePoint{7, 9}));
  EXPECT_EQ(path.curve->p3, (CurvePoint{7, 9}));
  EXPECT_DOUBLE_EQ(path.length, 1);
  for (const Segment& s : path.segments) {
    EXPECT_EQ(s.kind, SegmentKind::S);
    EXPECT_EQ(s.length, 0);
  }
  // A curve of no length answers its end point with the angle atan2(0, 0) = 0.
  const Pose p = path.sample(0.5);
  EXPECT_EQ(p.x, 7);
  EXPECT_EQ(p.y, 9);
  EXPECT_EQ(p.angle, 0);
}

TEST(MotionBezier, ControlPointsBendOffTheChord) {
  const CubicBezier c = build_motion_bezier(0, 0, 100, 0, 0.3, 0.3, 0.1, 0);
  EXPECT_EQ(c.p0, (CurvePoint{0, 0}));
  EXPECT_NEAR(c.p1.x, 30, 1e-12);
  EXPECT_NEAR(c.p1.y, 7.5, 1e-12);
  EXPECT_NEAR(c.p2.x, 70, 1e-12);
  EXPECT_NEAR(c.p2.y, 7.5, 1e-12);
  EXPECT_EQ(c.p3, (CurvePoint{100, 0}));
  // Longer than the chord, shorter than the control polygon.
  EXPECT_GT(c.length, 100);
  EXPECT_LT(c.length, 2 * std::hypot(30, 7.5) + 40);
}

TEST(MotionBezier, DistanceMapsToTheParameterLinearly) {
  const CubicBezier c = build_motion_bezier(0, 0, 0, 100, 0.3, 0.3, 0.1, 0);
  const Pose mid = c.sample_at_distance(c.length / 2);
  const CurvePoint expected = c.point_at(0.5);
  EXPECT_DOUBLE_EQ(mid.x, expected.x);
  EXPECT_DOUBLE_EQ(mid.y, expected.y);
  // The chord runs down; the bend lies on its left normal (-dy, dx) = (-100, 0) / 100.
  EXPECT_LT(mid.x, 0);
  EXPECT_NEAR(mid.angle, kPi / 2, 1e-9);
  const Pose before = c.sample_at_distance(-5), after = c.sample_at_distance(c.length * 3);
  EXPECT_DOUBLE_EQ(before.y, 0);
  EXPECT_DOUBLE_EQ(after.y, 100);
}

}  // namespace
}  // namespace overlay::cursor
