// The click ladder rung by rung, the effect check against changes that come late, come and go
// or never come, the click entry's paths, and the focus-steal guard.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "ClickTestDesk.h"
#include "base/json.h"
#include "base/util.h"
#include "platform/cg.h"
#include "platform/ws.h"
#include "tandrel/actions/DesktopActions.h"
#include "tandrel/cli/CommandLine.h"
#include "tandrel/support/CLIError.h"

namespace tandrel::testing {
namespace {

namespace ax = platform::ax;
namespace cg = platform::cg;
namespace ws = platform::ws;

// Tests build nodes and windows first, call install(), then click by node id with the cursor
// overlay hidden. The returned path names the rung that acted, and the effect tells what the check
// afterwards saw.
class LadderTest : public ClickTest {
 protected:
  // Dereferenced without a check, so the application has to be running in the installed world
  // before this is called.
  ws::RunningApplication running() { return *ws::runningApplication(kApp); }
  ActionOutcome click(NodeId id) {
    return clickElement(services(), el(id), running(), ClickCursor::kHidden);
  }
  // A button whose press changes its value, so the effect check sees it.
  NodeId button(const std::string& name, base::Rect frame, double delay = 0) {
    auto& b = app().add(window, "AXButton", name).frame(frame).value("off");
    // The missing node means the button itself. The delay is in seconds on the test clock, which
    // lets a test place the change inside or outside the effect check's window.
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
  const NodeId field = app()
                           .add(window, "AXTextField", "f")
                           .frame({120, 120, 200, 20})
                           .makeSettable("AXValue")
                           .makeSettable("AXFocused")
                           .id;
  install();
  const double start = clock.nowSeconds();
  EXPECT_EQ(click(field),
            (ActionOutcome{"ax_focus", true, ActionEffect::kConfirmed, std::nullopt}));
  // Focus was set through accessibility alone, so no mouse event may show up.
  EXPECT_TRUE(events().empty());
  EXPECT_NEAR(clock.nowSeconds() - start, 0.08, 1e-6);  // no effect polling
}

TEST_F(LadderTest, EditableFieldThatRefusesFocusIsClickedInsideItsText) {
  const NodeId field =
      app().add(window, "AXTextField", "f").frame({120, 120, 200, 20}).makeSettable("AXValue").id;
  install();
  EXPECT_EQ(click(field),
            (ActionOutcome{"skylight", true, ActionEffect::kConfirmed, std::nullopt}));
  const auto log = delivered();
  ASSERT_FALSE(log.empty());
  // Editable text is clicked 60 in from the left and at half height: x = 120 + 60 = 180, y = 120 +
  // 20 / 2 = 130.
  EXPECT_EQ(log.back().location, (base::Point{120 + 60, 130}));
  EXPECT_EQ(log.back().targetPid, kApp);
}

TEST_F(LadderTest, PressWithEffectIsConfirmed) {
  const NodeId b = button("b", {120, 120, 80, 30});
  install();
  // The two flags are independent: verified stays false for a press, while the change from "off"
  // to "on" makes the effect confirmed.
  EXPECT_EQ(click(b), (ActionOutcome{"ax_press", false, ActionEffect::kConfirmed, std::nullopt}));
  EXPECT_EQ(valueOf("b"), "on");
  EXPECT_TRUE(events().empty());
}

TEST_F(LadderTest, PressWithLateEffectIsStillConfirmed) {
  // At 0.35 s the change comes after the press has returned, so a check that looked once straight
  // away would report a no-op.
  const NodeId b = button("b", {120, 120, 80, 30}, 0.35);
  install();
  EXPECT_EQ(click(b).effect, ActionEffect::kConfirmed);
}

TEST_F(LadderTest, PressWithoutEffectIsASuspectedNoop) {
  const NodeId b =
      app().add(window, "AXButton", "b").frame({120, 120, 80, 30}).action("AXPress").id;
  install();
  const ActionOutcome o = click(b);
  EXPECT_EQ(o.path, "ax_press");
  EXPECT_EQ(o.effect, ActionEffect::kSuspectedNoop);
  ASSERT_TRUE(o.escalation);
  EXPECT_EQ(o.escalation->recommended, Recommendation::kPixelClick);
  EXPECT_EQ(
      o.escalation->reason,
      "ax_press reported success but no focus/window/value change was observed \u2014 retry as "
      "a coordinate click or verify with a screenshot");
}

TEST_F(LadderTest, EffectTooLateForTheWindowIsNotSeen) {
  // Two seconds lie beyond the window, so the result is the same as for a press that does nothing.
  // A suspected no-op therefore does not prove that nothing will happen.
  const NodeId b = button("b", {120, 120, 80, 30}, 2.0);
  install();
  EXPECT_EQ(click(b).effect, ActionEffect::kSuspectedNoop);
}

TEST_F(LadderTest, WindowThatOpensAndClosesAgainIsNoEffect) {
  auto& sheet = app().add(window, "AXWindow", "popup");
  sheet.hidden = true;
  const NodeId popup = sheet.id;
  auto& b = app().add(window, "AXButton", "b").frame({120, 120, 80, 30});
  // The popup is shown at once and hidden 0.08 s later, so it may be seen by an early look but is
  // gone at the end. Unlike typed text, such a passing change must not count.
  b.action("AXPress",
           {Effect::of(Effect::Kind::kShow, popup), Effect::of(Effect::Kind::kHide, popup, 0.08)});
  const NodeId flicker = b.id;
  auto& c = app().add(window, "AXButton", "c").frame({220, 120, 80, 30});
  c.action("AXPress", {Effect::of(Effect::Kind::kShow, popup)});
  const NodeId opener = c.id;
  // Ties the window server's entry to the popup node and starts it off screen, matching the hidden
  // node, so that opening it is a change against the baseline.
  state.addWindow(44, kApp, {150, 150, 100, 100}, popup).onScreen = false;
  install();
  // Clicked first on purpose: the popup is closed again afterwards, so the second click starts
  // from a closed popup and its opening is a real difference.
  EXPECT_EQ(click(flicker).effect, ActionEffect::kSuspectedNoop);
  EXPECT_EQ(click(opener).effect, ActionEffect::kConfirmed);
}

TEST_F(LadderTest, WebRowAroundTheElementIsPressed) {
  auto& web = app().add(window, "AXWebArea", "web").frame({100, 100, 600, 400});
  auto& row = app().add(web.id, "AXGroup", "row").frame({100, 200, 600, 40}).value("closed");
  row.action("AXPress", {Effect::set("AXValue", ax::Value::string("open"))});
  // The text has no action of its own. Its parent row inside the web area has one, so the press
  // goes up to the row and not down or to the point.
  const NodeId text =
      app().add(row.id, "AXStaticText", "t").frame({110, 210, 100, 20}).value("Item").id;
  install();
  EXPECT_EQ(click(text).path, "ax_web_row");
  EXPECT_EQ(valueOf("row"), "open");
}

TEST_F(LadderTest, DeeperDescendantOfEqualAreaIsPressedFirst) {
  auto& group = app().add(window, "AXGroup", "g").frame({100, 100, 400, 100});
  // Has the same area as the deep button, 50 x 20 = 1000, and comes first in the tree. Depth must
  // break the tie, or this one would be pressed.
  auto& shallow = app().add(group.id, "AXButton", "shallow").frame({110, 110, 50, 20}).value("off");
  shallow.action("AXPress", {Effect::set("AXValue", ax::Value::string("on"))});
  // Has no frame and no action; it just puts the second button one level deeper.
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
  auto& close = app()
                    .add(row.id, "AXButton", "close")
                    .frame({160, 105, 60, 20})
                    .value("off");  // centre at 90 %
  close.action("AXPress", {Effect::set("AXValue", ax::Value::string("on"))});
  const NodeId r = row.id;
  install();
  const ActionOutcome o = click(r);
  // The path taken instead is left open; what counts is that the button was not pressed.
  EXPECT_NE(o.path, "ax_press_descendant");
  EXPECT_EQ(valueOf("close"), "off");
}

TEST_F(LadderTest, CentredDescendantIsPressed) {
  auto& row = app().add(window, "AXGroup", "row").frame({100, 100, 100, 30});
  // The same 60 by 20 size as the skipped control above, but centred at 120 + 30 = 150, half-way
  // along the row. Position alone makes the difference.
  auto& inner = app().add(row.id, "AXButton", "inner").frame({120, 105, 60, 20}).value("off");
  inner.action("AXPress", {Effect::set("AXValue", ax::Value::string("on"))});
  const NodeId r = row.id;
  install();
  EXPECT_EQ(click(r).path, "ax_press_descendant");
}

TEST_F(LadderTest, ElementOnTopAtTheSafePointIsPressedByHitTest) {
  // The first safe point is (120 + 18, 120 + 15) = (138, 135). The cover spans x = 100 to 400 and
  // y = 100 to 200, so the hit test there finds the cover, which is added later and can be
  // pressed.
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
  // A delivered click on an element that shows no change is reported as unverifiable, whereas an
  // accessibility press without a change is a suspected no-op.
  EXPECT_EQ(o.effect, ActionEffect::kUnverifiable);
  const auto log = delivered();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().location, (base::Point{120 + 18, 135}));
  // The event must reach the element itself, not just the right coordinates.
  EXPECT_EQ(log.back().deliveredNode, plain);
  // The real pointer stays where the desk put it, since the click is sent to the process.
  EXPECT_EQ(mouse(), (base::Point{5, 5}));
}

TEST_F(LadderTest, WithoutSkyLightThePublicPerProcessClickIsUsed) {
  // Has to be set before install(), so that the click code finds the symbols missing and takes the
  // next way of delivery.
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
  // Moves the window just added from the end of the list to the front, ahead of the application's
  // own window, so that the trap lies on top at the click point.
  std::rotate(state.windows.begin(), state.windows.end() - 1, state.windows.end());
  install();
  // The outcome is ignored: whatever path is taken, the other application's button has to stay
  // "off".
  click(plain);
  const std::string trapValue = world->read([](const WorldState& s) {
    const auto* a = s.app(kOtherApp);
    return *a->node(a->find("trap"))->find("AXValue")->asString();
  });
  EXPECT_EQ(trapValue, "off");
}

TEST_F(LadderTest, NothingToPressAndNoBoundsFails) {
  // Without a frame, an action or an activation point there is nothing to press and nowhere to
  // aim, so the click ends in an error instead of an outcome.
  const NodeId ghost = app().add(window, "AXGroup", "ghost").id;
  install();
  try {
    click(ghost);
    FAIL();
  } catch (const CLIError& error) {
    EXPECT_STREQ(error.what(),
                 "Matched element cannot be pressed and has no activation point or bounds");
  }
}

TEST_F(LadderTest, DestroyedTargetCountsAsChange) {
  auto& b = app().add(window, "AXButton", "b").frame({120, 120, 80, 30}).value("x");
  // The target can no longer be read after the press. That counts as an effect, or each button
  // that removes itself would look like a no-op.
  b.action("AXPress", {Effect::of(Effect::Kind::kDestroy)});
  const NodeId id = b.id;
  install();
  EXPECT_EQ(click(id).effect, ActionEffect::kConfirmed);
}

TEST_F(LadderTest, UnreadableFocusBaselineNeverCountsAsFocusChange) {
  install();
  ClickEffectBaseline baseline = clickEffectBaseline(kApp, std::nullopt);
  // Unreadable differs from a known "nothing focused". Focus really does move below, but with no
  // known starting point it cannot be called a change; the known empty value makes the same move
  // count.
  baseline.focused = ClickSignal::unreadable();
  const NodeId field = live("win");
  world->focus(kApp, field);
  EXPECT_FALSE(clickEffectChanged(baseline));
  baseline.focused = ClickSignal::of(std::nullopt);
  EXPECT_TRUE(clickEffectChanged(baseline));
}

class PerformClickTest : public LadderTest {
 protected:
  // Sets the application and the point and leaves the rest at its defaults; tests then change the
  // one or two fields they are about.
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
  // The role alone picks the button. The outcome equals that of clicking the element directly, so
  // the entry adds nothing to the ladder's result.
  r.role = "AXButton";
  EXPECT_EQ(performClick(services(), r),
            (ActionOutcome{"ax_press", false, ActionEffect::kConfirmed, std::nullopt}));
}

TEST_F(PerformClickTest, PointOverAButtonPressesItWithoutMovingThePointer) {
  button("ok", {120, 120, 80, 30});
  install();
  // The point lies inside the button, which spans x = 120 to 200 and y = 120 to 150, so it is
  // turned into an accessibility press.
  EXPECT_EQ(performClick(services(), at(150, 130)).path, "ax_press");
  EXPECT_EQ(valueOf("ok"), "on");
  EXPECT_EQ(mouse(), (base::Point{5, 5}));
}

TEST_F(PerformClickTest, ForcedPointerClickGoesToTheChosenWindowsProcess) {
  install();
  ClickRequest r = at(900, 200);
  // Rules out the accessibility press, so the path has to be a delivered click.
  r.forcePointer = true;
  // The request names Demo, but the given window belongs to another process. The window decides
  // where the events go.
  r.targetWindow =
      BackgroundTargetWindow{kOtherWindow, kOtherApp, {800, 100}, {800, 100, 300, 300}};
  EXPECT_EQ(performClick(services(), r).path, "skylight");
  for (const auto& e : events()) EXPECT_EQ(e.targetPid, kOtherApp);
}

TEST_F(PerformClickTest, DoubleClickAtAPointIsOneBackgroundDoubleClick) {
  install();
  ClickRequest r = at(400, 300);
  r.clickCount = 2;
  EXPECT_EQ(performClick(services(), r).path, "skylight");
  std::vector<std::int64_t> states;
  for (const auto& e : delivered()) {
    // Counts just the left button presses at the requested point, so other events delivered along
    // with them do not disturb the list.
    if (e.type == cg::kCGEventLeftMouseDown && e.location == base::Point{400, 300})
      states.push_back(e.fields.at(1));
  }
  // Field 1 of a Core Graphics mouse event is its click state. A double click needs 1 and then 2;
  // two presses with state 1 would be two single clicks.
  EXPECT_EQ(states, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(mouse(), (base::Point{5, 5}));
}

TEST_F(PerformClickTest, RightClickOnAnElementShowsItsMenu) {
  auto& b = app().add(window, "AXButton", "m").title("More").frame({120, 120, 80, 30});
  // The menu action is the right button's counterpart to AXPress. With it available no mouse event
  // is needed, and the event log must stay empty.
  b.action("AXShowMenu", {Effect::set("AXValue", ax::Value::string("menu"))});
  install();
  ClickRequest r;
  r.app = "Demo";
  r.name = "more";
  r.role = "AXButton";
  r.mouseButton = MouseButtonKind::right;
  EXPECT_EQ(performClick(services(), r).path, "ax_show_menu");
  EXPECT_TRUE(events().empty());
}

TEST_F(PerformClickTest, RightClickAtAPointIsAHintedProcessClick) {
  install();
  ClickRequest r = at(400, 300);
  r.mouseButton = MouseButtonKind::right;
  EXPECT_EQ(performClick(services(), r).path, "cgevent_pid_hinted");
  const auto log = events();
  // One press and one release, with nothing sent besides them.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].type, cg::kCGEventRightMouseDown);
  // The hint: the press carries the id of the window it is meant for.
  EXPECT_EQ(log[0].fields.at(91), kAppWindow);
}

TEST_F(PerformClickTest, GlobalFallbackIsRefusedWithoutPermissionAndNothingMoves) {
  install();
  ClickRequest r = at(20, 20);  // no window of the application there
  // Asks for two clicks at a place where background delivery has no window to aim at, so the
  // global pointer is the one way left.
  r.clickCount = 2;
  try {
    performClick(services(), r);
    FAIL();
  } catch (const CLIError& error) {
    EXPECT_STREQ(error.what(),
                 "Background delivery failed and global pointer fallback is disabled. Retry with "
                 "allowGlobalPointerFallback: true or set "
                 "DESKTOP_AUTOMATION_ALLOW_GLOBAL_POINTER_FALLBACKS=1.");
  }
  // The refusal has to come before anything is sent; a half-done click would be worse than an
  // error.
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(mouse(), (base::Point{5, 5}));
}

TEST_F(PerformClickTest, AllowedGlobalFallbackMovesThePointer) {
  install();
  ClickRequest r = at(20, 20);
  r.clickCount = 2;
  // The same request as in the refused case, with the permission added. This path does move the
  // real pointer, from (5, 5) to (20, 20).
  r.allowGlobalPointerFallback = true;
  EXPECT_EQ(performClick(services(), r).path, "cgevent_global");
  EXPECT_EQ(mouse(), (base::Point{20, 20}));
}

TEST_F(PerformClickTest, BadRequestsAreRefusedBeforeAnythingHappens) {
  install();
  ClickRequest huge = at(400, 300);
  // Refused outright; working through such a count would keep the caller waiting.
  huge.clickCount = 1'000'000'000;
  EXPECT_THROW(performClick(services(), huge), CLIError);
  ClickRequest nothing;
  nothing.app = "Demo";
  nothing.x = 400;  // x without y is no point
  EXPECT_THROW(performClick(services(), nothing), CLIError);
  // Infinity passes a plain "has a value" test, so the coordinates must be checked for being
  // finite too.
  ClickRequest infinite = at(INFINITY, 3);
  EXPECT_THROW(performClick(services(), infinite), CLIError);
  EXPECT_TRUE(events().empty());
}

TEST_F(PerformClickTest, BestElementPrefersPressableThenSmaller) {
  // Both elements can be pressed and both contain the point, so size decides: 50 by 50 beats 300
  // by 300.
  auto& outer = app().add(window, "AXGroup", "outer").frame({100, 100, 300, 300}).action("AXPress");
  auto& inner =
      app().add(outer.id, "AXButton", "inner").frame({150, 150, 50, 50}).action("AXPress");
  const NodeId innerId = inner.id;
  install();
  // The inner element ends at 150 + 50 = 200 on both axes. The right and bottom edges count here,
  // unlike in the captured window check, which leaves them out.
  EXPECT_EQ(bestElementContaining({200, 200}, el(window)),
            el(innerId));  // bottom-right edge counts
  EXPECT_FALSE(bestElementContaining({50, 50}, el(window)).has_value());
}

class FocusGuardTest : public ClickTest {
 protected:
  void SetUp() override {
    ClickTest::SetUp();
    // Set after the base SetUp and before install(), which the tests call themselves and may
    // precede with another setting.
    desk.settings.restoreFocus = true;
  }
  FocusStealGuard& guard() { return services().focusGuard; }
  std::int32_t front() const {
    return world->read([](const WorldState& s) { return s.frontmost; });
  }
  // Activations are handled on the guard's own queue thread; a restoring activation is one
  // more delivery, so wait twice.
  void settle() {
    guard().waitForDeliveredActivations();
    guard().waitForDeliveredActivations();
  }
};

TEST(FocusGuardSetting, SwitchNeedsExactSpelling) {
  // None of these may switch the guard on: case is not folded, spaces are not trimmed, and the
  // empty string is not taken as "set".
  for (const char* off : {"TRUE", "Yes", " 1", "0", ""}) {
    const Settings settings =
        settingsFromEnvironment([&](std::string_view name) -> std::optional<std::string> {
          if (name == "DESKTOP_AUTOMATION_RESTORE_FOCUS") return std::string(off);
          return std::nullopt;
        });
    EXPECT_FALSE(settings.restoreFocus) << off;
  }
  for (const char* on : {"1", "true", "yes", "on"}) {
    const Settings settings =
        settingsFromEnvironment([&](std::string_view name) -> std::optional<std::string> {
          if (name == "DESKTOP_AUTOMATION_RESTORE_FOCUS") return std::string(on);
          return std::nullopt;
        });
    EXPECT_TRUE(settings.restoreFocus) << on;
  }
}

TEST_F(FocusGuardTest, NoLeaseWhenOffOrTargetAlreadyInFront) {
  desk.settings.restoreFocus = false;
  install();
  EXPECT_FALSE(guard().beginFor(kApp).has_value());
  desk.settings.restoreFocus = true;
  // Installed again after the switch is turned on, so that the calls below run with the new
  // setting.
  install();
  // This application is already in front, so there is no focus to protect and no lease is given.
  EXPECT_FALSE(guard().beginFor(kOtherApp).has_value());
  EXPECT_TRUE(guard().beginFor(kApp).has_value());
}

TEST_F(FocusGuardTest, ActivationIsUndoneOnceWithoutLooping) {
  const int thirdPid = 703;
  state.addApp(thirdPid, "Third", "com.example.third");
  install();
  const std::optional<std::string> lease = guard().beginFor(kApp);
  ASSERT_TRUE(lease);
  // The target comes to the front by itself while the lease is held. The guard must bring back the
  // application that was in front when the lease began.
  ASSERT_TRUE(world->activate(kApp));
  settle();
  EXPECT_EQ(front(), kOtherApp);
  // A lease taken for one target also undoes the activation of a third application.
  ASSERT_TRUE(world->activate(thirdPid));
  settle();
  EXPECT_EQ(front(), kOtherApp);
  // The restoring activation itself must not start another round.
  const std::size_t activations =
      world->read([](const WorldState& s) { return s.activations.size(); });
  settle();
  EXPECT_EQ(world->read([](const WorldState& s) { return s.activations.size(); }), activations);
  const double before = clock.nowSeconds();
  guard().end(lease);
  // Ending a lease waits at least 0.05 s, which leaves time for a late activation to be undone.
  // The 1e-9 allows for rounding in the clock's doubles.
  EXPECT_GE(clock.nowSeconds() - before, 0.05 - 1e-9);
  EXPECT_EQ(guard().leaseCount(), 0u);
  // With the lease gone the same activation stands, so the guard does not hold focus beyond the
  // click.
  ASSERT_TRUE(world->activate(kApp));
  settle();
  EXPECT_EQ(front(), kApp);
}

TEST_F(FocusGuardTest, ExpiredLeaseNoLongerActsAndIsDropped) {
  install();
  const std::optional<std::string> lease = guard().beginFor(kApp);
  ASSERT_TRUE(lease);
  EXPECT_EQ(guard().leaseCount(), 1u);
  // Nobody calls end() here. The lease has run out after 6 s, so one that was forgotten cannot go
  // on undoing activations.
  clock.advance(std::chrono::seconds(6));
  ASSERT_TRUE(world->activate(kApp));
  settle();
  // The activation is what gets the expired lease cleared away, so the count is checked after it
  // has been handled.
  EXPECT_EQ(guard().leaseCount(), 0u);
  EXPECT_EQ(front(), kApp);
}

}  // namespace
}  // namespace tandrel::testing

namespace tandrel::testing {
namespace {

// What the clicks ask the virtual cursor to show.
class OverlayTest : public LadderTest {
 protected:
  const std::vector<RecordingOverlay::Shown>& shown() { return desk.overlay.shown; }
  // The last click effect shown, if any.
  std::optional<VirtualInputEffect::Click> lastClick() {
    // Searches from the back, because a click may show several effects and a test may click more
    // than once; effects of other kinds are passed over.
    for (auto it = shown().rbegin(); it != shown().rend(); ++it) {
      if (const auto* click = std::get_if<VirtualInputEffect::Click>(&it->effect.value))
        return *click;
    }
    return std::nullopt;
  }
  bool windowShown() {
    return std::any_of(shown().begin(), shown().end(), [](const RecordingOverlay::Shown& s) {
      return std::holds_alternative<VirtualInputEffect::Window>(s.effect.value);
    });
  }
};

TEST_F(OverlayTest, LadderShowsTheWindowAndTheClickPoint) {
  const NodeId b = button("b", {120, 120, 80, 30});
  install();
  clickElement(services(), el(b), running(), ClickCursor::kShown);
  const auto click = lastClick();
  ASSERT_TRUE(click);
  EXPECT_EQ(click->label, "click");
  // The button's centre: 120 + 80 / 2 = 160 and 120 + 30 / 2 = 135.
  EXPECT_EQ(click->x, 160);
  EXPECT_EQ(click->y, 135);
  EXPECT_TRUE(windowShown());
  for (const RecordingOverlay::Shown& s : shown()) EXPECT_EQ(s.targetPid, kApp);
}

TEST_F(OverlayTest, LadderWithoutOverlaySendsNothing) {
  const NodeId b = button("b", {120, 120, 80, 30});
  install();
  clickElement(services(), el(b), running(), ClickCursor::kHidden);
  // A hidden cursor means no effects at all, the window effect included.
  EXPECT_TRUE(shown().empty());
}

TEST_F(OverlayTest, PointClickShowsOnlyThePointBeforeTheSearch) {
  button("b", {120, 120, 80, 30});
  install();
  ClickRequest r;
  r.app = "Demo";
  r.x = 150;
  r.y = 130;
  r.clickCount = 1;
  EXPECT_EQ(performClick(services(), r).path, "ax_press");
  // One effect in total: the ladder run that follows must not show the click a second time.
  ASSERT_EQ(shown().size(), 1u);
  const auto click = lastClick();
  ASSERT_TRUE(click);
  // The requested x, not the button's centre at 160, because the point is shown before the button
  // is found.
  EXPECT_EQ(click->x, 150);
  EXPECT_EQ(click->label, "click");
  EXPECT_FALSE(windowShown());
}

TEST_F(OverlayTest, LabelsFollowButtonAndCount) {
  install();
  struct Case {
    MouseButtonKind button;
    std::int64_t count;
    const char* label;
  };
  for (const Case& c :
       {Case{MouseButtonKind::middle, 1, "click"}, Case{MouseButtonKind::right, 2, "right click"},
        Case{MouseButtonKind::left, 2, "double click"}}) {
    ClickRequest r;
    r.app = "Demo";
    r.x = 400;
    r.y = 300;
    r.clickCount = c.count;
    r.mouseButton = c.button;
    performClick(services(), r);
    // Effects pile up over the loop, and taking the latest click keeps the cases apart.
    const auto click = lastClick();
    ASSERT_TRUE(click);
    EXPECT_EQ(click->label, c.label);
  }
}

}  // namespace
}  // namespace tandrel::testing
