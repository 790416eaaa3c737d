#include "tandrel/snapshot/RenderRules.h"

#include <gtest/gtest.h>

#include "TestWorld.h"

namespace tandrel {
namespace {

namespace ax = platform::ax;
using testing::Application;
using testing::InstalledWorld;
using testing::Node;
using testing::NodeId;
using testing::joinedLines;
using testing::renderApp;
using testing::WorldState;

constexpr ax::Pid kPid = 10;

// One application with one titled window; `build` adds the content under the window.
template <typename Build>
std::string render(Build build) {
  WorldState state;
  Application& app = state.addApp(kPid, "App");
  const NodeId window = app.add(0, "AXWindow").title("W").frame({0, 0, 800, 600}).id;
  build(app, window);
  InstalledWorld world(std::move(state));
  return joinedLines(renderApp(kPid).lines);
}

NodeId text(Application& app, NodeId parent, std::string value) {
  return app.add(parent, "AXStaticText")
      .value(std::move(value))
      .set("AXRoleDescription", ax::Value::string("text"))
      .id;
}

TEST(KeepRules, GroupOfStaticTextsBecomesOneLine) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              const NodeId group = app.add(w, "AXGroup").id;
              text(app, group, "Total");
              text(app, group, "42");
              text(app, group, "items");
            }),
            "0 window W\n\t1 container Total 42 items\n");
}

TEST(KeepRules, CounterTimeRangeAndDateTimeRefuseTheSummary) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              const NodeId group = app.add(w, "AXGroup").id;
              text(app, group, "3 / 10");
              text(app, group, "pages");
            }),
            "0 window W\n\t1 text (string) 3 / 10\n\t2 text (string) pages\n");
  EXPECT_EQ(render([](Application& app, NodeId w) {
              const NodeId group = app.add(w, "AXGroup").id;
              text(app, group, "9:00 - 17:30");
              text(app, group, "Meeting");
            }),
            "0 window W\n\t1 text (string) 9:00 - 17:30\n\t2 text (string) Meeting\n");
  EXPECT_EQ(render([](Application& app, NodeId w) {
              const NodeId group = app.add(w, "AXGroup").id;
              text(app, group, "日期");
              text(app, group, "时间");
            }),
            "0 window W\n\t1 text (string) 日期\n\t2 text (string) 时间\n");
}

TEST(KeepRules, SingleTextGroupIsFlattened) {
  EXPECT_EQ(render([](Application& app, NodeId w) { text(app, app.add(w, "AXGroup").id, "Alone"); }),
            "0 window W\n\t1 text (string) Alone\n");
}

TEST(KeepRules, GroupHoldingAButtonIsNoTextContainer) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              const NodeId group = app.add(w, "AXGroup").id;
              text(app, group, "Label");
              app.add(group, "AXButton").title("Go");
            }),
            "0 window W\n\t1 text (string) Label\n\t2 button Go\n");
}

TEST(KeepRules, GroupsNestedFourDeepAreRefused) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              NodeId g = app.add(w, "AXGroup").id;
              for (int i = 0; i < 4; ++i) g = app.add(g, "AXGroup").id;
              text(app, g, "a");
              text(app, g, "b");
            }),
            "0 window W\n\t1 container a b\n")
      << "the outermost group nests too deep and is flattened; the next one merges its texts";
  EXPECT_EQ(render([](Application& app, NodeId w) {
              NodeId g = app.add(w, "AXGroup").id;
              const NodeId top = g;
              for (int i = 0; i < 3; ++i) g = app.add(g, "AXGroup").id;
              text(app, g, "a");
              text(app, g, "b");
              text(app, top, "c");
            }),
            "0 window W\n\t1 container a b c\n")
      << "groups at depths 0 to 2 below the summarised element are accepted";
}

TEST(KeepRules, ButtonWithoutTextTakesItsStaticChildrenAsName) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              const NodeId button = app.add(w, "AXButton").action("AXPress").id;
              text(app, button, "Save");
              text(app, button, "As");
            }),
            "0 window W\n\t1 button Save As\n");
}

TEST(KeepRules, TitledButtonKeepsItsChildren) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              const NodeId button = app.add(w, "AXButton").title("Open").action("AXPress").id;
              text(app, button, "Open");
            }),
            "0 window W\n\t1 button Open\n\t\t2 text (string) Open\n");
}

TEST(KeepRules, TitleElementElsewhereNamesTheFieldAndChildrenAreWalked) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              const NodeId label = text(app, w, "Email");
              app.add(w, "AXTextField")
                  .set("AXTitleUIElement", ax::Value::element(ax::Element::node(kPid, label)));
              const NodeId field = app.node(w)->children.back();
              app.add(field, "AXButton").title("Clear");
            }),
            "0 window W\n\t1 text (string) Email\n\t2 text field Email\n\t\t3 button Clear\n");
}

TEST(KeepRules, CheckBoxValueIsOwnText) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              app.add(w, "AXCheckBox").set("AXValue", ax::Value::integer(0));
            }),
            "0 window W\n\t1 check box off\n");
}

TEST(KeepRules, PressOnlyButtonAndTextlessImageAreBothFlattened) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              const NodeId button = app.add(w, "AXButton").action("AXPress").id;
              app.add(button, "AXImage");
            }),
            "0 window W\n");
}

TEST(KeepRules, ScrollAreaNeedsArea) {
  EXPECT_EQ(render([](Application& app, NodeId w) { app.add(w, "AXScrollArea").frame({0, 0, 0, 300}); }),
            "0 window W\n");
  EXPECT_EQ(render([](Application& app, NodeId w) { app.add(w, "AXScrollArea").frame({0, 0, 400, 300}); }),
            "0 window W\n\t1 scroll area (scrollable)\n");
}

TEST(KeepRules, ImageOfferingOpenIsKeptClickableWithSecondaryAction) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              const NodeId group = app.add(w, "AXGroup").frame({0, 0, 10, 10}).id;
              app.add(group, "AXImage").action("AXOpen");
              app.add(group, "AXButton").title("x");
            }),
            "0 window W\n\t1 image (clickable) Secondary Actions: Open\n\t2 button x\n");
}

TEST(KeepRules, FocusedTextFieldWithoutTextIsKeptDeepDown) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              NodeId g = w;
              for (int i = 0; i < 4; ++i) g = app.add(g, "AXGroup").id;
              const NodeId field = app.add(g, "AXTextField").id;
              app.focused = field;
            }),
            "0 window W\n\t1 text field (focused)\n");
}

TEST(MenuPruning, SeparatorsAndDisabledItemsAreSkippedUncounted) {
  WorldState state;
  Application& app = state.addApp(kPid, "App");
  app.add(0, "AXWindow").title("W");
  const NodeId bar = app.add(0, "AXMenuBar").id;
  const NodeId file = app.add(bar, "AXMenuBarItem").title("File").id;
  const NodeId untitled = app.add(bar, "AXMenuBarItem").id;
  const NodeId menu = app.add(file, "AXMenu").id;
  app.add(menu, "AXMenuItem").title("New").set("AXEnabled", ax::Value::boolean(true));
  const NodeId separator = app.add(menu, "AXMenuItem").id;
  app.add(separator, "AXMenuItem").title("Hidden below separator");
  app.add(menu, "AXMenuItem").title("Print").set("AXEnabled", ax::Value::boolean(false));
  app.add(menu, "AXMenuItem").title("Unknown state");
  const NodeId helpMenu = app.add(untitled, "AXMenu").id;
  app.add(helpMenu, "AXMenuItem").title("Search");
  InstalledWorld world(std::move(state));
  const RenderedTreeSnapshot snapshot = renderApp(kPid);
  EXPECT_EQ(joinedLines(snapshot.lines),
            "0 window W\n"
            "── menu bar (indices continue; activate an item by clicking its index) ──\n"
            "1 File\n"
            "\t2 menu item New\n"
            "\t3 menu item Unknown state\n"
            "4 menu\n"
            "\t5 menu item Search\n");
  // Window, File, its menu, New, Unknown state, the untitled bar item, its menu, Search.
  EXPECT_EQ(snapshot.stats.nodeCount, 8);
}

TEST(Classifiers, RolesAndActions) {
  EXPECT_TRUE(isActionableRole("AXStaticText"));
  EXPECT_TRUE(isActionableRole("AXTabGroup"));
  EXPECT_TRUE(isActionableRole("AXMenuItem"));
  EXPECT_FALSE(isActionableRole("AXMenuBarItem"));
  EXPECT_FALSE(isActionableRole("AXGroup"));
  EXPECT_TRUE(roleCanOwnNativeLabel("AXPopUpButton"));
  EXPECT_TRUE(roleCanOwnNativeLabel("AXSwitch"));
  EXPECT_FALSE(roleCanOwnNativeLabel("AXStaticText"));
  EXPECT_TRUE(advertisesPress({"AXShowMenu", "AXPick"}));
  EXPECT_FALSE(advertisesPress({"AXShowMenu", "AXpress"}));
  EXPECT_TRUE(advertisesPageScroll({"AXScrollLeftByPage"}));
}

}  // namespace
}  // namespace tandrel
