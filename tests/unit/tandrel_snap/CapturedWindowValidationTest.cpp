/*
 * Checks how a window captured earlier for an accessibility target is matched against the window
 * that is live now. Each case gives a binding, the source's present pid and window number, the
 * expected rectangle and the answer of a fake lookup. The test then expects either that live
 * window back or an ActionError with a particular message, reason and target window. The cases
 * start from matching values and mostly spoil one of them.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/json.h"
#include "tandrel/support/ActionError.h"
#include "tandrel/support/CapturedWindowValidation.h"

namespace tandrel {
namespace {

constexpr const char* kNoWindow =
    "The AX target was not bound to an exact window when its index was created. Take a fresh "
    "snapshot.";
constexpr const char* kStale =
    "The AX target's captured window disappeared or changed owner. Take a fresh snapshot.";
constexpr const char* kSurface =
    "The AX surface no longer matches its captured window. Take a fresh snapshot.";

constexpr std::uint32_t kWindow = 88;
constexpr std::int32_t kOwner = 1187;
// Spans x from 16 to 616 and y from 500 to 888; the rectangles in the cases are chosen relative to
// these edges.
const base::Rect kFrame{16, 500, 600, 388};

// The last field separates the two kinds of binding: true here for identity, false below for
// geometry. Both pids are the same owner.
AXWindowBinding identityBinding() {
  return {kWindow, kOwner, kOwner, true};
}
AXWindowBinding geometryBinding() {
  return {kWindow, kOwner, kOwner, false};
}

WindowServerWindowGeometry liveWindow() {
  WindowServerWindowGeometry window;
  window.id = kWindow;
  window.owningPid = kOwner;
  window.layer = 0;
  window.bounds = kFrame;
  window.ownerName = "Notes";
  window.windowName = "Notes";
  window.alpha = 1;
  return window;
}

// sourcePid and sourceWindowId describe the element as it is now, while binding holds what was
// recorded before; live is what the lookup will answer.
struct Case {
  const char* name;
  std::optional<AXWindowBinding> binding;
  std::optional<std::int32_t> sourcePid;
  std::optional<std::uint32_t> sourceWindowId;
  base::Rect expected;
  std::optional<WindowServerWindowGeometry> live;
  const char* error;  // null: the live window is answered
};

// Takes a plain function pointer, so the lambdas passed in must not capture. They can still use
// kNaN because it has namespace scope.
WindowServerWindowGeometry with(void (*change)(WindowServerWindowGeometry&)) {
  WindowServerWindowGeometry window = liveWindow();
  change(window);
  return window;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

class CapturedWindowValidation : public ::testing::TestWithParam<Case> {};

TEST_P(CapturedWindowValidation, AnswersTheLiveWindowOrTheRightError) {
  const Case& c = GetParam();
  // Records the number asked for, so that the test can tell a lookup of the right window from one
  // that merely got the right answer.
  std::optional<std::uint32_t> lookedUp;
  const CapturedWindowLookup lookup = [&](std::uint32_t id) {
    lookedUp = id;
    return c.live;
  };
  if (c.error == nullptr) {
    const WindowServerWindowGeometry window =
        validatedCapturedAXWindow(c.binding, c.sourcePid, c.sourceWindowId, c.expected, lookup);
    EXPECT_EQ(window, *c.live);
    // Holds even in the case where the source has no window number now, so the number looked up
    // comes from the binding.
    EXPECT_EQ(lookedUp, kWindow);
    return;
  }
  try {
    validatedCapturedAXWindow(c.binding, c.sourcePid, c.sourceWindowId, c.expected, lookup);
    FAIL() << "expected: " << c.error;
  } catch (const ActionError& error) {
    EXPECT_STREQ(error.what(), c.error);
    // Compares contents, since one side is a std::string. Without a binding there is no window to
    // name; the stale and surface errors share one reason, differ only in message, and both carry
    // the captured number.
    if (std::string(c.error) == kNoWindow) {
      EXPECT_EQ(error.reason(), ActionErrorReason::kNoCapturedWindow);
      EXPECT_EQ(error.targetWindowId(), std::nullopt);
    } else {
      EXPECT_EQ(error.reason(), ActionErrorReason::kCapturedWindowStale);
      EXPECT_EQ(error.targetWindowId(), kWindow);
    }
  }
}

// An identity binding needs the same number and some shared area: a frame moved to x 300, y 700
// still overlaps, but one starting at x 616 only touches the live edge and fails. A geometry
// binding may lack a number now, but its frame must be close: differences of 4, 10, 20 and 8 pass,
// while a shift of 100 in x fails despite a large overlap. Wrong pid, owner, layer or looked-up
// number counts as stale, not as a surface mismatch.
INSTANTIATE_TEST_SUITE_P(
    Cases, CapturedWindowValidation,
    ::testing::Values(
        Case{"IdentityBindingStillLive", identityBinding(), kOwner, kWindow, kFrame, liveWindow(),
             nullptr},
        Case{"IdentityBindingMovedButOverlapping", identityBinding(), kOwner, kWindow,
             base::Rect{300, 700, 600, 388}, liveWindow(), nullptr},
        Case{"NoBinding", std::nullopt, kOwner, kWindow, kFrame, liveWindow(), kNoWindow},
        Case{"SourcePidUnreadable", identityBinding(), std::nullopt, kWindow, kFrame, liveWindow(),
             kStale},
        Case{"SourcePidChanged", identityBinding(), 4242, kWindow, kFrame, liveWindow(), kStale},
        Case{"WindowGone", identityBinding(), kOwner, kWindow, kFrame, std::nullopt, kStale},
        Case{"LookupAnsweredAnotherNumber", identityBinding(), kOwner, kWindow, kFrame,
             with([](WindowServerWindowGeometry& w) { w.id = 89; }), kStale},
        Case{"OwnerChanged", identityBinding(), kOwner, kWindow, kFrame,
             with([](WindowServerWindowGeometry& w) { w.owningPid = 77; }), kStale},
        Case{"MovedToAnotherLayer", identityBinding(), kOwner, kWindow, kFrame,
             with([](WindowServerWindowGeometry& w) { w.layer = 3; }), kStale},
        Case{"IdentityWithoutNumberNow", identityBinding(), kOwner, std::nullopt, kFrame,
             liveWindow(), kSurface},
        Case{"IdentityWithOtherNumberNow", identityBinding(), kOwner, 90u, kFrame, liveWindow(),
             kSurface},
        Case{"IdentityRectanglesApart", identityBinding(), kOwner, kWindow,
             base::Rect{1000, 0, 100, 100}, liveWindow(), kSurface},
        Case{"IdentityRectanglesOnlyTouching", identityBinding(), kOwner, kWindow,
             base::Rect{616, 500, 100, 100}, liveWindow(), kSurface},
        Case{"IdentityEmptyExpected", identityBinding(), kOwner, kWindow,
             base::Rect{16, 500, 0, 388}, liveWindow(), kSurface},
        Case{"IdentityNonFiniteLive", identityBinding(), kOwner, kWindow, kFrame,
             with([](WindowServerWindowGeometry& w) {
               // One non-finite coordinate is enough to reject the rectangle, even with the other
               // three unchanged.
               w.bounds = base::Rect{kNaN, 500, 600, 388};
             }),
             kSurface},
        Case{"GeometryBindingWithoutNumberNow", geometryBinding(), kOwner, std::nullopt,
             base::Rect{20, 510, 620, 380}, liveWindow(), nullptr},
        Case{"GeometryBindingWithSameNumber", geometryBinding(), kOwner, kWindow, kFrame,
             liveWindow(), nullptr},
        Case{"GeometryBindingWithOtherNumber", geometryBinding(), kOwner, 90u, kFrame, liveWindow(),
             kSurface},
        Case{"GeometryBindingMovedTooFar", geometryBinding(), kOwner, std::nullopt,
             base::Rect{116, 500, 600, 388}, liveWindow(), kSurface}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A default-constructed lookup holds no function to call. All other inputs are valid, so the stale
// error can only come from the missing lookup.
TEST(CapturedWindowValidationLookup, AMissingLookupCountsAsAGoneWindow) {
  try {
    validatedCapturedAXWindow(identityBinding(), kOwner, kWindow, kFrame, CapturedWindowLookup{});
    FAIL();
  } catch (const ActionError& error) {
    EXPECT_STREQ(error.what(), kStale);
  }
}

}  // namespace
}  // namespace tandrel
