/*
 * Checks how window server entries are parsed, sampled at a point, compared and picked as a
 * background target. The first half passes hand-built dictionaries and geometry lists straight to
 * the functions under test. The second half puts a simulated world in place first, and the same
 * kind of functions then read their windows from it. List order carries meaning throughout:
 * earlier windows lie in front, so where two cover a point the first one wins. The last tests look
 * up private symbols and check both absent ones and how long a lookup lasts.
 */
#include <gtest/gtest.h>

#include <limits>

#include "TestWorld.h"
#include "tandrel/actions/BackgroundInteraction.h"
#include "tandrel/support/AXWindowBinding.h"

namespace tandrel {
namespace {

namespace cf = platform::cf;
using testing::InstalledWorld;

cf::Dictionary bounds(double x, double y, double w, double h) {
  return {{"X", cf::Value::real(x)},
          {"Y", cf::Value::real(y)},
          {"Width", cf::Value::real(w)},
          {"Height", cf::Value::real(h)}};
}

// The valid starting point for the parsing tests. Each rejection case changes a single value of a
// fresh copy, so a failed parse can only come from that change.
cf::Dictionary entry() {
  return {{"kCGWindowNumber", cf::Value::integer(12)},
          {"kCGWindowOwnerPID", cf::Value::integer(300)},
          {"kCGWindowLayer", cf::Value::integer(0)},
          {"kCGWindowBounds", cf::Value::dictionary(bounds(10, 20, 300, 200))},
          {"kCGWindowOwnerName", cf::Value::string("Editor")},
          {"kCGWindowName", cf::Value::string("Doc")},
          {"kCGWindowAlpha", cf::Value::real(1)}};
}

TEST(WindowEntry, ParsesACompleteEntry) {
  const std::optional<WindowServerWindowGeometry> window = windowEntry(entry());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->id, 12u);
  EXPECT_EQ(window->owningPid, 300);
  EXPECT_EQ(window->bounds, base::Rect(10, 20, 300, 200));
  EXPECT_EQ(window->ownerName, "Editor");
  EXPECT_EQ(window->windowName, "Doc");
  EXPECT_EQ(window->alpha, 1.0);
}

TEST(WindowEntry, RequiredValuesMustBePresentWithTheirKinds) {
  // The key must be one that entry() sets, because the result of find goes straight into erase.
  auto without = [](std::string_view key) {
    cf::Dictionary e = entry();
    e.erase(e.find(key));
    return e;
  };
  EXPECT_FALSE(windowEntry(without("kCGWindowNumber")));
  EXPECT_FALSE(windowEntry(without("kCGWindowLayer")));
  EXPECT_FALSE(windowEntry(without("kCGWindowBounds")));

  // The fault sits one level down: a bounds dictionary without a height rejects the whole window
  // instead of giving it a height of zero.
  cf::Dictionary noHeight = entry();
  cf::Dictionary b = bounds(10, 20, 300, 200);
  b.erase(b.find("Height"));
  noHeight["kCGWindowBounds"] = cf::Value::dictionary(b);
  EXPECT_FALSE(windowEntry(noHeight));

  // Numbers are not read out of text: "300" spells a usable pid but has the wrong kind.
  cf::Dictionary textPid = entry();
  textPid["kCGWindowOwnerPID"] = cf::Value::string("300");
  EXPECT_FALSE(windowEntry(textPid));

  // 1 << 40 does not fit in 32 bits, and its low 32 bits are all zero. Plain narrowing would turn
  // it into pid 0, so the parser has to check the range before converting.
  cf::Dictionary bigPid = entry();
  bigPid["kCGWindowOwnerPID"] = cf::Value::integer(1LL << 40);
  EXPECT_FALSE(windowEntry(bigPid));

  // Converted without a check, -1 would become 4294967295, which is a legal window number.
  cf::Dictionary negativeNumber = entry();
  negativeNumber["kCGWindowNumber"] = cf::Value::integer(-1);
  EXPECT_FALSE(windowEntry(negativeNumber));

  // These two values sit on either side of the unsigned 32-bit limit. 4294967296 would wrap to 0
  // and is refused, while 4294967295 is the largest number that fits and must come through
  // unchanged.
  cf::Dictionary hugeNumber = entry();
  hugeNumber["kCGWindowNumber"] = cf::Value::integer(4294967296LL);
  EXPECT_FALSE(windowEntry(hugeNumber));
  hugeNumber["kCGWindowNumber"] = cf::Value::integer(4294967295LL);
  EXPECT_EQ(windowEntry(hugeNumber)->id, 4294967295u);
}

// Names and alpha are treated more gently than the required values. A wrong kind empties that one
// field and keeps the window, and nothing is converted, so the text "1" does not become an alpha
// of 1.
TEST(WindowEntry, OptionalValuesOfTheWrongKindCountAsAbsent) {
  cf::Dictionary e = entry();
  e["kCGWindowOwnerName"] = cf::Value::integer(5);
  e["kCGWindowName"] = cf::Value::boolean(true);
  e["kCGWindowAlpha"] = cf::Value::string("1");
  const std::optional<WindowServerWindowGeometry> window = windowEntry(e);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->ownerName, std::nullopt);
  EXPECT_EQ(window->windowName, std::nullopt);
  EXPECT_EQ(window->alpha, std::nullopt);
}

WindowServerWindowGeometry geometry(std::uint32_t id, base::Rect bounds, std::int64_t layer = 0,
                                    std::optional<std::string> owner = "App",
                                    std::optional<std::string> name = std::nullopt) {
  // The qualifier matters: testing::windowEntry builds a geometry from plain values, while the
  // unqualified windowEntry used above parses a dictionary. The default owner "App" keeps these
  // windows from counting as our own unless a test asks for that.
  WindowServerWindowGeometry w =
      testing::windowEntry(id, 10 + static_cast<std::int32_t>(id), bounds, layer);
  w.ownerName = std::move(owner);
  w.windowName = std::move(name);
  return w;
}

// Window 1 covers x and y from 100 up to, but not including, 200. Its corner (100, 100) therefore
// belongs to it, while x = 200 or y = 200 falls through to the larger window 2 behind. This way
// two windows that share an edge never both claim a point on it.
TEST(ForegroundSample, EdgesAreHalfOpen) {
  const std::vector<WindowServerWindowGeometry> windows = {geometry(1, {100, 100, 100, 100}),
                                                           geometry(2, {0, 0, 1000, 1000})};
  EXPECT_EQ(windowServerForegroundSample({100, 100}, windows).topmostWindowAtPoint->id, 1u);
  EXPECT_EQ(windowServerForegroundSample({200, 150}, windows).topmostWindowAtPoint->id, 2u);
  EXPECT_EQ(windowServerForegroundSample({150, 200}, windows).topmostWindowAtPoint->id, 2u);
}

// A bad point empties the whole sample. Window 1 is on layer 0, yet it is not reported as the
// frontmost window either.
TEST(ForegroundSample, NonFinitePointGivesNothing) {
  const std::vector<WindowServerWindowGeometry> windows = {geometry(1, {0, 0, 100, 100})};
  const auto nan = std::numeric_limits<double>::quiet_NaN();
  const auto inf = std::numeric_limits<double>::infinity();
  for (base::Point p : {base::Point{nan, 5}, base::Point{5, inf}}) {
    const WindowServerForegroundSample sample = windowServerForegroundSample(p, windows);
    EXPECT_FALSE(sample.frontmostLayerZeroWindow);
    EXPECT_FALSE(sample.topmostWindowAtPoint);
  }
}

// Windows 1 and 2 are our own, the first by its owner and the second by its owner and name
// together, so both are skipped. Window 3 is then the topmost at the point, but its layer 8 bars
// it from the layer-zero answer, which goes on to window 4. The two answers can thus name
// different windows.
TEST(ForegroundSample, OwnWindowsAreLookedThrough) {
  const std::vector<WindowServerWindowGeometry> windows = {
      geometry(1, {0, 0, 500, 500}, 0, "nerolet-overlay"),
      geometry(2, {0, 0, 500, 500}, 25, "Electron", "Nerolet Overlay"),
      geometry(3, {0, 0, 400, 400}, 8, "Menu"), geometry(4, {0, 0, 300, 300}, 0, "Editor")};
  const WindowServerForegroundSample sample = windowServerForegroundSample({10, 10}, windows);
  EXPECT_EQ(sample.topmostWindowAtPoint->id, 3u);
  EXPECT_EQ(sample.frontmostLayerZeroWindow->id, 4u);
}

// The HUD and chip owners are enough without a window name. The overlay name counts only together
// with a known owner, so another app that gives a window the same title is not looked through.
// Letter case matters as well: "Nerolet-overlay" is not "nerolet-overlay".
TEST(ForegroundSample, OnlyTheNamedOwnersMakeTheOverlayNameOwn) {
  EXPECT_TRUE(isOwnWindow(geometry(1, {}, 0, "Nerolet", "Nerolet Overlay")));
  EXPECT_TRUE(isOwnWindow(geometry(1, {}, 0, "nerolet-hud")));
  EXPECT_TRUE(isOwnWindow(geometry(1, {}, 0, "nerolet-chip")));
  EXPECT_FALSE(isOwnWindow(geometry(1, {}, 0, "Safari", "Nerolet Overlay")));
  EXPECT_FALSE(isOwnWindow(geometry(1, {}, 0, std::nullopt, "Nerolet Overlay")));
  EXPECT_FALSE(isOwnWindow(geometry(1, {}, 0, "Nerolet-overlay")));
}

// Window 1 is in front but has no width, so it is passed over for both answers and window 2 fills
// them.
TEST(ForegroundSample, OneWindowMayFillBothAndEmptyWindowsAreSkipped) {
  const std::vector<WindowServerWindowGeometry> windows = {geometry(1, {0, 0, 0, 500}),
                                                           geometry(2, {0, 0, 500, 500})};
  const WindowServerForegroundSample sample = windowServerForegroundSample({10, 10}, windows);
  EXPECT_EQ(sample.topmostWindowAtPoint->id, 2u);
  EXPECT_EQ(sample.frontmostLayerZeroWindow->id, 2u);
}

// Limits are inclusive. A width of 500 may differ by 50 but not 50.5, while a width of 200 may
// still differ by 32, more than a tenth of it, but not by 33. The origin may move by 32 in either
// direction on each axis. A window without width matches nothing, not even equal bounds, and
// neither does one with a NaN coordinate.
TEST(BackgroundWindowBoundsMatch, Tolerances) {
  EXPECT_TRUE(backgroundWindowBoundsMatch({0, 0, 500, 300}, {0, 0, 550, 300}));
  EXPECT_FALSE(backgroundWindowBoundsMatch({0, 0, 500, 300}, {0, 0, 550.5, 300}));
  EXPECT_TRUE(backgroundWindowBoundsMatch({0, 0, 200, 300}, {0, 0, 232, 300}));
  EXPECT_FALSE(backgroundWindowBoundsMatch({0, 0, 200, 300}, {0, 0, 233, 300}));
  EXPECT_TRUE(backgroundWindowBoundsMatch({100, 100, 200, 300}, {132, 68, 200, 300}));
  EXPECT_FALSE(backgroundWindowBoundsMatch({100, 100, 200, 300}, {132.5, 100, 200, 300}));
  EXPECT_FALSE(backgroundWindowBoundsMatch({100, 100, 0, 300}, {100, 100, 0, 300}));
  EXPECT_FALSE(backgroundWindowBoundsMatch({std::numeric_limits<double>::quiet_NaN(), 0, 10, 10},
                                           {0, 0, 10, 10}));
}

// --- Against the in-memory window server ---

platform::sim::WorldState twoWindowsOfOneApp() {
  platform::sim::WorldState state;
  state.addApp(300, "Editor", "com.example.editor");
  // Window 21 is added first and so lies in front. The two overlap between 50 and 400 on both
  // axes, and only window 22 reaches on to 450, which lets a test choose its window by the point
  // alone.
  state.addWindow(21, 300, {0, 0, 400, 400});
  state.addWindow(22, 300, {50, 50, 400, 400});
  return state;
}

TEST(WindowServerWindows, ParsesTheCompleteListAndSkipsBrokenEntries) {
  platform::sim::WorldState state = twoWindowsOfOneApp();
  state.addWindow(23, 300, {0, 0, 10, 10}).onScreen = false;
  // The override spoils only the entry that the window server reports, so window 22 exists in the
  // world but cannot be parsed. It has to drop out without taking its neighbours along, and a
  // lookup by its number fails too.
  state.window(22)->entryOverrides["kCGWindowOwnerPID"] = cf::Value::string("300");
  InstalledWorld world(std::move(state));
  const std::vector<WindowServerWindowGeometry> windows = windowServerWindows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].id, 21u);
  EXPECT_EQ(windows[1].id, 23u) << "off-screen windows are part of the complete list";
  EXPECT_FALSE(windowServerWindowGeometry(22));
  EXPECT_EQ(windowServerWindowGeometry(23)->bounds, base::Rect(0, 0, 10, 10));
}

// Window 0 does exist in this world, so the empty result shows that the number itself is refused,
// not that a search came up short.
TEST(WindowServerWindows, WindowNumberZeroIsNeverLookedUp) {
  platform::sim::WorldState state;
  state.addApp(300, "Editor");
  state.addWindow(0, 300, {0, 0, 100, 100});
  InstalledWorld world(std::move(state));
  EXPECT_FALSE(windowServerWindowGeometry(0));
  EXPECT_TRUE(firstWindowServerWindow(0)) << "the first-match search has no special case for 0";
}

// A failed list query is not reported as an error. Callers see no windows, and so the target
// search finds none.
TEST(WindowServerWindows, UnavailableListReadsAsEmpty) {
  platform::sim::WorldState state = twoWindowsOfOneApp();
  state.failures.windowListUnavailable = true;
  InstalledWorld world(std::move(state));
  EXPECT_TRUE(windowServerWindows().empty());
  EXPECT_FALSE(backgroundTargetWindow(300, {10, 10}));
}

// (60, 60) lies in both windows and goes to the front one, while (420, 420) is inside window 22
// only. The last two calls fail for different reasons: no window covers the point, or no window
// belongs to that pid.
TEST(BackgroundTargetWindow, FrontmostOnScreenWindowFirst) {
  InstalledWorld world(twoWindowsOfOneApp());
  const std::optional<BackgroundTargetWindow> target = backgroundTargetWindow(300, {60, 60});
  ASSERT_TRUE(target);
  EXPECT_EQ(target->id, 21u);
  EXPECT_EQ(target->owningPid, 300);
  EXPECT_EQ(target->origin, (base::Point{0, 0}));
  EXPECT_EQ(backgroundTargetWindow(300, {420, 420})->id, 22u);
  EXPECT_FALSE(backgroundTargetWindow(300, {900, 900}));
  EXPECT_FALSE(backgroundTargetWindow(301, {60, 60}));
}

// Window 33 is on screen, covers the point and is the largest, but its layer 3 rules it out, so
// the first pass finds nothing. The second pass accepts off-screen windows, and both of those have
// an area of 10000.
TEST(BackgroundTargetWindow, MinimisedWindowFoundInTheSecondPassLargestFirst) {
  platform::sim::WorldState state;
  state.addApp(300, "Editor");
  state.addWindow(31, 300, {0, 0, 100, 100}).onScreen = false;
  state.addWindow(32, 300, {0, 0, 200, 50}).onScreen = false;  // equal area: the earlier wins
  state.addWindow(33, 300, {0, 0, 300, 300}, 0).layer = 3;
  InstalledWorld world(std::move(state));
  const std::optional<BackgroundTargetWindow> target = backgroundTargetWindow(300, {10, 10});
  ASSERT_TRUE(target);
  EXPECT_EQ(target->id, 31u);
}

// An absent symbol shows up as a null pointer, not as an exception, so callers must test it before
// calling. axWindowNumber does its part by answering nullopt when its symbol is absent.
TEST(PrivateSymbols, MissingFrameworkLeavesEverySymbolAbsent) {
  platform::sim::WorldState state;
  state.symbols.skyLight = false;
  state.symbols.missing.insert("_AXUIElementGetWindow");
  testing::TestDesk desk;
  desk.install(std::move(state));
  PrivateSymbols& symbols = desk.services().symbols;
  EXPECT_EQ(symbols.slSetIntegerField(), nullptr);
  EXPECT_EQ(symbols.cgSetWindowLocation(), nullptr);
  EXPECT_EQ(symbols.slEventPostToPid(), nullptr);
  EXPECT_EQ(symbols.kbPostToPid(), nullptr);
  EXPECT_EQ(symbols.kbSetAuthMessage(), nullptr);
  EXPECT_EQ(symbols.axGetWindow(), nullptr);
  EXPECT_EQ(axWindowNumber(symbols, platform::ax::Element::node(300, 1)), std::nullopt);
}

TEST(PrivateSymbols, PresentFrameworkGivesThePointerGroup) {
  testing::TestDesk desk;
  desk.install(platform::sim::WorldState{});
  PrivateSymbols& symbols = desk.services().symbols;
  EXPECT_NE(symbols.slSetIntegerField(), nullptr);
  EXPECT_NE(symbols.slEventPostToPid(), nullptr);
  EXPECT_NE(symbols.menuSetFront(), nullptr);
}

// Each program run looks the symbols up afresh: a desktop that lost a symbol is seen by the
// next services, never hidden by an earlier run's lookup.
TEST(PrivateSymbols, LookupsBelongToTheirServices) {
  testing::TestDesk desk;
  desk.install(platform::sim::WorldState{});
  EXPECT_NE(desk.services().symbols.slEventPostToPid(), nullptr);
  desk.world().modify(
      [](platform::sim::WorldState& s) { s.symbols.missing.insert("SLEventPostToPid"); });
  EXPECT_NE(desk.services().symbols.slEventPostToPid(), nullptr) << "looked up once per run";
  // The symbols are fetched through desk.services() again after this call, because the new
  // services make their own lookups.
  desk.renewServices();
  EXPECT_EQ(desk.services().symbols.slEventPostToPid(), nullptr);
}

}  // namespace
}  // namespace tandrel
