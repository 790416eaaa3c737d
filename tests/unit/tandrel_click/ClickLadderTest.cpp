// The click ladder rung by rung, the effect check against changes that come late, come and go
// or never come, the click entry's paths, and the focus-steal guard.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <thread>

#include "ClickTestDesk.h"
#include "base/json.h"
#include "base/util.h"
#include "platform/cg.h"
#include "platform/ws.h"
#include "tandrel/actions/DesktopActions.h"
#include "tandrel/actions/FocusStealGuard.h"
#include "tandrel/cli/CommandLine.h"
#include "tandrel/support/CLIError.h"

namespace tandrel::testing {
namespace {

namespace ax = platform::ax;
namespace cg = platform::cg;
namespace ws = platform::ws;

class LadderTest : public ClickTest {
 protected:
  ws::RunningApplication running() { return *ws::runningApplication(kApp); }
  ActionOutcome click(NodeId id) { return clickElement(el(id), running(), false); }
  // A button whose press changes its value, so the effect check sees it.
  NodeId button(const std::string& name, base::Rect frame, double delay = 0) {
    auto& b = app().add(window, "AXButton", name).frame(frame).value("off");
    b.action("AXPress", {Effect::set("AXValue", ax::Value::string("on"), std::nullopt, delay)});
    return b.id;
  }
  std::string valueOf(const std::string& name) const {
    return world->read([&](const WorldState& s) {
      const auto* a = s.app(kApp);
      const auto* v = a->node(a->find(name))->find("AXValue");
      return v && v->asString() ? *v->asString() : std::string("<none>");
    });
  }
};

TEST_F(LadderTest, EditableFieldThatTakesFocusIsConfirmedWithoutEvents) {
  const NodeId field = app().add(window, "AXTextField", "f").frame({120, 120, 200, 20})
                           .makeSettable("AXValue").makeSettable("AXFocused").id;
  install();
  const double start = clock.nowSeconds();
  EXPECT_EQ(click(field), (ActionOutcome{"ax_focus", true, "confirmed", std::nullopt}));
  EXPECT_TRUE(events().empty());
  EXPECT_NEAR(clock.nowSeconds() - start, 0.08, 1e-6);  // no effect polling
}

TEST_F(LadderTest, EditableFieldThatRefusesFocusIsClickedInsideItsText) {
  const NodeId field = app().add(window, "AXTextField", "f").frame({120, 120, 200, 20})
                           .makeSettable("AXValue").id;
  install();
  EXPECT_EQ(click(field), (ActionOutcome{"skylight", true, "confirmed", std::nullopt}));
  const auto log = delivered();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().location, (base::Point{120 + 60, 130}));
  EXPECT_EQ(log.back().targetPid, kApp);
}

TEST_F(LadderTest, PressWithEffectIsConfirmed) {
  const NodeId b = button("b", {120, 120, 80, 30});
  install();
  EXPECT_EQ(click(b), (ActionOutcome{"ax_press", false, "confirmed", std::nullopt}));
  EXPECT_EQ(valueOf("b"), "on");
  EXPECT_TRUE(events().empty());
}

TEST_F(LadderTest, PressWithLateEffectIsStillConfirmed) {
  const NodeId b = button("b", {120, 120, 80, 30}, 0.35);
  install();
  EXPECT_EQ(click(b).effect, "confirmed");
}

TEST_F(LadderTest, PressWithoutEffectIsASuspectedNoop) {
  const NodeId b = app().add(window, "AXButton", "b").frame({120, 120, 80, 30}).action("AXPress").id;
  install();
  const ActionOutcome o = click(b);
  EXPECT_EQ(o.path, "ax_press");
  EXPECT_EQ(o.effect, "suspected_noop");
  ASSERT_TRUE(o.escalation);
  EXPECT_EQ(o.escalation->recommended, "px");
  EXPECT_EQ(o.escalation->reason,
            "ax_press reported success but no focus/window/value change was observed \u2014 retry as "
            "a coordinate click or verify with a screenshot");
}

TEST_F(LadderTest, EffectTooLateForTheWindowIsNotSeen) {
  const NodeId b = button("b", {120, 120, 80, 30}, 2.0);
  install();
  EXPECT_EQ(click(b).effect, "suspected_noop");
}

TEST_F(LadderTest, WindowThatOpensAndClosesAgainIsNoEffect) {
  auto& sheet = app().add(window, "AXWindow", "popup");
  sheet.hidden = true;
  const NodeId popup = sheet.id;
  auto& b = app().add(window, "AXButton", "b").frame({120, 120, 80, 30});
  b.action("AXPress", {Effect::of(Effect::Kind::kShow, popup), Effect::of(Effect::Kind::kHide, popup, 0.08)});
  const NodeId flicker = b.id;
  auto& c = app().add(window, "AXButton", "c").frame({220, 120, 80, 30});
  c.action("AXPress", {Effect::of(Effect::Kind::kShow, popup)});
  const NodeId opener = c.id;
  state.addWindow(44, kApp, {150, 150, 100, 100}, popup).onScreen = false;
  install();
  EXPECT_EQ(click(flicker).effect, "suspected_noop");
  EXPECT_EQ(click(opener).effect, "confirmed");
}

TEST_F(LadderTest, WebRowAroundTheElementIsPressed) {
  auto& web = app().add(window, "AXWebArea", "web").frame({100, 100, 600, 400});
  auto& row = app().add(web.id, "AXGroup", "row").frame({100, 200, 600, 40}).value("closed");
  row.action("AXPress", {Effect::set("AXValue", ax::Value::string("open"))});
  const NodeId text = app().add(row.id, "AXStaticText", "t").frame({110, 210, 100, 20}).value("Item").id;
  install();
  EXPECT_EQ(click(text).path, "ax_web_row");
  EXPECT_EQ(valueOf("row"), "open");
}

TEST_F(LadderTest, DeeperDescendantOfEqualAreaIsPressedFirst) {
  auto& group = app().add(window, "AXGroup", "g").frame({100, 100, 400, 100});
  auto& shallow = app().add(group.id, "AXButton", "shallow").frame({110, 110, 50, 20}).value("off");
  shallow.action("AXPress", {Effect::set("AXValue", ax::Value::string("on"))});
  auto& holder = app().add(group.id, "AXGroup", "holder");
  auto& deep = app().add(holder.id, "AXButton", "deep").frame({200, 110, 50, 20}).value("off");
  deep.action("AXPress", {Effect::set("AXValue", ax::Value::string("on"))});
  const NodeId g = group.id;
  install();
  EXPECT_EQ(click(g).path, "ax_press_descendant");
  EXPECT_EQ(valueOf("deep"), "on");
  EXPECT_EQ(valueOf("shallow"), "off");
}

TEST_F(LadderTest, TrailingSmallControlIsSkipped) {
  auto& row = app().add(window, "AXGroup", "row").frame({100, 100, 100, 30});
  auto& close = app().add(row.id, "AXButton", "close").frame({160, 105, 60, 20}).value("off");  // centre at 90 %
  close.action("AXPress", {Effect::set("AXValue", ax::Value::string("on"))});
  const NodeId r = row.id;
  install();
  const ActionOutcome o = click(r);
  EXPECT_NE(o.path, "ax_press_descendant");
  EXPECT_EQ(valueOf("close"), "off");
}

TEST_F(LadderTest, CentredDescendantIsPressed) {
  auto& row = app().add(window, "AXGroup", "row").frame({100, 100, 100, 30});
  auto& inner = app().add(row.id, "AXButton", "inner").frame({120, 105, 60, 20}).value("off");
  inner.action("AXPress", {Effect::set("AXValue", ax::Value::string("on"))});
  const NodeId r = row.id;
  install();
  EXPECT_EQ(click(r).path, "ax_press_descendant");
}

TEST_F(LadderTest, ElementOnTopAtTheSafePointIsPressedByHitTest) {
  const NodeId plain = app().add(window, "AXStaticText", "plain").frame({120, 120, 100, 30}).id;
  auto& cover = app().add(window, "AXButton", "cover").frame({100, 100, 300, 100}).value("off");
  cover.action("AXPress", {Effect::set("AXValue", ax::Value::string("on"))});
  install();
  EXPECT_EQ(click(plain).path, "ax_press_hit");
  EXPECT_EQ(valueOf("cover"), "on");
}

TEST_F(LadderTest, ElementWithoutActionsIsClickedWhereItIsHit) {
  const NodeId plain = app().add(window, "AXStaticText", "plain").frame({120, 120, 100, 30}).id;
  install();
  const ActionOutcome o = click(plain);
  EXPECT_EQ(o.path, "skylight");
  EXPECT_EQ(o.effect, "unverifiable");
  const auto log = delivered();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().location, (base::Point{120 + 18, 135}));
  EXPECT_EQ(log.back().deliveredNode, plain);
  EXPECT_EQ(mouse(), (base::Point{5, 5}));
}

TEST_F(LadderTest, WithoutSkyLightThePublicPerProcessClickIsUsed) {
  state.symbols.skyLight = false;
  const NodeId plain = app().add(window, "AXStaticText", "plain").frame({120, 120, 100, 30}).id;
  install();
  EXPECT_EQ(click(plain).path, "cgevent_pid");
}

TEST_F(LadderTest, OtherProcessUnderThePointIsNeverPressed) {
  const NodeId plain = app().add(window, "AXStaticText", "plain").frame({120, 120, 100, 30}).id;
  auto& other = *state.app(kOtherApp);
  auto& ow = other.add(0, "AXWindow", "cover");
  ow.frame({100, 100, 300, 300});
  auto& trap = other.add(ow.id, "AXButton", "trap").frame({100, 100, 300, 300}).value("off");
  trap.action("AXPress", {Effect::set("AXValue", ax::Value::string("on"))});
  const NodeId coverWindow = ow.id;
  state.addWindow(45, kOtherApp, {100, 100, 300, 300}, coverWindow);
  std::rotate(state.windows.begin(), state.windows.end() - 1, state.windows.end());
  install();
  click(plain);
  const std::string trapValue = world->read([](const WorldState& s) {
    const auto* a = s.app(kOtherApp);
    return *a->node(a->find("trap"))->find("AXValue")->asString();
  });
  EXPECT_EQ(trapValue, "off");
}

TEST_F(LadderTest, NothingToPressAndNoBoundsFails) {
  const NodeId ghost = app().add(window, "AXGroup", "ghost").id;
  install();
  try {
    click(ghost);
    FAIL();
  } catch (const CLIError& error) {
    EXPECT_STREQ(error.what(), "Matched element cannot be pressed and has no activation point or bounds");
  }
}

TEST_F(LadderTest, DestroyedTargetCountsAsChange) {
  auto& b = app().add(window, "AXButton", "b").frame({120, 120, 80, 30}).value("x");
  b.action("AXPress", {Effect::of(Effect::Kind::kDestroy)});
  const NodeId id = b.id;
  install();
  EXPECT_EQ(click(id).effect, "confirmed");
}

TEST_F(LadderTest, UnreadableFocusBaselineNeverCountsAsFocusChange) {
  install();
  ClickEffectBaseline baseline = clickEffectBaseline(kApp, std::nullopt);
  baseline.focused = ClickSignal::unreadable();
  const NodeId field = live("win");
  world->focus(kApp, field);
  EXPECT_FALSE(clickEffectChanged(baseline));
  baseline.focused = ClickSignal::of(std::nullopt);
  EXPECT_TRUE(clickEffectChanged(baseline));
}

class PerformClickTest : public LadderTest {
 protected:
  void SetUp() override {
    LadderTest::SetUp();
    unsetenv("DESKTOP_AUTOMATION_ALLOW_GLOBAL_POINTER_FALLBACKS");
  }
  ClickRequest at(double x, double y) {
    ClickRequest r;
    r.app = "Demo";
    r.x = x;
    r.y = y;
    return r;
  }
};

TEST_F(PerformClickTest, ButtonByDescriptionGoesUpTheLadder) {
  button("ok", {120, 120, 80, 30});
  install();
  ClickRequest r;
  r.app = "Demo";
  r.role = "AXButton";
  EXPECT_EQ(performClick(r), (ActionOutcome{"ax_press", false, "confirmed", std::nullopt}));
}

TEST_F(PerformClickTest, PointOverAButtonPressesItWithoutMovingThePointer) {
  button("ok", {120, 120, 80, 30});
  install();
  EXPECT_EQ(performClick(at(150, 130)).path, "ax_press");
  EXPECT_EQ(valueOf("ok"), "on");
  EXPECT_EQ(mouse(), (base::Point{5, 5}));
}

TEST_F(PerformClickTest, ForcedPointerClickGoesToTheChosenWindowsProcess) {
  install();
  ClickRequest r = at(900, 200);
  r.forcePointer = true;
  r.targetWindow = BackgroundTargetWindow{kOtherWindow, kOtherApp, {800, 100}, {800, 100, 300, 300}};
  EXPECT_EQ(performClick(r).path, "skylight");
  for (const auto& e : events()) EXPECT_EQ(e.targetPid, kOtherApp);
}

TEST_F(PerformClickTest, DoubleClickAtAPointIsOneBackgroundDoubleClick) {
  install();
  ClickRequest r = at(400, 300);
  r.clickCount = 2;
  EXPECT_EQ(performClick(r).path, "skylight");
  std::vector<std::int64_t> states;
  for (const auto& e : delivered()) {
    if (e.type == cg::kCGEventLeftMouseDown && e.location == base::Point{400, 300}) states.push_back(e.fields.at(1));
  }
  EXPECT_EQ(states, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(mouse(), (base::Point{5, 5}));
}

TEST_F(PerformClickTest, RightClickOnAnElementShowsItsMenu) {
  auto& b = app().add(window, "AXButton", "m").title("More").frame({120, 120, 80, 30});
  b.action("AXShowMenu", {Effect::set("AXValue", ax::Value::string("menu"))});
  install();
  ClickRequest r;
  r.app = "Demo";
  r.name = "more";
  r.role = "AXButton";
  r.mouseButton = MouseButtonKind::right;
  EXPECT_EQ(performClick(r).path, "ax_show_menu");
  EXPECT_TRUE(events().empty());
}

TEST_F(PerformClickTest, RightClickAtAPointIsAHintedProcessClick) {
  install();
  ClickRequest r = at(400, 300);
  r.mouseButton = MouseButtonKind::right;
  EXPECT_EQ(performClick(r).path, "cgevent_pid_hinted");
  const auto log = events();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].type, cg::kCGEventRightMouseDown);
  EXPECT_EQ(log[0].fields.at(91), kAppWindow);
}

TEST_F(PerformClickTest, GlobalFallbackIsRefusedWithoutPermissionAndNothingMoves) {
  install();
  ClickRequest r = at(20, 20);  // no window of the application there
  r.clickCount = 2;
  try {
    performClick(r);
    FAIL();
  } catch (const CLIError& error) {
    EXPECT_STREQ(error.what(),
                 "Background delivery failed and global pointer fallback is disabled. Retry with "
                 "allowGlobalPointerFallback: true or set DESKTOP_AUTOMATION_ALLOW_GLOBAL_POINTER_FALLBACKS=1.");
  }
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(mouse(), (base::Point{5, 5}));
}

TEST_F(PerformClickTest, AllowedGlobalFallbackMovesThePointer) {
  install();
  ClickRequest r = at(20, 20);
  r.clickCount = 2;
  r.allowGlobalPointerFallback = true;
  EXPECT_EQ(performClick(r).path, "cgevent_global");
  EXPECT_EQ(mouse(), (base::Point{20, 20}));
}

TEST_F(PerformClickTest, BadRequestsAreRefusedBeforeAnythingHappens) {
  install();
  ClickRequest huge = at(400, 300);
  huge.clickCount = 1'000'000'000;
  EXPECT_THROW(performClick(huge), CLIError);
  ClickRequest nothing;
  nothing.app = "Demo";
  nothing.x = 400;  // x without y is no point
  EXPECT_THROW(performClick(nothing), CLIError);
  ClickRequest infinite = at(INFINITY, 3);
  EXPECT_THROW(performClick(infinite), CLIError);
  EXPECT_TRUE(events().empty());
}

TEST_F(PerformClickTest, BestElementPrefersPressableThenSmaller) {
  auto& outer = app().add(window, "AXGroup", "outer").frame({100, 100, 300, 300}).action("AXPress");
  auto& inner = app().add(outer.id, "AXButton", "inner").frame({150, 150, 50, 50}).action("AXPress");
  const NodeId innerId = inner.id;
  install();
  EXPECT_EQ(bestElementContaining({200, 200}, el(window)), el(innerId));  // bottom-right edge counts
  EXPECT_FALSE(bestElementContaining({50, 50}, el(window)).has_value());
}

class FocusGuardTest : public ClickTest {
 protected:
  // The workspace's activation watcher recognises a desktop by its address and attaches to a
  // new one within a few milliseconds: keep every world of these tests alive (so no address
  // is reused) and give the watcher time to attach before anything is activated.
  void installWatched() {
    install();
    static std::vector<std::shared_ptr<platform::sim::World>> keepAlive;
    keepAlive.push_back(world);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  void TearDown() override {
    unsetenv("DESKTOP_AUTOMATION_RESTORE_FOCUS");
    ClickTest::TearDown();
  }
  std::int32_t front() const { return world->read([](const WorldState& s) { return s.frontmost; }); }
  // Activations arrive on the guard's own queue thread: give it real time to answer.
  bool frontBecomes(std::int32_t pid) {
    for (int i = 0; i < 200; ++i) {
      if (front() == pid) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return front() == pid;
  }
};

TEST_F(FocusGuardTest, SwitchNeedsExactSpelling) {
  for (const char* off : {"TRUE", "Yes", " 1", "0"}) {
    setenv("DESKTOP_AUTOMATION_RESTORE_FOCUS", off, 1);
    EXPECT_FALSE(focusRestoreEnabled()) << off;
  }
  for (const char* on : {"1", "true", "yes", "on"}) {
    setenv("DESKTOP_AUTOMATION_RESTORE_FOCUS", on, 1);
    EXPECT_TRUE(focusRestoreEnabled()) << on;
  }
}

TEST_F(FocusGuardTest, NoLeaseWhenOffOrTargetAlreadyInFront) {
  install();
  unsetenv("DESKTOP_AUTOMATION_RESTORE_FOCUS");
  EXPECT_FALSE(beginFocusGuard(kApp).has_value());
  setenv("DESKTOP_AUTOMATION_RESTORE_FOCUS", "1", 1);
  EXPECT_FALSE(beginFocusGuard(kOtherApp).has_value());
}

TEST_F(FocusGuardTest, ActivationIsUndoneOnceWithoutLooping) {
  const int thirdPid = 703;
  state.addApp(thirdPid, "Third", "com.example.third");
  installWatched();
  setenv("DESKTOP_AUTOMATION_RESTORE_FOCUS", "1", 1);
  const std::optional<std::string> lease = beginFocusGuard(kApp);
  ASSERT_TRUE(lease);
  ASSERT_TRUE(world->activate(kApp));
  EXPECT_TRUE(frontBecomes(kOtherApp));
  ASSERT_TRUE(world->activate(thirdPid));
  EXPECT_TRUE(frontBecomes(kOtherApp));
  // The restoring activation itself must not start another round.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::size_t activations = world->read([](const WorldState& s) { return s.activations.size(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(world->read([](const WorldState& s) { return s.activations.size(); }), activations);
  const double before = clock.nowSeconds();
  endFocusGuard(lease);
  EXPECT_GE(clock.nowSeconds() - before, 0.05 - 1e-9);
  ASSERT_TRUE(world->activate(kApp));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(front(), kApp);
}

TEST_F(FocusGuardTest, ExpiredLeaseNoLongerActsAndIsDropped) {
  installWatched();
  setenv("DESKTOP_AUTOMATION_RESTORE_FOCUS", "1", 1);
  const std::optional<std::string> lease = beginFocusGuard(kApp);
  ASSERT_TRUE(lease);
  const std::size_t open = FocusStealGuard::shared().leaseCount();
  clock.advance(std::chrono::seconds(6));
  ASSERT_TRUE(world->activate(kApp));
  for (int i = 0; i < 200 && FocusStealGuard::shared().leaseCount() >= open; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_LT(FocusStealGuard::shared().leaseCount(), open);
  EXPECT_EQ(front(), kApp);
}

}  // namespace
}  // namespace tandrel::testing

namespace tandrel::testing {
namespace {

// The overlay link with no overlay program: commands land in the command files, which show
// what the click asked the cursor to do.
class OverlayTest : public LadderTest {
 protected:
  std::string dir;
  StringOutputStream diagnostics;
  void SetUp() override {
    LadderTest::SetUp();
    dir = (std::filesystem::temp_directory_path() / ("tandrel-click-overlay-" + base::uuidLower())).string();
    std::filesystem::create_directories(dir);
    VirtualCursorBridgeOptions options;
    options.enabled = [] { return true; };
    options.overlayDirectory = [d = dir]() -> std::optional<std::string> { return d; };
    options.paths.socket = dir + "/cursor.sock";
    options.paths.pidFile = dir + "/cursor.pid";
    options.paths.cursorCommandFile = dir + "/cursor.json";
    options.paths.windowCommandFile = dir + "/window.json";
    options.diagnostics = &diagnostics;
    configureVirtualCursorBridge(std::move(options));
  }
  void TearDown() override {
    VirtualCursorBridgeOptions off;
    off.enabled = [] { return false; };
    configureVirtualCursorBridge(std::move(off));
    std::filesystem::remove_all(dir);
    LadderTest::TearDown();
  }
  std::optional<nlohmann::json> file(const std::string& name) {
    std::optional<std::string> text = base::readFile(dir + "/" + name);
    if (!text) return std::nullopt;
    return base::json::parse(*text);
  }
};

TEST_F(OverlayTest, LadderShowsTheWindowAndTheClickPoint) {
  const NodeId b = button("b", {120, 120, 80, 30});
  install();
  clickElement(el(b), running(), true);
  const auto cursor = file("cursor.json");
  ASSERT_TRUE(cursor);
  EXPECT_EQ((*cursor)["kind"], "click");
  EXPECT_EQ((*cursor)["label"], "click");
  EXPECT_EQ((*cursor)["x"], 160);
  EXPECT_EQ((*cursor)["y"], 135);
  const auto windowCommand = file("window.json");
  ASSERT_TRUE(windowCommand);
  EXPECT_EQ((*windowCommand)["kind"], "window");
}

TEST_F(OverlayTest, LadderWithoutOverlaySendsNothing) {
  const NodeId b = button("b", {120, 120, 80, 30});
  install();
  clickElement(el(b), running(), false);
  EXPECT_FALSE(file("cursor.json"));
  EXPECT_FALSE(file("window.json"));
}

TEST_F(OverlayTest, PointClickShowsOnlyThePointBeforeTheSearch) {
  button("b", {120, 120, 80, 30});
  install();
  ClickRequest r;
  r.app = "Demo";
  r.x = 150;
  r.y = 130;
  r.clickCount = 1;
  EXPECT_EQ(performClick(r).path, "ax_press");
  const auto cursor = file("cursor.json");
  ASSERT_TRUE(cursor);
  EXPECT_EQ((*cursor)["x"], 150);
  EXPECT_EQ((*cursor)["label"], "click");
  EXPECT_FALSE(file("window.json"));
}

TEST_F(OverlayTest, LabelsFollowButtonAndCount) {
  install();
  struct Case {
    MouseButtonKind button;
    std::int64_t count;
    const char* label;
  };
  for (const Case& c : {Case{MouseButtonKind::middle, 1, "click"}, Case{MouseButtonKind::right, 2, "right click"},
                        Case{MouseButtonKind::left, 2, "double click"}}) {
    ClickRequest r;
    r.app = "Demo";
    r.x = 400;
    r.y = 300;
    r.clickCount = c.count;
    r.mouseButton = c.button;
    performClick(r);
    const auto cursor = file("cursor.json");
    ASSERT_TRUE(cursor);
    EXPECT_EQ((*cursor)["label"], c.label);
  }
}

}  // namespace
}  // namespace tandrel::testing
