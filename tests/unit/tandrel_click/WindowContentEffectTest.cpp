// A click whose effect changes another element of the window (a new row, a redrawn chart, a
// label) is confirmed, and the advice to click again is given only when the whole window was
// compared and nothing in it changed.
#include <gtest/gtest.h>

#include <string>

#include "TestWorld.h"
#include "platform/ws.h"
#include "support/Desktops.h"
#include "tandrel/actions/DesktopActions.h"
#include "tandrel/actions/WindowContent.h"

namespace tandrel::testing {
namespace {

namespace ax = platform::ax;
namespace ws = platform::ws;
using platform::sim::Effect;

// Must match the pid of the application in the scene file, because node() and press() look it up
// by this number.
constexpr std::int32_t kTickers = 2102;

class WindowContentEffect : public ::testing::Test {
 protected:
  void install(WorldState state) { world_ = &desk_.install(std::move(state)); }
  void installScene() {
    std::string error;
    std::optional<WorldState> state =
        platform::sim::parseScene(support::sceneText("stock_market.json"), &error);
    ASSERT_TRUE(state) << error;
    install(std::move(*state));
  }
  // Finds the element by its name in the installed world, so a test depends on the scene's names
  // and not on its node ids.
  AXElement node(const std::string& name) {
    return ax::Element::node(
        kTickers, world_->read([&](const WorldState& s) { return s.app(kTickers)->find(name); }));
  }
  // Clicks the element directly, which lets the accessibility press be tried first; performClick()
  // would start from a request and resolve the application itself.
  ActionOutcome press(const std::string& name) {
    return clickElement(desk_.services(), node(name), *ws::runningApplication(kTickers),
                        ClickCursor::kHidden);
  }

  TestDesk desk_;
  platform::sim::World* world_ = nullptr;
};

TEST_F(WindowContentEffect, ChangesElsewhereInTheWindowConfirmThePress) {
  installScene();
  // "Add" shows a new row of the watchlist a moment later; "1Y" redraws the chart; the toolbar's
  // "Refresh" rewrites the time of the last update. None moves the focus, opens a window or
  // changes the pressed button's value.
  for (const char* button : {"add", "oneYear", "refresh"}) {
    SCOPED_TRACE(button);
    const ActionOutcome outcome = press(button);
    // The path shows that the press itself was enough, and the confirmation comes from comparing
    // the window before and after.
    EXPECT_EQ(outcome.path, "ax_press");
    EXPECT_EQ(outcome.effect, ActionEffect::kConfirmed);
    EXPECT_EQ(outcome.escalation, std::nullopt) << "no advice to press again";
  }
}

TEST_F(WindowContentEffect, APressThatChangedNothingStillGetsTheAdvice) {
  installScene();
  // This button has no visible result. The window is small enough to be compared in full, so
  // finding no change is real evidence and a second click may be advised.
  const ActionOutcome outcome = press("alerts");
  EXPECT_EQ(outcome.effect, ActionEffect::kSuspectedNoop);
  ASSERT_TRUE(outcome.escalation);
  EXPECT_EQ(outcome.escalation->recommended, Recommendation::kPixelClick);
}

TEST_F(WindowContentEffect, NoAdviceWhenTheWindowIsTooLargeToCompareInFull) {
  WorldState state;
  state.addScreen({0, 0, 1440, 900});
  Application& app = state.addApp(kTickers, "Tickers", "com.example.tickers");
  const NodeId window = app.add(0, "AXWindow", "main").title("Tickers").frame({0, 0, 800, 600}).id;
  app.focusedWindow = window;
  app.add(window, "AXButton", "alerts").title("Alerts").frame({10, 10, 60, 20}).action("AXPress");
  const NodeId list = app.add(window, "AXList").frame({0, 40, 800, 560}).id;
  // The texts alone fill the bound. With the window, the button and the list the tree is three
  // elements over it, so the comparison cannot be complete.
  for (std::size_t i = 0; i < kMaxWindowContentElements; ++i) {
    app.add(list, "AXStaticText").value("quote " + std::to_string(i));
  }
  state.addWindow(402, kTickers, {0, 0, 800, 600}, window);
  install(std::move(state));
  const ActionOutcome outcome = press("alerts");
  // The verdict is the same as for a small window; only the advice is held back.
  EXPECT_EQ(outcome.effect, ActionEffect::kSuspectedNoop);
  EXPECT_EQ(outcome.escalation, std::nullopt)
      << "what lies past the compared part may have changed: a retry could press twice";
}

TEST_F(WindowContentEffect, AChangeGoneAMomentLaterDoesNotCount) {
  installScene();
  const AXElement updated = node("updated");
  // The reverting case has to run first. After the lasting one the label already reads
  // "Updating...", and writing the same text again would be no change to detect.
  for (const bool reverts : {true, false}) {
    SCOPED_TRACE(reverts ? "reverted" : "lasting");
    // Taken before the effect runs, since detection compares the later window with this one.
    const ClickEffectBaseline baseline = clickEffectBaseline(kTickers, std::nullopt);
    ASSERT_TRUE(baseline.window);
    // With an incomplete digest a missing change would prove nothing, so the test makes sure of
    // this first.
    ASSERT_TRUE(baseline.windowContent.complete);
    const std::string before = *axString(updated, "AXValue");
    world_->runEffect(kTickers, updated.nodeId(),
                      Effect::set("AXValue", ax::Value::string("Updating...")));
    if (reverts) {
      // The old text returns after 0.1 s. The first comparison at 0.05 s sees the change, the
      // second at 0.15 s no longer does, so it is not counted.
      world_->runEffect(kTickers, updated.nodeId(),
                        Effect::set("AXValue", ax::Value::string(before), std::nullopt, 0.1));
    }
    // A budget of 0 polls once (0.05 s), then compares the window, and again 0.1 s later.
    EXPECT_EQ(detectClickEffect(desk_.services(), baseline, 0), !reverts);
  }
}

TEST_F(WindowContentEffect, APointerClickOnARowIsConfirmedByTheRedrawnChart) {
  installScene();
  ClickRequest request;
  request.app = "Tickers";
  // The MSFT row between its cells, where the two columns spanning the list lie on top.
  request.x = 300;
  request.y = 132 + 28 + 14;
  // Keeps the click off the accessibility press, so that the confirmation is tested for a posted
  // pointer click.
  request.forcePointer = true;
  const ActionOutcome outcome = performClick(desk_.services(), request);
  EXPECT_EQ(outcome.path, "skylight");
  EXPECT_EQ(outcome.effect, ActionEffect::kConfirmed) << "not merely unverifiable";
  // The chart names the row that was hit, which proves that the click reached MSFT and not a
  // neighbour or a column on top.
  EXPECT_EQ(axString(node("chart"), "AXDescription"), "Price chart of MSFT, 1 day");
}

TEST(WindowContentDigest, CoversTheWholeWindowWithinTheBound) {
  TestDesk desk;
  WorldState state;
  Application& app = state.addApp(kTickers, "Tickers");
  const NodeId window = app.add(0, "AXWindow").title("W").id;
  // No screen and no window-server window are set up: the digest needs only the accessibility
  // tree.
  const NodeId list = app.add(window, "AXList").id;
  for (int i = 0; i < 8; ++i) app.add(list, "AXStaticText").value(std::to_string(i));
  desk.install(std::move(state));
  const AXElement w = ax::Element::node(kTickers, window);
  const WindowContentDigest all = windowContentDigest(w);
  EXPECT_TRUE(all.readable);
  EXPECT_TRUE(all.complete);
  // The window, the list and 8 texts.
  EXPECT_EQ(all.elements, 10u);
  // A limit of 5 stops the walk halfway through the 10 elements. What was read is still usable, so
  // readable stays true while complete turns false.
  const WindowContentDigest part = windowContentDigest(w, 5);
  EXPECT_TRUE(part.readable);
  EXPECT_FALSE(part.complete);
  EXPECT_EQ(part.elements, 5u);
  // Equal digests for an untouched tree are what the comparison rests on; anything that varied
  // between two reads would confirm every click.
  EXPECT_EQ(windowContentDigest(w), all) << "the same tree, the same digest";
  EXPECT_FALSE(windowContentChanged(all, windowContentDigest(w)));
  // No element has this id, as when a window closes between the two reads.
  const WindowContentDigest gone = windowContentDigest(ax::Element::node(kTickers, 999));
  EXPECT_FALSE(gone.readable);
  EXPECT_FALSE(windowContentChanged(all, gone)) << "an unreadable window is no change";
}

TEST(WindowContentDigest, ATreeDeeperThanTheWalkGoesIsNotComplete) {
  TestDesk desk;
  WorldState state;
  Application& app = state.addApp(kTickers, "Tickers");
  const NodeId window = app.add(0, "AXWindow").title("W").id;
  NodeId layer = window;
  // Each group goes inside the one before it, so the text ends up 101 levels below the window in a
  // tree of only 102 elements.
  for (int i = 0; i < 100; ++i) layer = app.add(layer, "AXGroup").id;
  app.add(layer, "AXStaticText").value("deep down");
  desk.install(std::move(state));
  const WindowContentDigest digest = windowContentDigest(ax::Element::node(kTickers, window));
  EXPECT_TRUE(digest.readable);
  EXPECT_FALSE(digest.complete) << "what lies below the depth bound was never compared";
}

}  // namespace
}  // namespace tandrel::testing
