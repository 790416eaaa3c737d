/*
 * Checks how a target, given as a fractional point or an accessibility element, becomes one
 * whole-number point inside its window, or else an error with a code and a reason. The first tests
 * take the pieces alone: rounding, candidate lists, half-open rectangles, strict integers,
 * revisions and the foreground check. The later ones run whole resolutions, with FakeDesktop
 * answering the accessibility calls and recording the hit tests. The helpers dataOfForeground and
 * reasonOf turn a thrown ProviderDaemonError into plain values, so a test can compare several
 * refusals in a row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TestWorld.h"
#include "base/json.h"
#include "tandrel/daemon/TargetResolver.h"

namespace tandrel {
namespace {

using testing::windowEntry;

using Json = nlohmann::json;
using platform::ax::Element;

TEST(IntegerDispatchPointTest, AWholePointInsideIsAnsweredUnchangedWithOneCheck) {
  int calls = 0;
  auto point = validatedIntegerDispatchPoint({10, 20}, {0, 0, 100, 100}, [&](base::Point) {
    ++calls;
    return true;
  });
  EXPECT_EQ(point, (base::Point{10, 20}));
  EXPECT_EQ(calls, 1);
}

// All four whole neighbours of (10.5, 20.5) are equally far away, so only the tie rule orders
// them. The check refuses each one, which makes the full list visible and leaves no answer.
TEST(IntegerDispatchPointTest, TriesEquidistantCandidatesBySmallerXThenY) {
  std::vector<base::Point> seen;
  auto point = validatedIntegerDispatchPoint({10.5, 20.5}, {0, 0, 100, 100}, [&](base::Point p) {
    seen.push_back(p);
    return false;
  });
  EXPECT_FALSE(point);
  EXPECT_EQ(seen, (std::vector<base::Point>{{10, 20}, {10, 21}, {11, 20}, {11, 21}}));
}

TEST(IntegerDispatchPointTest, NearestFirstAndNextWhenTheCheckRefuses) {
  std::vector<base::Point> seen;
  // The x neighbours 2 and 3 lie 0.3 and 0.7 away, and y is already whole, so there are two
  // candidates instead of four. Refusing the first shows that the search goes on.
  auto point = validatedIntegerDispatchPoint({2.3, 5}, {0, 0, 100, 100}, [&](base::Point p) {
    seen.push_back(p);
    return seen.size() == 2;
  });
  EXPECT_EQ(point, (base::Point{3, 5}));
  EXPECT_EQ(seen, (std::vector<base::Point>{{2, 5}, {3, 5}}));
}

TEST(IntegerDispatchPointTest, RightAndBottomEdgesAreOutside) {
  // A whole point on the edge is refused outright and not moved to 99, unlike the fractional 99.7
  // below, whose neighbours include 99.
  EXPECT_FALSE(validatedIntegerDispatchPoint({100, 10}, {0, 0, 100, 100}));
  EXPECT_FALSE(validatedIntegerDispatchPoint({10, 100}, {0, 0, 100, 100}));
  // Rounds onto the edge first, then takes the whole number below it.
  EXPECT_EQ(validatedIntegerDispatchPoint({99.7, 10}, {0, 0, 100, 100}), (base::Point{99, 10}));
  // A rectangle of zero width has no inside, so even its own origin is refused.
  EXPECT_FALSE(validatedIntegerDispatchPoint({0, 0}, {0, 0, 0, 100}));
}

TEST(IntegerDispatchPointTest, NonFinitePointsNeverReachTheCheck) {
  int calls = 0;
  // This check would accept whatever it is given, so the refusals below must come from the
  // function itself.
  auto count = [&](base::Point) { return ++calls > 0; };
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(validatedIntegerDispatchPoint({std::nan(""), 1}, {0, 0, 10, 10}, count));
  EXPECT_FALSE(validatedIntegerDispatchPoint({1, inf}, {0, 0, 10, 10}, count));
  // 1e300 is finite, but far outside the rectangle and beyond what an integer can hold. It too
  // must be refused before the check is called.
  EXPECT_FALSE(validatedIntegerDispatchPoint({1e300, 1}, {0, 0, 10, 10}, count));
  EXPECT_EQ(calls, 0);
}

TEST(IntegerDispatchPointTest, HalvesRoundAwayFromZero) {
  // In both cases the two neighbours on each axis tie and the smaller one wins: -3 out of -3 and
  // -2, then 2 out of 2 and 3.
  EXPECT_EQ(validatedIntegerDispatchPoint({-2.5, -2.5}, {-10, -10, 20, 20}), (base::Point{-3, -3}));
  EXPECT_EQ(validatedIntegerDispatchPoint({2.5, 2.5}, {-10, -10, 20, 20}), (base::Point{2, 2}));
}

TEST(UniqueCandidatePointsTest, DropsNearDuplicatesAndNonFinitePoints) {
  // (1.4, 1.4) is dropped although it lies about 0.57 from (1, 1), while (1.5, 1) stays at a
  // distance of 0.5. Straight-line distance is therefore not the measure. The survivors keep their
  // input order, so the caller's preference is preserved.
  EXPECT_EQ(uniqueCandidatePoints({{1, 1}, {1.4, 1.4}, {std::nan(""), 0}, {1.5, 1}, {1, 1.5}}),
            (std::vector<base::Point>{{1, 1}, {1.5, 1}, {1, 1.5}}));
}

TEST(PointInsideHalfOpenTest, StandardisesNegativeSizes) {
  // A corner at (10, 10) with size -10 by -10 covers 0 to 10 on both axes. After that the right
  // edge is outside as usual, so x = 10 fails.
  EXPECT_TRUE(pointInsideHalfOpen({5, 5}, {10, 10, -10, -10}));
  EXPECT_FALSE(pointInsideHalfOpen({10, 5}, {10, 10, -10, -10}));
}

// One input as JSON text with the integer it should give. An empty expectation means the value is
// refused.
struct StrictCase {
  const char* json;
  std::optional<std::int64_t> expected;
};

TEST(StrictTargetIntegerTest, AcceptsOnlyWholeNumbersAndDigitTexts) {
  // Numbers may be negative or written as 5.0, but texts may hold digits only, so -3 passes and
  // "-1" in quotes does not. 9223372036854775808 is one more than a signed 64-bit integer can
  // hold, and a plain cast would turn it negative.
  const StrictCase cases[] = {
      {"5", 5},
      {"5.0", 5},
      {"\"5\"", 5},
      {"-3", -3},
      {"\"+5\"", std::nullopt},
      {"\"5.5\"", std::nullopt},
      {"5.5", std::nullopt},
      {"\"\"", std::nullopt},
      {"\"-1\"", std::nullopt},
      {"1e300", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"\"99999999999999999999\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const StrictCase& c : cases) {
    const Json value = Json::parse(c.json);
    EXPECT_EQ(strictTargetInteger(&value), c.expected) << c.json;
  }
}

TEST(StrictTargetRevisionTest, AMissingRevisionIsStaleWithMinusOne) {
  try {
    // The call must throw. ADD_FAILURE on the next line keeps the test from passing silently when
    // it doesn't.
    validateStrictTargetRevision(std::nullopt, 4);
    ADD_FAILURE();
  } catch (const ProviderDaemonError& error) {
    EXPECT_EQ(error.code(), -32001);
    // The whole object is compared, so an extra or renamed key fails as well. A missing revision
    // is reported as -1, not left out.
    EXPECT_EQ(*error.data(), (Json{{"reason", "stale_target_revision"},
                                   {"expected_revision", -1},
                                   {"current_revision", 4}}));
  }
  EXPECT_NO_THROW(validateStrictTargetRevision(4, 4));
}

// Runs the foreground check and returns the error's data, with its code in the out parameter. When
// nothing is thrown the code is set to 0 and the data is null, so a value from an earlier call
// can't linger.
Json dataOfForeground(std::int32_t pid, const WindowServerWindowGeometry& target, base::Point point,
                      std::optional<std::int32_t> frontPid,
                      std::optional<WindowServerWindowGeometry> front, std::int64_t* code) {
  try {
    validateForegroundResolvedTarget(pid, target, point, frontPid, front, std::nullopt);
  } catch (const ProviderDaemonError& error) {
    *code = error.code();
    return *error.data();
  }
  *code = 0;
  return nullptr;
}

TEST(ForegroundCheckTest, NamesWhatIsInFrontInstead) {
  const auto target = windowEntry(7, 100, {0, 0, 200, 100});
  std::int64_t code = 0;
  Json data =
      dataOfForeground(100, target, {10, 10}, 200, windowEntry(9, 200, {0, 0, 50, 50}), &code);
  EXPECT_EQ(code, -32002);
  EXPECT_EQ(
      data,
      (Json{{"reason", "target_not_foreground"}, {"target_pid", 100}, {"frontmost_pid", 200}}));

  // With no frontmost process known, the target still counts as not in front, and -1 fills the pid
  // field.
  data = dataOfForeground(100, target, {10, 10}, std::nullopt, std::nullopt, &code);
  EXPECT_EQ(data["frontmost_pid"], -1);

  // The process matches now, so the check gets as far as the windows: id 8 is in front where 7 was
  // wanted.
  data = dataOfForeground(100, target, {10, 10}, 100, windowEntry(8, 100, {0, 0, 200, 100}), &code);
  EXPECT_EQ(code, -32002);
  EXPECT_EQ(data, (Json{{"reason", "target_window_not_foreground"},
                        {"target_pid", 100},
                        {"target_window_id", 7},
                        {"frontmost_window_id", 8}}));

  // Same window, but the two window-server reads disagree on where it is.
  data =
      dataOfForeground(100, target, {150, 10}, 100, windowEntry(7, 100, {0, 0, 100, 100}), &code);
  EXPECT_EQ(code, -32001);
  EXPECT_EQ(data["reason"], "target_point_outside_window");

  // The same point passes once both reads agree: x = 150 lies inside the width of 200, whereas it
  // fell outside the width of 100 above.
  dataOfForeground(100, target, {150, 10}, 100, target, &code);
  EXPECT_EQ(code, 0);
}

// An element in a window whose whole area hits the element.
struct FakeDesktop {
  Element element = Element::node(100, 5);
  Element windowElement = Element::node(100, 1);
  std::optional<std::int32_t> elementPid = 100;
  std::optional<RectJSON> windowRect = RectJSON{0, 0, 200, 100};
  WindowServerWindowGeometry live = windowEntry(7, 100, {0, 0, 200, 100});
  // This point and the first safe point differ by 0.2 and 0.1, close enough to be merged into one
  // candidate. The hit-test count in the first resolve test relies on that.
  std::optional<base::Point> click = base::Point{20.4, 30.6};
  std::vector<base::Point> safe = {{20.2, 30.5}, {60, 60}};
  std::function<bool(base::Point)> hits = [](base::Point) { return true; };
  std::vector<base::Point> hitTests;

  // The lambdas hold a pointer to this object, so the services must not outlive it. They read the
  // fields at call time, so a test changes an answer by setting a field.
  AXTargetServices services() {
    AXTargetServices s;
    s.elementPid = [this](const AXElement&) { return elementPid; };
    s.elementRect = [this](const AXElement&) { return windowRect; };
    s.windowNumber = [](const AXElement&) { return std::optional<std::uint32_t>(7); };
    s.validatedCapturedWindow = [this](const std::optional<AXWindowBinding>&,
                                       std::optional<std::int32_t>, std::optional<std::uint32_t>,
                                       const base::Rect&) { return live; };
    s.clickPoint = [this](const AXElement&) { return click; };
    s.safeClickPoints = [this](const AXElement&) { return safe; };
    s.elementAtPoint = [this](base::Point p) -> std::optional<AXElement> {
      hitTests.push_back(p);
      // A miss returns another element of the same process, so it is refused for being the wrong
      // element, not for a wrong owner.
      if (!hits(p)) return Element::node(100, 99);
      return element;
    };
    // Ancestry is reduced to equality here, so only the target element itself counts as a hit.
    s.elementIsOrHasAncestor = [](const AXElement& a, const AXElement& b, int) { return a == b; };
    return s;
  }
  CachedAXTarget target() const {
    return CachedAXTarget{element, 100,
                          AXTargetWindowSurface{windowElement, AXWindowBinding{7, 100, 100, true}}};
  }
};

// Returns the reason of the error thrown, an empty string when the error carries no data, and
// "(none)" when nothing was thrown. The code is written only on a throw, so it keeps its earlier
// value otherwise.
std::string reasonOf(const std::function<void()>& run, std::int64_t* code = nullptr) {
  try {
    run();
  } catch (const ProviderDaemonError& error) {
    if (code) *code = error.code();
    return error.data() ? (*error.data())["reason"].get<std::string>() : "";
  }
  return "(none)";
}

TEST(ResolveAXDesktopTargetTest, AnswersTheFirstCandidateThatHitsTheElement) {
  FakeDesktop desktop;
  // Every whole neighbour of (20.4, 30.6) has x of 20 or 21 and misses, which forces the resolver
  // on to the next candidate. (60, 60) is whole already and needs a single test.
  desktop.hits = [](base::Point p) { return p.x >= 60; };
  const ResolvedDesktopTarget resolved =
      resolveAXDesktopTarget(desktop.target(), desktop.services());
  EXPECT_EQ(resolved.source, "ax");
  EXPECT_EQ(resolved.pid, 100);
  EXPECT_EQ(resolved.window.id, 7u);
  EXPECT_EQ(resolved.point, (base::Point{60, 60}));
  // The click point and the first safe point were one candidate: four neighbours, then (60, 60).
  EXPECT_EQ(desktop.hitTests.size(), 5u);
  EXPECT_EQ(resolved.json(), (Json{{"source", "ax"},
                                   {"pid", 100},
                                   {"window_id", 7},
                                   {"point", {{"x", 60.0}, {"y", 60.0}}},
                                   {"coordinate_space", "global_logical"}}));
}

TEST(ResolveAXDesktopTargetTest, RefusesTargetsThatNoLongerFit) {
  FakeDesktop owner;
  // The element now reports process 555, while the cached target was recorded for 100.
  owner.elementPid = 555;
  std::int64_t code = 0;
  EXPECT_EQ(reasonOf([&] { resolveAXDesktopTarget(owner.target(), owner.services()); }, &code),
            "ax_target_owner_changed");

  FakeDesktop menu;
  // A menu surface carries no window binding, so there is no window to place a point in. Its code
  // differs from that of a target without a safe point.
  CachedAXTarget menuTarget{menu.element, 100, AXTargetMenuSurface{}};
  EXPECT_EQ(reasonOf([&] { resolveAXDesktopTarget(menuTarget, menu.services()); }, &code),
            "ax_menu_target_has_no_physical_window");
  EXPECT_EQ(code, -32602);

  FakeDesktop noRect;
  noRect.windowRect.reset();
  EXPECT_EQ(reasonOf([&] { resolveAXDesktopTarget(noRect.target(), noRect.services()); }, &code),
            "ax_target_window_stale");

  FakeDesktop covered;
  // Window and owner still fit, but each hit test finds something else, so the candidates run out.
  covered.hits = [](base::Point) { return false; };
  EXPECT_EQ(reasonOf([&] { resolveAXDesktopTarget(covered.target(), covered.services()); }, &code),
            "ax_target_has_no_safe_point");
  EXPECT_EQ(code, -32001);
}

TEST(ResolvedVisualDesktopTargetTest, RoundsIntoTheWindowOrRefuses) {
  VisualActionTarget visual;
  visual.pid = 100;
  visual.geometry = windowEntry(7, 100, {0, 0, 100, 100});
  // x = 99.6 is nearest to 100, which is the excluded edge, so 99 is taken; y = 10.2 simply
  // becomes 10.
  visual.point = {99.6, 10.2};
  EXPECT_EQ(resolvedVisualDesktopTarget(visual).point, (base::Point{99, 10}));
  EXPECT_EQ(resolvedVisualDesktopTarget(visual).source, "vision");
  // Both whole neighbours of 100.2, 100 and 101, are outside the window, so the target is refused
  // and not pulled back in.
  visual.point = {100.2, 10};
  EXPECT_EQ(reasonOf([&] { resolvedVisualDesktopTarget(visual); }),
            "visual_target_has_no_safe_integer_point");
}

}  // namespace
}  // namespace tandrel
