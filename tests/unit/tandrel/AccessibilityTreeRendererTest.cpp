/*
 * Checks the text tree rendered from an application's accessibility elements, with its indices,
 * warnings and statistics, and the lookup from an index back to an element. A test fills a
 * WorldState, moves it into an InstalledWorld and then renders, through renderApp or with its own
 * renderer where it sets the clock or the remaining budget. Application references are used only
 * before that move; later changes go through the installed world, while node ids are used on both
 * sides of it. The last test compares a whole rendering with a golden file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "TestWorld.h"
#include "base/clock.h"
#include "tandrel/snapshot/AccessibilityTreeRenderer.h"

namespace tandrel {
namespace {

namespace ax = platform::ax;
using testing::Application;
using testing::InstalledWorld;
using testing::joinedLines;
using testing::Node;
using testing::NodeId;
using testing::renderApp;
using testing::surfacesOf;
using testing::WorldState;

// Shared by the tests' simulated applications, which lets el build an element from a node id
// alone.
constexpr ax::Pid kPid = 20;

ax::Element el(NodeId id) {
  return ax::Element::node(kPid, id);
}

// Returns the new node's id, so that a call can take the result of the one before as its parent
// and build a chain.
NodeId button(Application& app, NodeId parent, std::string title) {
  return app.add(parent, "AXButton").title(std::move(title)).action("AXPress").id;
}

TEST(Renderer, WindowWithoutRoleIsUnknown) {
  WorldState state;
  Application& app = state.addApp(kPid, "App");
  // The node is created with a role and then loses it, while the title stays. The window is later
  // handed straight to renderForest, so the test does not depend on how windows are found.
  const NodeId window = app.add(0, "AXWindow").title("W").erase("AXRole").id;
  InstalledWorld world(std::move(state));
  base::VirtualClock clock;
  AccessibilityTreeRenderer renderer(clock);
  const RenderedTreeSnapshot snapshot = renderer.renderForest({el(window)}, {}, {});
  ASSERT_TRUE(snapshot.root);
  EXPECT_EQ(snapshot.root->role, "unknown");
  EXPECT_EQ(snapshot.lines, (std::vector<std::string>{"0 unknown W"}));
}

TEST(Renderer, FlattenedElementsAddNoDepthAndNoIndex) {
  WorldState state;
  Application& app = state.addApp(kPid, "App");
  const NodeId window = app.add(0, "AXWindow").title("W").id;
  const NodeId b1 = button(app, window, "one");
  const NodeId b2 = button(app, b1, "two");
  const NodeId flat = app.add(b2, "AXGroup").id;  // depth 3, flattened
  button(app, flat, "four");
  button(app, flat, "five");
  InstalledWorld world(std::move(state));
  const RenderedTreeSnapshot snapshot = renderApp(kPid);
  // The two buttons are printed with three tabs, the depth the group itself has, and the indices
  // go from 2 to 3 without a gap.
  EXPECT_EQ(
      joinedLines(snapshot.lines),
      "0 window W\n\t1 button one\n\t\t2 button two\n\t\t\t3 button four\n\t\t\t4 button five\n");
  ASSERT_TRUE(snapshot.root);
  const NodeJSON& two = snapshot.root->children.at(0).children.at(0);
  ASSERT_EQ(two.children.size(), 2u) << "the flattened group's children move up to its level";
  EXPECT_EQ(two.children[1].name, "five");
  // The group counts as a visited node, which makes six, but has no line and no handle, which
  // leaves five. Its buttons are visited at its own depth, so the maximum stays 3.
  EXPECT_EQ(snapshot.stats.nodeCount, 6);
  EXPECT_EQ(snapshot.stats.maxDepthVisited, 3);
  EXPECT_EQ(snapshot.handles.size(), 5u);
}

TEST(Renderer, OnlyTheFirst120ChildrenAreVisited) {
  WorldState state;
  Application& app = state.addApp(kPid, "App");
  const NodeId window = app.add(0, "AXWindow").title("W").id;
  for (int i = 0; i < 130; ++i) button(app, window, "b" + std::to_string(i));
  InstalledWorld world(std::move(state));
  const RenderedTreeSnapshot snapshot = renderApp(kPid);
  // The window takes index 0 and b0 to b119 take 1 to 120, which makes 121 lines; b120 to b129 are
  // left out.
  EXPECT_EQ(snapshot.lines.size(), 121u);
  EXPECT_EQ(snapshot.lines.back(), "\t120 button b119");
  EXPECT_EQ(snapshot.stats.nodeCount, 121);
  // Leaving out children past the limit is not reported as truncation and adds no warning, so the
  // last line is still a button.
  EXPECT_FALSE(snapshot.stats.truncated);
}

TEST(Renderer, DepthLimitCutsBelowDepth64) {
  WorldState state;
  Application& app = state.addApp(kPid, "App");
  NodeId parent = app.add(0, "AXWindow").title("W").id;
  // The window is at depth 0, so button dN sits at depth N and the chain runs six levels past the
  // limit.
  for (int i = 1; i <= 70; ++i) parent = button(app, parent, "d" + std::to_string(i));
  InstalledWorld world(std::move(state));
  const RenderedTreeSnapshot snapshot = renderApp(kPid);
  EXPECT_EQ(snapshot.stats.maxDepthVisited, 64);
  EXPECT_TRUE(snapshot.stats.truncated);
  EXPECT_FALSE(snapshot.stats.timedOut);
  // Depths 0 to 64 give 65 lines, and the warning is the 66th. The timedOut flag stays false,
  // which selects the node and depth wording instead of the one about time.
  ASSERT_EQ(snapshot.lines.size(), 66u);
  EXPECT_EQ(snapshot.lines[64], std::string(64, '\t') + "64 button d64");
  EXPECT_EQ(snapshot.lines.back(),
            "⚠️ AX tree truncated at the node/depth budget (partial tree). Indices above are "
            "valid; use a "
            "pixel/coordinate click for anything missing.");
}

TEST(Renderer, ExhaustedBudgetStillWritesLaterWindowHeaders) {
  WorldState state;
  Application& app = state.addApp(kPid, "App");
  const NodeId first = app.add(0, "AXWindow").title("Main").id;
  // The AXDialog subrole is what makes the header say "dialog window"; a window without a subrole
  // is announced as "window window".
  const NodeId second =
      app.add(0, "AXWindow").title("Export").set("AXSubrole", ax::Value::string("AXDialog")).id;
  button(app, second, "OK");
  InstalledWorld world(std::move(state));
  base::VirtualClock clock;
  AccessibilityTreeRenderer renderer(clock);
  // The first window spends the only visit left. The second still gets its header, so a reader
  // learns that it is open, but neither it nor its button gets a line or an index.
  renderer.remaining = 1;
  const RenderedTreeSnapshot snapshot = renderer.renderForest({el(first), el(second)}, {}, {});
  EXPECT_EQ(
      snapshot.lines,
      (std::vector<std::string>{
          "0 window Main",
          "── dialog window \"Export\" (open over the main window; indices continue) ──",
          "⚠️ AX tree truncated at the node/depth budget (partial tree). Indices above are "
          "valid; use a "
          "pixel/coordinate click for anything missing."}));
}

TEST(Renderer, PastDeadlineGivesOnlyTheTimeWarning) {
  WorldState state;
  Application& app = state.addApp(kPid, "App");
  const NodeId window = app.add(0, "AXWindow").title("W").id;
  InstalledWorld world(std::move(state));
  base::VirtualClock clock;
  base::ScopedClock scoped(clock);
  AccessibilityTreeRenderer renderer(clock);
  // The time budget runs from the construction of the renderer, not from renderForest: the clock
  // moves between the two, and the walk is over before its first visit. Advancing the clock before
  // the construction would not show this.
  clock.advance(std::chrono::seconds(15));
  const RenderedTreeSnapshot snapshot = renderer.renderForest({el(window)}, {}, {});
  EXPECT_TRUE(snapshot.stats.truncated);
  EXPECT_TRUE(snapshot.stats.timedOut);
  EXPECT_FALSE(snapshot.root);
  // Both flags are set, but only the warning about time is written, without the one about the node
  // and depth budget.
  EXPECT_EQ(snapshot.lines,
            (std::vector<std::string>{"⚠️ AX tree truncated: walk exceeded the time budget "
                                      "(partial tree). Indices above are valid; "
                                      "use a pixel/coordinate click for anything missing."}));
}

TEST(Renderer, DeadlinePassingMidWalkStopsLaterVisits) {
  WorldState state;
  Application& app = state.addApp(kPid, "App");
  // Every request to this application costs 50 ms of (virtual) time: the walk's few requests
  // per element add up past the deadline well before its 120 buttons are done.
  app.responseDelaySeconds = 0.05;
  const NodeId window = app.add(0, "AXWindow").title("W").id;
  for (int i = 0; i < 1000; ++i) button(app, window, "b" + std::to_string(i));
  InstalledWorld world(std::move(state));
  base::VirtualClock clock;
  base::ScopedClock scoped(clock);
  AccessibilityTreeRenderer renderer(clock);
  const RenderedTreeSnapshot snapshot = renderer.renderForest({el(window)}, {}, {});
  EXPECT_TRUE(snapshot.stats.timedOut);
  EXPECT_TRUE(snapshot.stats.truncated);
  ASSERT_GT(snapshot.lines.size(), 3u);
  ASSERT_LT(snapshot.lines.size(), 1001u);
  // Every element visited before the deadline is complete, in order; then only the warning.
  for (std::size_t i = 1; i + 1 < snapshot.lines.size(); ++i) {
    EXPECT_EQ(snapshot.lines[i], "\t" + std::to_string(i) + " button b" + std::to_string(i - 1));
  }
  EXPECT_EQ(
      snapshot.lines.back().rfind("⚠️ AX tree truncated: walk exceeded the time budget", 0),
      0u);
  // Each visited element gave one line, so the count equals the lines without the warning. An
  // element counted but dropped at the deadline would break this.
  EXPECT_EQ(static_cast<std::size_t>(snapshot.stats.nodeCount), snapshot.lines.size() - 1);
}

TEST(Renderer, ElementOfTwoSurfacesIsRenderedUnderItsOwn) {
  WorldState state;
  Application& app = state.addApp(kPid, "App");
  const NodeId a = app.add(0, "AXWindow").title("A").id;
  const NodeId b = app.add(0, "AXWindow").title("B").id;
  button(app, b, "inside B");
  // Window A also lists window B among its children.
  app.node(a)->set("AXVisibleChildren", ax::Value::array({ax::Value::element(el(b))}));
  InstalledWorld world(std::move(state));
  // Window B can be reached as a child of A and as a window of its own. It must appear once, under
  // its own header, or its elements would have two indices.
  const RenderedTreeSnapshot snapshot = renderApp(kPid);
  EXPECT_EQ(joinedLines(snapshot.lines),
            "0 window A\n"
            "── window window \"B\" (open over the main window; indices continue) ──\n"
            "1 window B\n"
            "\t2 button inside B\n");
  EXPECT_TRUE(std::holds_alternative<AXTargetWindowSurface>(snapshot.handles.at(2).surface));
  // The surface recorded for the button is B, although a walk from A could have reached it as
  // well.
  EXPECT_EQ(std::get<AXTargetWindowSurface>(snapshot.handles.at(2).surface).window, el(b));
}

TEST(Renderer, FocusSetsSelectedTextOrFocusedSummary) {
  WorldState state;
  Application& app = state.addApp(kPid, "App");
  const NodeId window = app.add(0, "AXWindow").title("W").id;
  const NodeId field = app.add(window, "AXTextField")
                           .value("say hello there")
                           .set("AXSelectedTextRange", ax::Value::range({3, 7}))
                           .id;
  app.focused = field;
  InstalledWorld world(std::move(state));
  const RenderedTreeSnapshot snapshot = renderApp(kPid);
  // The range starts at 3 and is 7 long, so it covers "hello" and the space on each side of it;
  // the reported selection has the spaces trimmed.
  EXPECT_EQ(snapshot.selectedText, "hello");
  EXPECT_EQ(snapshot.focusedSummary, std::nullopt);

  // A range of length 0 is a caret without a selection. The summary of the focused element is then
  // given in place of the selected text, never both in these two renderings.
  world.world().modify([&](WorldState& s) {
    s.app(kPid)->node(field)->set("AXSelectedTextRange", ax::Value::range({0, 0}));
  });
  const RenderedTreeSnapshot again = renderApp(kPid);
  EXPECT_EQ(again.selectedText, std::nullopt);
  EXPECT_EQ(again.focusedSummary, "1 text field (focused, string) say hello there");
}

TEST(Renderer, EmptyWebAreaWarnsOnlyWhenLarge) {
  auto renderWeb = [](double width) {
    WorldState state;
    Application& app = state.addApp(kPid, "App");
    const NodeId window = app.add(0, "AXWindow").title("W").id;
    const NodeId web = app.add(window, "AXWebArea").title("Docs").frame({0, 0, width, 200}).id;
    // The group and the image carry no text and are the 2 nodes named in the warning. The plain
    // group is flattened, so without the warning three lines remain: window, web area and image.
    const NodeId group = app.add(web, "AXGroup").frame({0, 0, 10, 10}).id;
    app.add(group, "AXImage").action("AXOpen");
    InstalledWorld world(std::move(state));
    return renderApp(kPid);
  };
  const RenderedTreeSnapshot wide = renderWeb(200);
  EXPECT_EQ(wide.stats.emptyWebAreaCount, 1);
  EXPECT_EQ(
      wide.lines.back(),
      "⚠️ HTML content 1 \"Docs\" rendered 2 node(s) but no text — its accessibility tree "
      "may not be "
      "built yet (web engines build it lazily) or the surface is canvas-drawn. Re-read the "
      "app state "
      "after a beat; if it stays empty, act from the screenshot with coordinate clicks.");
  // Only the width differs from the first rendering, so it is the size of the web area that
  // silences the warning here; the content is just as empty.
  const RenderedTreeSnapshot narrow = renderWeb(150);
  EXPECT_EQ(narrow.stats.emptyWebAreaCount, 0);
  EXPECT_EQ(narrow.lines.size(), 3u);
}

TEST(Renderer, CollapsedRowsGetTheOffscreenTraitAndOneWarning) {
  WorldState state;
  Application& app = state.addApp(kPid, "App");
  const NodeId window = app.add(0, "AXWindow").title("W").id;
  // A height of 0 is what marks this row as collapsed. The row of height 20 does not count, and
  // neither does the menu item of height 1, so the total is 1.
  app.add(window, "AXRow").title("gone").frame({0, 0, 300, 0});
  app.add(window, "AXMenuItem").title("menu").frame({0, 0, 300, 1});
  app.add(window, "AXRow").title("visible").frame({0, 0, 300, 20});
  InstalledWorld world(std::move(state));
  const RenderedTreeSnapshot snapshot = renderApp(kPid);
  EXPECT_EQ(snapshot.lines[1], "\t1 row (offscreen) gone");
  EXPECT_EQ(snapshot.lines[2], "\t2 menu item menu");
  EXPECT_EQ(snapshot.stats.collapsedRowCount, 1);
  EXPECT_EQ(snapshot.lines.back(),
            "⚠️ 1 row(s) carry the (offscreen) trait: virtualized content scrolled out of view "
            "reports "
            "collapsed frames, so their on-screen coordinates are unreliable. Interact with them "
            "by element "
            "index, or scroll them into view first.");
}

TEST(Renderer, MenuBarIndicesContinueAfterTheWindows) {
  WorldState state;
  Application& app = state.addApp(kPid, "App");
  const NodeId window = app.add(0, "AXWindow").title("W").id;
  button(app, window, "ok");
  const NodeId bar = app.add(0, "AXMenuBar").id;
  app.add(bar, "AXMenuBarItem").title("File");
  app.add(bar, "AXMenuBarItem").title("Edit");
  InstalledWorld world(std::move(state));
  // The windows end at index 1, so File gets 2 and Edit 3. The menu bar itself has no line and no
  // index, and its items start again without a tab.
  const RenderedTreeSnapshot snapshot = renderApp(kPid);
  EXPECT_EQ(joinedLines(snapshot.lines),
            "0 window W\n\t1 button ok\n── menu bar (indices continue; activate an item by "
            "clicking its index) "
            "──\n2 File\n3 Edit\n");
  // Index 3 is Edit. Its handle names a menu surface instead of a window, and still records the
  // pid of the application.
  EXPECT_TRUE(std::holds_alternative<AXTargetMenuSurface>(snapshot.handles.at(3).surface));
  EXPECT_EQ(snapshot.handles.at(3).owningPid, kPid);
}

TEST(Renderer, NoMenuItemsNoMenuHeader) {
  WorldState state;
  state.addApp(kPid, "App").add(0, "AXWindow").title("W");
  InstalledWorld world(std::move(state));
  EXPECT_EQ(renderApp(kPid).lines, (std::vector<std::string>{"0 window W"}));
}

TEST(Renderer, StatisticsCountTextAndActionableElements) {
  WorldState state;
  Application& app = state.addApp(kPid, "App");
  const NodeId window = app.add(0, "AXWindow").title("W").id;
  // This field has neither a title nor a value, so it adds nothing to the text count, but being
  // settable makes it actionable.
  app.add(window, "AXTextField").makeSettable("AXValue").set("AXFocused", ax::Value::boolean(true));
  // The press action gives the image the clickable trait, yet the image is left out of the
  // actionable count.
  app.add(window, "AXImage").set("AXDescription", ax::Value::string("logo")).action("AXPress");
  button(app, window, "go");
  InstalledWorld world(std::move(state));
  const RenderedTreeSnapshot snapshot = renderApp(kPid);
  EXPECT_EQ(joinedLines(snapshot.lines),
            "0 window W\n\t1 text field (settable, focused)\n\t2 image (clickable) logo\n\t3 "
            "button go\n");
  EXPECT_EQ(snapshot.stats.textCount, 3);        // W, logo, go
  EXPECT_EQ(snapshot.stats.actionableCount, 2);  // the settable field, the button
}

TEST(Renderer, DeepFlattenedChainDoesNotExhaustTheStack) {
  WorldState state;
  Application& app = state.addApp(kPid, "App");
  NodeId parent = app.add(0, "AXWindow").title("W").id;
  // Flattened groups add no depth, so the depth limit cannot stop this chain. A walk that recursed
  // once per group would go down 40000 calls.
  for (int i = 0; i < 40000; ++i) parent = app.add(parent, "AXGroup").id;
  const NodeId bottom = button(app, parent, "bottom");
  InstalledWorld world(std::move(state));
  const RenderedTreeSnapshot snapshot = renderApp(kPid);
  // Only the node budget ends the rendering, since groups without a line use it up too.
  EXPECT_EQ(snapshot.stats.nodeCount, AccessibilityTreeRenderer::kNodeBudget);
  EXPECT_TRUE(snapshot.stats.truncated);
  // The groups take no index, so the window is 0 and the button at the bottom is 1. The lookup has
  // to reach it although the rendering stopped far above.
  EXPECT_EQ(renderedElementByIndex(surfacesOf(kPid).all(), 1), el(bottom))
      << "the finder walks the whole chain";
}

// A mixed scene for the agreement checks.
WorldState mixedScene() {
  // The scene collects shapes where an element may or may not take an index, such as mergeable
  // texts, flattened groups and repeated buttons. The renderer and renderedElementByIndex must
  // decide alike on each, or an index would lead to the wrong element.
  WorldState state;
  Application& app = state.addApp(kPid, "App");
  const NodeId window = app.add(0, "AXWindow").title("Main").frame({0, 0, 800, 600}).id;
  const NodeId group = app.add(window, "AXGroup").id;
  // 600 characters are more than the 500 a clipped line keeps, so the clipped and the full
  // rendering differ on this text.
  app.add(group, "AXStaticText").value(std::string(600, 'x'));
  app.add(group, "AXStaticText").value("tail");
  const NodeId saveAs = app.add(window, "AXButton").action("AXPress").id;
  app.add(saveAs, "AXStaticText").value("Save");
  app.add(saveAs, "AXStaticText").value("As");
  const NodeId flat = app.add(window, "AXGroup").id;
  button(app, flat, "flat child");
  app.add(flat, "AXStaticText").value(std::string(700, 'y'));
  // A toolbar item repeating its button (folded, its child listed in its place) and an input
  // named by the prompt over it.
  const NodeId item = button(app, window, "Tool");
  const NodeId repeated = button(app, item, "Tool");
  button(app, repeated, "Tool menu");
  const NodeId form = app.add(window, "AXGroup").id;
  app.add(form, "AXStaticText").value("Prompt").frame({10, 500, 200, 30});
  app.add(form, "AXTextArea").value("").frame({10, 500, 200, 30}).makeSettable("AXValue");
  const NodeId dialog = app.add(0, "AXWindow").title("Dialog").id;
  button(app, dialog, "OK");
  const NodeId bar = app.add(0, "AXMenuBar").id;
  const NodeId file = app.add(bar, "AXMenuBarItem").title("File").id;
  const NodeId menu = app.add(file, "AXMenu").id;
  app.add(menu, "AXMenuItem").title("New");
  app.add(menu, "AXMenuItem");
  return state;
}

TEST(RenderedElementByIndex, AgreesWithTheSnapshotOnEveryIndexEvenWithFullText) {
  InstalledWorld world(mixedScene());
  // The lookup is given no character limit, so an index must not depend on how much text the
  // snapshot was allowed to show.
  const RenderedTreeSnapshot snapshot = renderApp(kPid, kUnlimitedCharacters);
  // Makes sure that the loop below has enough handles to check; over an empty map it would pass
  // without comparing anything.
  ASSERT_GT(snapshot.handles.size(), 6u);
  // The order has to be the one used for rendering, because the indices run on from one surface to
  // the next.
  const std::vector<ax::Element> surfaces = surfacesOf(kPid).all();
  for (const auto& [index, target] : snapshot.handles) {
    EXPECT_EQ(renderedElementByIndex(surfaces, index), target.element) << "index " << index;
  }
  // Indices start at 0, so the number of handles is the first index not in use.
  EXPECT_EQ(renderedElementByIndex(surfaces, static_cast<std::int64_t>(snapshot.handles.size())),
            std::nullopt);
  EXPECT_EQ(renderedElementByIndex(surfaces, -1), std::nullopt);
  EXPECT_EQ(renderedElementByIndex(surfaces, 0), surfacesOf(kPid).windows.front());
}

TEST(RenderedElementByIndex, KeepsCountingPastATruncatedSnapshot) {
  InstalledWorld world(mixedScene());
  const testing::Surfaces surfaces = surfacesOf(kPid);
  base::VirtualClock clock;
  AccessibilityTreeRenderer renderer(clock);
  // Three visits end the snapshot early. The lookup has no such budget and counts on through the
  // same surfaces.
  renderer.remaining = 3;
  const RenderedTreeSnapshot snapshot = renderer.renderForest(surfaces.windows, {}, surfaces.menus);
  EXPECT_TRUE(snapshot.stats.truncated);
  // The handles cover 0 to size - 1, so this is the first index the snapshot did not reach.
  const std::int64_t beyond = static_cast<std::int64_t>(snapshot.handles.size());
  EXPECT_TRUE(renderedElementByIndex(surfaces.all(), beyond));
}

TEST(Renderer, FullTextOnlyChangesClipping) {
  InstalledWorld world(mixedScene());
  const RenderedTreeSnapshot clipped = renderApp(kPid);
  const RenderedTreeSnapshot full = renderApp(kPid, kUnlimitedCharacters);
  // Clipping must not change which elements are merged or get a line, or the same index would mean
  // different elements in the two renderings.
  ASSERT_EQ(clipped.lines.size(), full.lines.size());
  // Too long to merge: the group is flattened and the texts keep lines of their own.
  EXPECT_EQ(clipped.lines[1], "\t1 static text (string) " + std::string(500, 'x') + "...");
  // The clipped line keeps the first 500 characters and ends in three dots, while the unlimited
  // one has all 600.
  EXPECT_EQ(full.lines[1], "\t1 static text (string) " + std::string(600, 'x'));
  EXPECT_EQ(full.lines[2], "\t2 static text (string) tail");
}

// The rendering of a small fixed editor scene, kept as a golden file so that a change of the
// tree text shows up as a readable diff.
TEST(Renderer, GoldenEditorScene) {
  WorldState state;
  Application& app = state.addApp(kPid, "Editor", "com.example.editor");
  const NodeId window = app.add(0, "AXWindow")
                            .title("Untitled — Editor")
                            .set("AXSubrole", ax::Value::string("AXStandardWindow"))
                            .frame({100, 80, 900, 640})
                            .action("AXRaise")
                            .id;
  const NodeId toolbar = app.add(window, "AXToolbar").frame({100, 108, 900, 40}).id;
  app.add(toolbar, "AXCheckBox")
      .set("AXDescription", ax::Value::string("Bold"))
      .set("AXValue", ax::Value::integer(0))
      .frame({110, 112, 30, 30})
      .action("AXPress");
  // This button has no title of its own; the only text for it is the static text inside.
  const NodeId save = app.add(toolbar, "AXButton").frame({150, 112, 60, 30}).action("AXPress").id;
  app.add(save, "AXStaticText").value("Save");
  app.add(toolbar, "AXPopUpButton")
      .set("AXTitle", ax::Value::string("Font"))
      .set("AXValue", ax::Value::string("Helvetica"))
      .action("AXPress")
      .action("AXShowMenu");
  const NodeId scroll = app.add(window, "AXScrollArea")
                            .frame({100, 150, 900, 540})
                            .action("AXScrollUpByPage")
                            .action("AXScrollDownByPage")
                            .id;
  // The caret range of length 0 and the focus set below go together: they put the text area in the
  // tree as focused, with nothing selected.
  const NodeId text = app.add(scroll, "AXTextArea")
                          .value("Dear team,\nthe draft is ready.")
                          .set("AXSelectedTextRange", ax::Value::range({0, 0}))
                          .makeSettable("AXValue")
                          .frame({100, 150, 885, 540})
                          .id;
  app.focused = text;
  app.focusedWindow = window;
  const NodeId status = app.add(window, "AXGroup").frame({100, 690, 900, 30}).id;
  // Short neighbouring texts in Latin and Chinese script, so that the golden file records how
  // adjoining texts of both kinds are written.
  app.add(status, "AXStaticText").value("Words:");
  app.add(status, "AXStaticText").value("6");
  app.add(status, "AXStaticText").value("你好");
  app.add(status, "AXStaticText").value("世界");
  // A second window brings the header between surfaces and the continued indices into the golden
  // file.
  const NodeId dialog = app.add(0, "AXWindow")
                            .title("Export")
                            .set("AXSubrole", ax::Value::string("AXDialog"))
                            .frame({300, 200, 400, 200})
                            .id;
  app.add(dialog, "AXTextField")
      .set("AXPlaceholderValue", ax::Value::string("File name"))
      .makeSettable("AXValue");
  app.add(dialog, "AXButton").title("Cancel").action("AXPress");
  app.add(dialog, "AXButton")
      .title("Export")
      .action("AXPress")
      .set("AXEnabled", ax::Value::boolean(false));
  const NodeId bar = app.add(0, "AXMenuBar").id;
  const NodeId fileItem = app.add(bar, "AXMenuBarItem").title("File").action("AXPress").id;
  const NodeId fileMenu = app.add(fileItem, "AXMenu").id;
  app.add(fileMenu, "AXMenuItem").title("New").action("AXPress").action("AXCancel");
  app.add(fileMenu, "AXMenuItem").title("Open…").action("AXPress");
  // An item with neither title nor action stands between named ones, so a change in how it is
  // treated would shift the text or the indices after it.
  app.add(fileMenu, "AXMenuItem");
  app.add(fileMenu, "AXMenuItem").title("Print").set("AXEnabled", ax::Value::boolean(false));
  app.add(bar, "AXMenuBarItem").title("Edit").action("AXPress");
  InstalledWorld world(std::move(state));

  const std::string rendered = joinedLines(renderApp(kPid).lines);
  const std::string path =
      std::string(NEROLET_SOURCE_DIR) + "/tests/unit/tandrel/golden/editor_tree.txt";
  // Only the presence of the variable counts; an empty value also triggers the update. The file is
  // overwritten before it is read, so the comparison below then passes with whatever was rendered,
  // and the diff of the golden file has to be read by a person.
  if (std::getenv("TANDREL_UPDATE_GOLDEN") != nullptr) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading.
    std::ofstream(path) << rendered;
  }
  std::ifstream file(path);
  // Stops the test with the path in the message when the file cannot be opened, instead of
  // comparing with an empty string.
  ASSERT_TRUE(file) << path;
  std::stringstream expected;
  // Copies the file unchanged, line breaks included. joinedLines ends each line with a break, the
  // last one too, so the golden file must end with one.
  expected << file.rdbuf();
  EXPECT_EQ(rendered, expected.str());
}

}  // namespace
}  // namespace tandrel
