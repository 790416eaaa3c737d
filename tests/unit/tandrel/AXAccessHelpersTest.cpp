#include <gtest/gtest.h>

#include "TestWorld.h"
#include "tandrel/snapshot/AXAccessHelpers.h"
#include "tandrel/support/CLIError.h"

namespace tandrel {
namespace {

namespace ax = platform::ax;
namespace ws = platform::ws;
using testing::element;
using testing::InstalledWorld;
using testing::Node;
using testing::NodeId;
using testing::WorldState;

std::string resolveError(const std::string& query) {
  try {
    resolveApp(query);
  } catch (const CLIError& error) {
    return error.what();
  }
  return "<resolved>";
}

// Processes 123 (regular), 42 (prohibited), 7 "Sa" and 8 "Safari" (accessory, then regular).
WorldState resolverWorld() {
  WorldState state;
  state.addApp(123, "Notes", "com.example.notes");
  state.addApp(42, "Helper", "com.example.helper").policy = ws::ActivationPolicy::kProhibited;
  state.addApp(7, "Sa", "org.sa");
  state.app(7)->policy = ws::ActivationPolicy::kAccessory;
  state.addApp(8, "Safari", "com.example.safari");
  state.addApp(9, "0", "zero.app");
  state.addApp(10, "-5", "minus.five");
  state.addApp(11, "99999999999", "big.number");
  state.addApp(12, "12ab", "letters");
  state.addApp(13, "Gone", "com.example.gone").terminated = true;
  return state;
}

TEST(ResolveApp, PositiveNumbersArePids) {
  InstalledWorld world(resolverWorld());
  EXPECT_EQ(resolveApp(" 123 ").processIdentifier, 123);
  EXPECT_EQ(resolveApp("+42").processIdentifier, 42) << "a pid query ignores the activation policy";
  EXPECT_EQ(resolveApp("\t8").processIdentifier, 8);
}

TEST(ResolveApp, ZeroNegativeHugeAndMixedTextsAreNames) {
  InstalledWorld world(resolverWorld());
  EXPECT_EQ(resolveApp("0").processIdentifier, 9);
  EXPECT_EQ(resolveApp("-5").processIdentifier, 10);
  EXPECT_EQ(resolveApp("99999999999").processIdentifier, 11);
  EXPECT_EQ(resolveApp("12ab").processIdentifier, 12);
}

TEST(ResolveApp, PidWithoutLiveApplicationFailsWithoutNameFallback) {
  WorldState state = resolverWorld();
  state.addApp(500, "555", "five.five.five");
  InstalledWorld world(std::move(state));
  EXPECT_EQ(resolveError("555"), "No running app matched pid 555");
  EXPECT_EQ(resolveError("13"), "No running app matched pid 13") << "terminated";
}

TEST(ResolveApp, NameQueriesNeverFindProhibitedOrTerminatedApplications) {
  InstalledWorld world(resolverWorld());
  EXPECT_EQ(resolveError("Helper"), "No running app matched 'Helper'");
  EXPECT_EQ(resolveError("Gone"), "No running app matched 'Gone'");
}

TEST(ResolveApp, BlankQueryFailsQuotingItAsGiven) {
  InstalledWorld world(resolverWorld());
  EXPECT_EQ(resolveError("  "), "No running app matched '  '");
  EXPECT_EQ(resolveError(" nothing "), "No running app matched ' nothing '");
}

TEST(ResolveApp, ExactMatchPrefersRegularPolicy) {
  WorldState state;
  state.addApp(20, "Twin", "com.example.twin.a").policy = ws::ActivationPolicy::kAccessory;
  state.addApp(21, "twin", "com.example.twin.b");
  InstalledWorld world(std::move(state));
  EXPECT_EQ(resolveApp("TWIN").processIdentifier, 21);
}

TEST(ResolveApp, PartialMatchIsFormContainsQuery) {
  InstalledWorld world(resolverWorld());
  EXPECT_EQ(resolveApp("saf").processIdentifier, 8);
  // "Sa" is an exact name form of pid 7: exact matches win over partial ones.
  EXPECT_EQ(resolveApp("sa").processIdentifier, 7);
  EXPECT_EQ(resolveError("Safarix"), "No running app matched 'Safarix'");
}

TEST(ResolveApp, MatchesBundleAndExecutableForms) {
  WorldState state;
  auto& app = state.addApp(30, "Foo", "com.example.foo");
  app.bundlePath = "/Applications/Foo Bar.app";
  app.executablePath = "/Applications/Foo Bar.app/Contents/MacOS/FooBar";
  InstalledWorld world(std::move(state));
  EXPECT_EQ(resolveApp("foo bar").processIdentifier, 30);
  EXPECT_EQ(resolveApp("FOOBAR").processIdentifier, 30);
  EXPECT_EQ(resolveApp("/Applications/Foo Bar.app").processIdentifier, 30);
  EXPECT_EQ(resolveApp("COM.EXAMPLE.FOO").processIdentifier, 30);
}

TEST(FocusedOrMainWindow, FallsBackToTheLargestEarliestWindow) {
  WorldState state;
  auto& app = state.addApp(40, "Editor");
  app.add(0, "AXWindow", "w1").frame({0, 0, 10, 10});
  const NodeId second = app.add(0, "AXWindow", "w2").frame({0, 0, 10, 30}).id;
  app.add(0, "AXWindow", "w3").frame({0, 0, 30, 10});
  InstalledWorld world(std::move(state));
  EXPECT_EQ(focusedOrMainWindow(ax::Element::application(40)), ax::Element::node(40, second));
}

TEST(FocusedOrMainWindow, FocusedThenMain) {
  WorldState state;
  auto& app = state.addApp(40, "Editor");
  const NodeId a = app.add(0, "AXWindow", "a").frame({0, 0, 10, 10}).id;
  const NodeId b = app.add(0, "AXWindow", "b").frame({0, 0, 50, 50}).id;
  app.mainWindow = a;
  InstalledWorld world(std::move(state));
  EXPECT_EQ(focusedOrMainWindow(ax::Element::application(40)), ax::Element::node(40, a));
  world.world().modify([&](WorldState& s) { s.app(40)->focusedWindow = b; });
  EXPECT_EQ(focusedOrMainWindow(ax::Element::application(40)), ax::Element::node(40, b));
}

TEST(FocusedOrMainWindow, NoWindowsGivesNone) {
  WorldState state;
  state.addApp(40, "Editor");
  InstalledWorld world(std::move(state));
  EXPECT_EQ(focusedOrMainWindow(ax::Element::application(40)), std::nullopt);
  EXPECT_EQ(focusedOrMainWindow(ax::Element::application(999)), std::nullopt);
}

TEST(ChildElements, UnionInAttributeOrderWithoutRepeats) {
  WorldState state;
  auto& app = state.addApp(50, "Table");
  Node& table = app.add(0, "AXTable", "table");
  const NodeId c1 = app.add(table.id, "AXColumn", "c1").id;
  const NodeId c2 = app.add(table.id, "AXColumn", "c2").id;
  const NodeId nav = app.add(0, "AXGroup", "nav").id;
  const NodeId row = app.add(0, "AXRow", "row").id;
  auto array = [&](std::vector<NodeId> ids) {
    std::vector<ax::Value> items;
    for (NodeId id : ids) items.push_back(ax::Value::element(ax::Element::node(50, id)));
    return ax::Value::array(items);
  };
  app.node(table.id)->set("AXVisibleChildren", array({c2, nav}));
  app.node(table.id)->set("AXChildrenInNavigationOrder", array({nav}));
  app.node(table.id)->set("AXRows", array({row, c1}));
  app.node(table.id)->set("AXContents", ax::Value::string("not elements"));
  const NodeId tableId = table.id;
  InstalledWorld world(std::move(state));
  const std::vector<ax::Element> children = childElements(ax::Element::node(50, tableId));
  EXPECT_EQ(children,
            (std::vector<ax::Element>{ax::Element::node(50, c1), ax::Element::node(50, c2),
                                      ax::Element::node(50, nav), ax::Element::node(50, row)}));
}

TEST(ChildElements, LongListsStayUniqueAndOrdered) {
  WorldState state;
  auto& app = state.addApp(50, "List");
  const NodeId list = app.add(0, "AXList", "list").id;
  std::vector<NodeId> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(app.add(list, "AXRow").id);
  const NodeId extra = app.add(0, "AXRow").id;
  std::vector<ax::Value> visible;
  for (auto it = ids.rbegin(); it != ids.rend(); ++it)
    visible.push_back(ax::Value::element(ax::Element::node(50, *it)));
  visible.push_back(ax::Value::element(ax::Element::node(50, extra)));
  app.node(list)->set("AXVisibleChildren", ax::Value::array(visible));
  InstalledWorld world(std::move(state));
  std::vector<ax::Element> expected;
  for (NodeId id : ids) expected.push_back(ax::Element::node(50, id));
  expected.push_back(ax::Element::node(50, extra));
  EXPECT_EQ(childElements(ax::Element::node(50, list)), expected);
}

TEST(AxValueRendered, TogglesNumbersAndOtherKinds) {
  WorldState state;
  auto& app = state.addApp(60, "Prefs");
  const NodeId check = app.add(0, "AXCheckBox").set("AXValue", ax::Value::integer(1)).id;
  const NodeId toggle = app.add(0, "AXButton")
                            .set("AXValue", ax::Value::integer(0))
                            .set("AXRoleDescription", ax::Value::string("Toggle Button"))
                            .id;
  const NodeId tab = app.add(0, "AXRadioButton").set("AXValue", ax::Value::boolean(true)).id;
  const NodeId slider = app.add(0, "AXSlider").set("AXValue", ax::Value::integer(1)).id;
  const NodeId half = app.add(0, "AXSlider").set("AXValue", ax::Value::real(0.5)).id;
  const NodeId point = app.add(0, "AXGroup").set("AXValue", ax::Value::point({1, 2})).id;
  const NodeId text =
      app.add(0, "AXTextField").set("AXValue", ax::Value::attributedString("rich")).id;
  const NodeId tabByDescription = app.add(0, "AXButton")
                                      .set("AXValue", ax::Value::integer(1))
                                      .set("AXRoleDescription", ax::Value::string("Tab"))
                                      .id;
  InstalledWorld world(std::move(state));
  auto rendered = [](NodeId id) { return axValueRendered(ax::Element::node(60, id)); };
  EXPECT_EQ(rendered(check), "on");
  EXPECT_EQ(rendered(toggle), "off");
  EXPECT_EQ(rendered(slider), "1");
  EXPECT_EQ(rendered(half), "0.5");
  EXPECT_EQ(rendered(point), std::nullopt);
  EXPECT_EQ(rendered(text), "rich");
  EXPECT_EQ(rendered(tabByDescription), "on");
  EXPECT_EQ(rendered(tab), "on") << "a Boolean is a toggle's 1";
  EXPECT_EQ(axBool(ax::Element::node(60, tab), "AXValue"), true);
}

TEST(AxIdentity, ChromeIdThenSemanticThenHash) {
  WorldState state;
  auto& app = state.addApp(70, "Browser");
  const NodeId chrome = app.add(0, "AXButton").set("ChromeAXNodeId", ax::Value::integer(1234)).id;
  const NodeId button = app.add(0, "AXButton")
                            .title("OK")
                            .set("AXPosition", ax::Value::point({10.7, 20.2}))
                            .set("AXSize", ax::Value::size({30.9, 40}))
                            .id;
  const NodeId noFrame = app.add(0, "AXButton").title("Cancel").id;
  const NodeId negative = app.add(0, "AXButton").frame({-10.7, -0.5, 1, 1}).id;
  InstalledWorld world(std::move(state));
  EXPECT_EQ(axIdentity(ax::Element::node(70, chrome)), "chrome:1234");
  EXPECT_EQ(axIdentity(ax::Element::node(70, button)), "semantic:AXButton|OK|||10,20,30,40");
  EXPECT_EQ(
      axIdentity(ax::Element::node(70, noFrame)),
      "cf:" + std::to_string(static_cast<std::uint64_t>(ax::Element::node(70, noFrame).hash())));
  EXPECT_EQ(axIdentity(ax::Element::node(70, negative)), "semantic:AXButton||||-10,0,1,1");
}

TEST(AxReads, FailuresGiveNoValue) {
  WorldState state;
  auto& app = state.addApp(80, "Slow");
  Node& field = app.add(0, "AXTextField").value("secret");
  field.timeoutAttributes.insert("AXTitle");
  field.set("AXPosition", ax::Value::point({1, 2}));
  field.set("AXSize", ax::Value::string("wide"));
  const NodeId id = field.id;
  InstalledWorld world(std::move(state));
  const ax::Element e = ax::Element::node(80, id);
  EXPECT_EQ(axString(e, "AXTitle"), std::nullopt);
  EXPECT_EQ(axRect(e), std::nullopt) << "a size that is no size value";
  EXPECT_EQ(axElement(e, "AXRole"), std::nullopt);
  EXPECT_TRUE(axElements(e, "AXRole").empty());
  EXPECT_TRUE(axActionNames(ax::Element::node(80, 999)).empty());
  EXPECT_EQ(axString(ax::Element::node(80, 999), "AXRole"), std::nullopt);
  EXPECT_EQ(axPoint(e, "AXPosition"), (base::Point{1, 2}));
}

}  // namespace
}  // namespace tandrel
