/*
 * Checks Rect's arithmetic: standardizing, emptiness, containment, intersection, union, inset,
 * offset and area. Results are compared exactly, without a tolerance, and the tests share no
 * state. Two rules run through them: a rectangle holds its low edges but not its high ones, and a
 * negative size covers the same area as its flipped form.
 */
#include "base/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace base {
namespace {

TEST(Rect, StandardizesNegativeSizes) {
  Rect r(10, 20, -4, -6);
  // Adding the negative size to the origin gives the low corner: 10 - 4 = 6 and 20 - 6 = 14.
  EXPECT_EQ(r.standardized(), Rect(6, 14, 4, 6));
  EXPECT_EQ(r.minX(), 6);
  EXPECT_EQ(r.maxX(), 10);
  EXPECT_EQ(r.minY(), 14);
  EXPECT_EQ(r.maxY(), 20);
  EXPECT_EQ(r.center(), (Point{8, 17}));
  EXPECT_FALSE(r.isEmpty());
}

TEST(Rect, Emptiness) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(Rect().isEmpty());
  EXPECT_TRUE(Rect(5, 5, 0, 10).isEmpty());
  EXPECT_TRUE(Rect(5, 5, 10, 0).isEmpty());
  EXPECT_TRUE(Rect(5, 5, std::nan(""), 1).isEmpty());
  // The infinite origin does not matter while the size is zero; the union test below uses this
  // rectangle as a neutral operand.
  EXPECT_TRUE(Rect(inf, inf, 0, 0).isEmpty());
  EXPECT_FALSE(Rect(0, 0, -1, 1).isEmpty());
}

TEST(Rect, ContainsPointIsHalfOpen) {
  const Rect r(0, 0, 10, 10);
  struct Case {
    Point p;
    bool inside;
  };
  const Case cases[] = {
      {{0, 0}, true},   {{9.999, 9.999}, true}, {{10, 5}, false},
      {{5, 10}, false}, {{-0.001, 5}, false},   {{10, 10}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(r.contains(c.p), c.inside) << c.p.x << "," << c.p.y;
  // This spans 0 to 10 on both axes, so the origin it was built from is its excluded high corner.
  EXPECT_TRUE(Rect(10, 10, -10, -10).contains(Point{0, 0}));
  EXPECT_FALSE(Rect(10, 10, -10, -10).contains(Point{10, 10}));
  // An empty rectangle contains nothing, not even its own origin.
  EXPECT_FALSE(Rect(3, 3, 0, 5).contains(Point{3, 3}));
}

TEST(Rect, ContainsRect) {
  const Rect r(0, 0, 10, 10);
  EXPECT_TRUE(r.contains(Rect(0, 0, 10, 10)));
  EXPECT_TRUE(r.contains(Rect(2, 2, 3, 3)));
  // 5 + 6 = 11 passes the right edge at 10.
  EXPECT_FALSE(r.contains(Rect(5, 5, 6, 1)));
  EXPECT_FALSE(Rect(0, 0, 0, 10).contains(Rect(0, 0, 0, 1)));
}

TEST(Rect, TouchingEdgesDoNotIntersect) {
  const Rect a(0, 0, 10, 10);
  EXPECT_FALSE(a.intersects(Rect(10, 0, 5, 5)));   // shares the right edge
  EXPECT_FALSE(a.intersects(Rect(0, 10, 5, 5)));   // shares the bottom edge
  EXPECT_FALSE(a.intersects(Rect(10, 10, 5, 5)));  // shares a corner
  EXPECT_EQ(a.intersection(Rect(10, 0, 5, 5)), Rect());
  EXPECT_TRUE(a.intersects(Rect(9.5, 9.5, 5, 5)));
  EXPECT_EQ(a.intersection(Rect(9.5, 9, 5, 5)), Rect(9.5, 9, 0.5, 1));
  // The negative width spans x from 8 to 12, which the edge at 10 cuts to a width of 2.
  EXPECT_EQ(a.intersection(Rect(12, 3, -4, 2)), Rect(8, 3, 2, 2));
  EXPECT_FALSE(a.intersects(Rect(5, 5, 0, 3)));  // empty inside
  EXPECT_FALSE(a.intersects(Rect(20, 20, 1, 1)));
}

TEST(Rect, UnionInsetOffset) {
  EXPECT_EQ(Rect(0, 0, 2, 2).unionWith(Rect(5, -1, 1, 1)), Rect(0, -1, 6, 3));
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Rect(inf, inf, 0, 0).unionWith(Rect(1, 2, 3, 4)), Rect(1, 2, 3, 4));
  EXPECT_EQ(Rect(0, 0, 10, 10).insetBy(2, 3), Rect(2, 3, 6, 4));
  EXPECT_EQ(Rect(0, 0, 10, 10).insetBy(-1, -1), Rect(-1, -1, 12, 12));
  // Taking 6 from both sides leaves a width of 10 - 12 = -2, which has to end as the empty Rect
  // and not be read as a flipped one of width 2.
  EXPECT_EQ(Rect(0, 0, 10, 10).insetBy(6, 0), Rect());
  EXPECT_EQ(Rect(1, 1, 2, 2).offsetBy(3, -1), Rect(4, 0, 2, 2));
  EXPECT_EQ(Rect(0, 0, -3, 4).area(), 12);
}

}  // namespace
}  // namespace base
