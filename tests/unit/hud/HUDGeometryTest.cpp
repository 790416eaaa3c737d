// Field rectangles from the host's numbers, the screen a rectangle belongs to, and the
// conversions between screen, system and view coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hud/HUDGeometry.h"

namespace hud {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct NumbersCase {
  std::vector<double> numbers;
  std::optional<base::Rect> expected;
  friend void PrintTo(const NumbersCase& c, std::ostream* os) {
    *os << "[";
    for (double v : c.numbers) *os << v << " ";
    *os << "]";
  }
};

class FieldRectFromNumbers : public ::testing::TestWithParam<NumbersCase> {};

TEST_P(FieldRectFromNumbers, TakesOnlyUsableRectangles) {
  EXPECT_EQ(fieldRectFromNumbers(GetParam().numbers), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FieldRectFromNumbers,
    ::testing::Values(NumbersCase{{100, 200, 300, 40}, base::Rect(100, 200, 300, 40)},
                      NumbersCase{{200, 300, 40, 5}, base::Rect(200, 300, 40, 5)},
                      NumbersCase{{100, 200, 300, 40, 7, 8}, base::Rect(100, 200, 300, 40)},
                      NumbersCase{{-1500, -20, 300, 40}, base::Rect(-1500, -20, 300, 40)},
                      NumbersCase{{100, 200, 4, 40}, std::nullopt},
                      NumbersCase{{100, 200, 300, 4}, std::nullopt},
                      NumbersCase{{100, 200, 4.001, 4.001}, base::Rect(100, 200, 4.001, 4.001)},
                      NumbersCase{{100, 200, -300, 40}, std::nullopt},
                      NumbersCase{{100, 200, 300}, std::nullopt}, NumbersCase{{}, std::nullopt},
                      NumbersCase{{kNaN, 200, 300, 40}, std::nullopt},
                      NumbersCase{{100, 200, kNaN, 40}, std::nullopt},
                      NumbersCase{{100, kInf, 300, 40}, std::nullopt},
                      NumbersCase{{100, 200, 300, kInf}, std::nullopt},
                      NumbersCase{{-kInf, 200, 300, 40}, std::nullopt},
                      // Every edge, not only the origin, must lie within reach.
                      NumbersCase{{99990, 200, 300, 40}, std::nullopt},
                      NumbersCase{{100, 200, 1e300, 40}, std::nullopt},
                      NumbersCase{{1e300, 200, 300, 40}, std::nullopt}));

TEST(ScreenForRect, PicksTheScreenWithTheLargestOverlap) {
  // Two screens side by side, 1000 and 800 wide, in system coordinates.
  const std::vector<base::Rect> frames = {{0, 0, 1000, 800}, {1000, 0, 800, 600}};
  EXPECT_EQ(screenForRect(frames, {100, 100, 300, 40}), 0u);
  EXPECT_EQ(screenForRect(frames, {1100, 100, 300, 40}), 1u);
  EXPECT_EQ(screenForRect(frames, {900, 100, 300, 40}), 1u) << "200 of 300 points on the second";
  EXPECT_EQ(screenForRect(frames, {850, 100, 300, 40}), 0u) << "an even split stays on the first";
  EXPECT_EQ(screenForRect(frames, {1900, 100, 300, 40}), std::nullopt);
  EXPECT_EQ(screenForRect(frames, {1000, 700, 300, 40}), std::nullopt) << "below the second screen";
  EXPECT_EQ(screenForRect({}, {0, 0, 10, 10}), std::nullopt);
}

TEST(Coordinates, FlipAboutThePrimaryTopAndMoveToTheWindow) {
  // Primary screen 800 high; a field 40 high whose top is 200 below the primary's top.
  EXPECT_EQ(systemRectFromGlobal({100, 200, 300, 40}, 800), base::Rect(100, 560, 300, 40));
  // A second screen to the right whose bottom-left corner is at (1000, 200).
  EXPECT_EQ(localRectFromGlobal({1100, 300, 300, 40}, 800, {1000, 200}),
            base::Rect(100, 260, 300, 40));
}

}  // namespace
}  // namespace hud
