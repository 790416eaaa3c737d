/*
 * Checks how an accessibility element turns into one line of snapshot text. displayRole and traits
 * read a simulated element through an AXAttributeCache, displaySegments picks the texts worth
 * showing, and renderedLine joins index, role, traits, texts and actions. The rendering tests fill
 * in a NodeJSON by hand and need no world, while the others must install one before they read any
 * element. The header for additional windows is checked last.
 */
#include <gtest/gtest.h>

#include "TestWorld.h"
#include "tandrel/snapshot/NodeLines.h"

namespace tandrel {
namespace {

namespace ax = platform::ax;
using testing::InstalledWorld;
using testing::Node;
using testing::NodeId;
using testing::WorldState;

// Role, traits and texts stay unset, so a test sees only the parts it adds itself.
NodeJSON node(std::int64_t index) {
  NodeJSON n;
  n.index = index;
  n.id = n.elementIndex = std::to_string(index);
  return n;
}

// The parts keep a fixed order: index, display role, traits in parentheses, then the texts joined
// by commas. The name stands without a label, while the placeholder carries one.
TEST(RenderedLine, WorkedExamples) {
  NodeJSON field = node(12);
  field.role = "AXTextField";
  field.displayRole = "text field";
  field.traits = {"settable", "focused", "string"};
  field.name = "Search";
  field.placeholder = "Search mail";
  EXPECT_EQ(renderedLine(field),
            "12 text field (settable, focused, string) Search, Placeholder: Search mail");

  NodeJSON slider = node(5);
  slider.role = "AXSlider";
  slider.displayRole = "slider";
  slider.traits = {"settable"};
  slider.name = "Volume";
  slider.value = "50";
  // Actions lose their AX prefix and follow the texts after a space, not a comma.
  slider.actions = {"AXIncrement", "AXDecrement"};
  EXPECT_EQ(renderedLine(slider),
            "5 slider (settable) Volume, Value: 50 Secondary Actions: Increment, Decrement");
}

// Without a display role the line does not fall back to the raw role, so AXMenuBarItem is not
// printed. None of its three actions is listed either.
TEST(RenderedLine, BareIndexAndMenuBarItem) {
  EXPECT_EQ(renderedLine(node(7)), "7");
  NodeJSON item = node(3);
  item.role = "AXMenuBarItem";
  item.name = "File";
  item.actions = {"AXPress", "AXCancel", "AXPick"};
  EXPECT_EQ(renderedLine(item), "3 File");
}

// Texts are compared after trimming, so " Title " repeats the name and is dropped, and a value of
// only spaces counts as absent. A placeholder equal to the value is dropped as well, leaving the
// value.
TEST(DisplaySegments, DuplicatesAndBlanksAreDropped) {
  NodeJSON same = node(0);
  same.name = "Title";
  same.value = " Title ";
  EXPECT_EQ(displaySegments(same), (std::vector<std::string>{"Title"}));

  NodeJSON placeholderIsValue = node(0);
  placeholderIsValue.value = "abc";
  placeholderIsValue.placeholder = "abc";
  EXPECT_EQ(displaySegments(placeholderIsValue), (std::vector<std::string>{"abc"}));

  // A value on its own has no label. Compare the slider above, where a name comes first and the
  // value is written as "Value: 50".
  NodeJSON valueOnly = node(0);
  valueOnly.value = "42";
  EXPECT_EQ(displaySegments(valueOnly), (std::vector<std::string>{"42"}));

  NodeJSON blankValue = node(0);
  blankValue.name = "Name";
  blankValue.value = "   ";
  EXPECT_EQ(displaySegments(blankValue), (std::vector<std::string>{"Name"}));

  NodeJSON placeholderOnly = node(0);
  placeholderOnly.placeholder = "Type here";
  EXPECT_EQ(displaySegments(placeholderOnly), (std::vector<std::string>{"Placeholder: Type here"}));
}

TEST(DisplayRole, TableOfRoles) {
  WorldState state;
  auto& app = state.addApp(10, "App");
  const NodeId group =
      app.add(0, "AXGroup").set("AXRoleDescription", ax::Value::string("Group")).id;
  const NodeId webPlain = app.add(0, "AXWebArea").id;
  const NodeId webDescribed =
      app.add(0, "AXWebArea").set("AXRoleDescription", ax::Value::string("Web Content")).id;
  const NodeId described =
      app.add(0, "AXButton").set("AXRoleDescription", ax::Value::string(" Push BUTTON")).id;
  const NodeId blankDescription =
      app.add(0, "AXSplitGroup").set("AXRoleDescription", ax::Value::string("  ")).id;
  const NodeId plain = app.add(0, "AXSplitGroup").id;
  InstalledWorld world(std::move(state));
  AXAttributeCache reads;
  // The role is passed separately from the element, so one element can be asked about under
  // several roles.
  auto role = [&reads](NodeId id, const char* r) {
    return displayRole(reads, ax::Element::node(10, id), r);
  };
  // The group element is described as "Group", yet these four answers ignore that: for these roles
  // the role passed in decides.
  EXPECT_EQ(role(group, "AXGroup"), "container");
  EXPECT_EQ(role(group, "AXRow"), "row");
  EXPECT_EQ(role(group, "AXMenuBarItem"), "");
  EXPECT_EQ(role(group, "AXLink"), "link");
  EXPECT_EQ(role(webPlain, "AXWebArea"), "HTML content");
  // A web area keeps its description as written, while the button's is lower-cased with its
  // leading space left in place. A blank description counts as none, and the words are then taken
  // from the role: AXSplitGroup gives "split group".
  EXPECT_EQ(role(webDescribed, "AXWebArea"), "Web Content");
  EXPECT_EQ(role(described, "AXButton"), " push button");
  EXPECT_EQ(role(blankDescription, "AXSplitGroup"), "split group");
  EXPECT_EQ(role(plain, "AXSplitGroup"), "split group");
}

TEST(Traits, OrderAndSources) {
  WorldState state;
  auto& app = state.addApp(10, "App");
  const NodeId field =
      app.add(0, "AXTextField").value("").set("AXSelected", ax::Value::boolean(true)).id;
  const NodeId bare = app.add(0, "AXButton").id;
  InstalledWorld world(std::move(state));
  AXAttributeCache reads;
  // The order of the result is fixed and differs from the order of the arguments: the last
  // argument, false here, yields "disabled" at the front. The last two traits come from the
  // element's own attributes, which the bare button lacks.
  EXPECT_EQ(traits(reads, ax::Element::node(10, field), true, true, false),
            (std::vector<std::string>{"disabled", "settable", "focused", "string", "selected"}));
  // An unknown state must not read as a negative one: nullopt as the last argument adds no
  // "disabled", just as true adds none.
  EXPECT_TRUE(traits(reads, ax::Element::node(10, bare), false, false, std::nullopt).empty());
  EXPECT_TRUE(traits(reads, ax::Element::node(10, bare), false, std::nullopt, true).empty());
}

// The kind is the subrole without AX in lower case, so AXStandardWindow becomes "standardwindow"
// and not two words. Without a subrole it is "window", which gives the doubled "window window".
// Titles are trimmed, and a blank one drops the quotes too.
TEST(AuxiliaryWindowHeader, KindAndTitle) {
  WorldState state;
  auto& app = state.addApp(10, "App");
  const NodeId dialog =
      app.add(0, "AXWindow").title(" Export ").set("AXSubrole", ax::Value::string("AXDialog")).id;
  const NodeId standard =
      app.add(0, "AXWindow").set("AXSubrole", ax::Value::string("AXStandardWindow")).id;
  const NodeId plain = app.add(0, "AXWindow").title("  ").id;
  InstalledWorld world(std::move(state));
  EXPECT_EQ(auxiliaryWindowHeader(ax::Element::node(10, dialog)),
            "── dialog window \"Export\" (open over the main window; indices continue) ──");
  EXPECT_EQ(auxiliaryWindowHeader(ax::Element::node(10, standard)),
            "── standardwindow window (open over the main window; indices continue) ──");
  EXPECT_EQ(auxiliaryWindowHeader(ax::Element::node(10, plain)),
            "── window window (open over the main window; indices continue) ──");
}

}  // namespace
}  // namespace tandrel
