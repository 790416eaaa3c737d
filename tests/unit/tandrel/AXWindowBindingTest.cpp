/*
 * Pins down how an accessibility window, given by process id and frame, is matched with an entry
 * of the window server's list. When a window number is passed, the entry with that number is used
 * or none is. Without a number, the owner pid must be equal, the frame must lie within tolerances,
 * and only one entry may fit. The lists are made by hand, so no desktop is installed. An expected
 * binding holds the window number, the listed owner, the source pid and whether the number decided
 * the match.
 */
#include <gtest/gtest.h>

#include <limits>

#include "TestWorld.h"
#include "tandrel/support/AXWindowBinding.h"

namespace tandrel {
namespace {

using testing::windowEntry;

TEST(CaptureAXWindowBinding, IdentityBindingTakesTheListedOwner) {
  const std::vector<WindowServerWindowGeometry> list = {windowEntry(7, 900, {100, 100, 400, 300})};
  // Owned by another process than the accessibility element, overlapping it: still bound.
  EXPECT_EQ(captureAXWindowBinding(50, {120, 110, 400, 300}, 7u, list),
            (AXWindowBinding{7, 900, 50, true}));
}

TEST(CaptureAXWindowBinding, IdentityBindingNeverFallsBackToGeometry) {
  const std::vector<WindowServerWindowGeometry> list = {windowEntry(3, 50, {100, 100, 400, 300})};
  // The number is not listed although a same-process window has the very same geometry.
  EXPECT_EQ(captureAXWindowBinding(50, {100, 100, 400, 300}, 9u, list), std::nullopt);
}

// Each case changes one input of a binding that would otherwise succeed, so a matching number
// alone is not enough.
TEST(CaptureAXWindowBinding, IdentityBindingRefusals) {
  const base::Rect source{100, 100, 400, 300};
  EXPECT_EQ(captureAXWindowBinding(50, source, 7u, {windowEntry(7, 50, source, 3)}), std::nullopt)
      << "layer";
  EXPECT_EQ(captureAXWindowBinding(50, source, 7u, {windowEntry(7, 0, source)}), std::nullopt)
      << "owner pid 0";
  // The source spans x from 100 to 500 and the entry starts at 600, so the two frames do not
  // overlap.
  EXPECT_EQ(captureAXWindowBinding(50, source, 7u, {windowEntry(7, 50, {600, 100, 400, 300})}),
            std::nullopt)
      << "moved away";
  EXPECT_EQ(captureAXWindowBinding(50, {0, 0, 0, 300}, 7u, {windowEntry(7, 50, source)}),
            std::nullopt)
      << "empty source";
  EXPECT_EQ(captureAXWindowBinding(
                50, source, 7u,
                {windowEntry(7, 50, {std::numeric_limits<double>::infinity(), 100, 400, 300})}),
            std::nullopt)
      << "non-finite entry";
}

TEST(CaptureAXWindowBinding, GeometricBindingWithinTolerances) {
  // Worked numbers: origin differences 20 and 30, width 90 within 100, height 31 within 32.
  const base::Rect source{100, 80, 1000, 200};
  EXPECT_EQ(captureAXWindowBinding(50, source, std::nullopt,
                                   {windowEntry(11, 50, {120, 110, 1090, 231})}),
            (AXWindowBinding{11, 50, 50, false}));
  // The width is off by 101, one more than the 100 allowed for a width of 1000; the other
  // differences are within bounds.
  EXPECT_EQ(captureAXWindowBinding(50, source, std::nullopt,
                                   {windowEntry(11, 50, {120, 110, 1101, 200})}),
            std::nullopt);
}

TEST(CaptureAXWindowBinding, OriginToleranceIsInclusive) {
  const base::Rect source{100, 100, 500, 400};
  // Both directions are tried at the limit: x is 132 - 100 = 32 and y is 68 - 100 = -32.
  EXPECT_TRUE(
      captureAXWindowBinding(50, source, std::nullopt, {windowEntry(1, 50, {132, 68, 500, 400})}));
  EXPECT_FALSE(captureAXWindowBinding(50, source, std::nullopt,
                                      {windowEntry(1, 50, {132.5, 100, 500, 400})}));
}

TEST(CaptureAXWindowBinding, SizeToleranceIsRelativeToTheAccessibilityWindow) {
  // For short sides the tolerance is 32: 232 - 200 and 132 - 100 both reach it exactly, and 233 is
  // one too many.
  EXPECT_TRUE(captureAXWindowBinding(50, {0, 0, 200, 100}, std::nullopt,
                                     {windowEntry(1, 50, {0, 0, 232, 132})}));
  EXPECT_FALSE(captureAXWindowBinding(50, {0, 0, 200, 100}, std::nullopt,
                                      {windowEntry(1, 50, {0, 0, 233, 100})}));
  EXPECT_TRUE(captureAXWindowBinding(50, {0, 0, 2000, 100}, std::nullopt,
                                     {windowEntry(1, 50, {0, 0, 2200, 100})}));
  // A tenth of 2000 allows 200, and this is off by 201. A tenth of the listed 2201 would have
  // allowed it, so the tolerance must come from the accessibility window.
  EXPECT_FALSE(captureAXWindowBinding(50, {0, 0, 2000, 100}, std::nullopt,
                                      {windowEntry(1, 50, {0, 0, 2201, 100})}));
}

TEST(CaptureAXWindowBinding, AmbiguousOrForeignCandidatesDoNotBind) {
  const base::Rect source{100, 100, 500, 400};
  // Both entries fit. The first is an exact match, yet it is not preferred over the second: two
  // candidates give no binding.
  EXPECT_EQ(captureAXWindowBinding(50, source, std::nullopt,
                                   {windowEntry(1, 50, {100, 100, 500, 400}),
                                    windowEntry(2, 50, {104, 102, 498, 401})}),
            std::nullopt);
  EXPECT_EQ(captureAXWindowBinding(50, source, std::nullopt, {windowEntry(1, 51, source)}),
            std::nullopt);
  EXPECT_EQ(captureAXWindowBinding(50, source, std::nullopt, {windowEntry(1, 50, source, 8)}),
            std::nullopt);
  // A non-matching same-process window does not make a match ambiguous.
  EXPECT_EQ(captureAXWindowBinding(
                50, source, std::nullopt,
                {windowEntry(1, 50, {900, 900, 100, 100}), windowEntry(2, 50, source)}),
            (AXWindowBinding{2, 50, 50, false}));
}

TEST(CaptureAXWindowBinding, NonPositiveSourcePidNeverBinds) {
  const base::Rect source{100, 100, 500, 400};
  EXPECT_EQ(captureAXWindowBinding(0, source, 1u, {windowEntry(1, 50, source)}), std::nullopt);
  // The listed owner equals the source pid here and in the next case, so comparing pids alone
  // would bind them.
  EXPECT_EQ(captureAXWindowBinding(0, source, std::nullopt, {windowEntry(1, 0, source)}),
            std::nullopt);
  EXPECT_EQ(captureAXWindowBinding(-1, source, std::nullopt, {windowEntry(1, -1, source)}),
            std::nullopt);
}

}  // namespace
}  // namespace tandrel
