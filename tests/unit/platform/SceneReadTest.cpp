// Reading scene documents: deep scenes, and refusals that say which key of which element.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/cg.h"
#include "platform/sim/World.h"

namespace platform {
namespace {

using sim::NodeId;

// An application whose tree is one chain `depth` elements deep, the innermost with id "leaf".
std::string chainScene(int depth) {
  // The first loop opens depth - 1 groups, each with one object and one children array, and the
  // second loop closes them with as many "]}" pairs. A depth of 3 gives two groups around the
  // leaf, and a depth of 1 gives the leaf alone. Both loops must run the same number of times or
  // the text is not JSON.
  std::string scene = R"({"apps": [{"pid": 7, "tree": [)";
  for (int i = 1; i < depth; ++i) scene += R"({"role": "AXGroup", "children": [)";
  scene += R"({"id": "leaf", "role": "AXButton"})";
  for (int i = 1; i < depth; ++i) scene += "]}";
  return scene + "]}]}";
}

TEST(SceneRead, ElementsTensOfThousandsOfLevelsDeepAreRead) {
  // A reader or a destructor that called itself once per level would need 30000 nested calls here.
  constexpr int kDepth = 30000;
  std::string error;
  const auto state = sim::parseScene(chainScene(kDepth), &error);
  ASSERT_TRUE(state) << error;
  const sim::Application& app = state->apps.at(0);
  const NodeId leaf = app.find("leaf");
  // Numbers start at 1, since 0 is the application itself, so the innermost of 30000 elements in a
  // single chain gets 30000.
  ASSERT_EQ(leaf, NodeId{kDepth});  // numbered depth first
  int levels = 0;
  // Climbs from the leaf by parent links and stops at node 0, which is not counted as a level.
  for (NodeId id = leaf; id != 0; id = app.node(id)->parent) {
    const sim::Node* node = app.node(id);
    ASSERT_NE(node, nullptr);
    const sim::Node* parent = app.node(node->parent);
    // Checks the downward link against the upward one just followed. For the outermost element the
    // parent is node 0, whose only child is then 1.
    ASSERT_EQ(parent->children, std::vector<NodeId>{id});
    ++levels;
  }
  EXPECT_EQ(levels, kDepth);
}

// An element without a "nid" takes the number after the one given before it. The first window's
// subtree gets 1 to 4, "w2" sets its own number to 9, and its child "c" carries on with 10.
TEST(SceneRead, ElementsAreNumberedDepthFirstInDocumentOrder) {
  std::string error;
  const auto state = sim::parseScene(R"({"apps": [{"pid": 7, "tree": [
      {"id": "w1", "children": [{"id": "a", "children": [{"id": "a1"}]}, {"id": "b"}]},
      {"id": "w2", "nid": 9, "children": [{"id": "c"}]}]}]})",
                                     &error);
  ASSERT_TRUE(state) << error;
  const sim::Application& app = state->apps.at(0);
  const std::vector<std::pair<const char*, NodeId>> expected = {{"w1", 1}, {"a", 2},  {"a1", 3},
                                                                {"b", 4},  {"w2", 9}, {"c", 10}};
  for (const auto& [name, id] : expected) EXPECT_EQ(app.find(name), id) << name;
  // Node 0 holds the top-level elements in document order, and the gap between 4 and 9 leaves no
  // trace in the list.
  EXPECT_EQ(app.node(0)->children, (std::vector<NodeId>{1, 9}));
  EXPECT_EQ(app.node(1)->children, (std::vector<NodeId>{2, 4}));
  EXPECT_EQ(app.node(10)->parent, NodeId{9});
}

// Repeats open and close the same number of times around inner, so close must end exactly what one
// open began. With "[", "1", "]" and 2 levels the result is [[1]]; with 0 levels it is inner
// alone.
std::string nested(const std::string& open, const std::string& inner, const std::string& close,
                   int levels) {
  std::string out;
  for (int i = 0; i < levels; ++i) out += open;
  out += inner;
  for (int i = 0; i < levels; ++i) out += close;
  return out;
}

// Uses 200 levels, below the 256 that the refusal messages further down give as the limit, for
// arrays in an element's value and for dictionaries in a window's entry.
TEST(SceneRead, ValuesNestedWithinTheLimitAreRead) {
  std::string error;
  const std::string value = nested("[", R"("x")", "]", 200);
  const auto state =
      sim::parseScene(R"({"apps": [{"pid": 7, "tree": [{"id": "b", "value": )" + value +
                          R"(}]}], "windows": [{"number": 1, "entry": {"k": )" +
                          nested(R"({"d": )", "1", "}", 200) + "}}]}",
                      &error);
  ASSERT_TRUE(state) << error;
  // The scene's "value" key is looked up as the attribute AXValue, on node 1 because the tree has
  // a single element.
  const ax::Value* v = state->apps.at(0).node(1)->find("AXValue");
  ASSERT_NE(v, nullptr);
  int depth = 0;
  while (v->isArray()) {
    // Has to stop the test on a wrong size, because front() on an empty array is undefined.
    ASSERT_EQ(v->asArray()->size(), 1u);
    v = &v->asArray()->front();
    ++depth;
  }
  EXPECT_EQ(depth, 200);
  EXPECT_EQ(*v->asString(), "x");
  const cf::Value* entry = &state->windows.at(0).entryOverrides.at("k");
  // The walk ends when asDictionary() gives null, which happens at the innermost integer, so depth
  // counts the dictionaries passed.
  for (depth = 0; entry->asDictionary(); ++depth) entry = entry->find("d");
  EXPECT_EQ(depth, 200);
  EXPECT_EQ(entry->asInteger(), 1);
}

// An {"array": ...} object is a notation for its content and adds no level of its own. That is why
// 100000 of them pass a limit of 256 and the value read is the plain string "x", not an array.
TEST(SceneRead, ArrayWrappersAroundAValueDoNotNestIt) {
  std::string error;
  const auto state = sim::parseScene(R"({"apps": [{"pid": 7, "tree": [{"id": "b", "value": )" +
                                         nested(R"({"array": )", R"("x")", "}", 100000) + "}]}]}",
                                     &error);
  ASSERT_TRUE(state) << error;
  EXPECT_EQ(*state->apps.at(0).node(1)->find("AXValue")->asString(), "x");
}

TEST(SceneRead, MenuShortcutModifiersAreNamedInAnyCase) {
  struct Case {
    std::string name;
    std::uint64_t flags;
  };
  // The four names are written in lower, capitalised, upper and mixed case, so a comparison that
  // folds just one of these forms fails on another.
  for (const Case& c :
       {Case{"cmd", cg::kCGEventFlagMaskCommand}, Case{"Shift", cg::kCGEventFlagMaskShift},
        Case{"OPTION", cg::kCGEventFlagMaskAlternate}, Case{"cTrL", cg::kCGEventFlagMaskControl}}) {
    std::string error;
    const auto state =
        sim::parseScene(R"({"apps": [{"pid": 7, "menuShortcuts": [{"key": "n", "modifiers": [")" +
                            c.name + R"("]}]}]})",
                        &error);
    ASSERT_TRUE(state) << c.name << ": " << error;
    // Compares the whole mask, so a stray extra modifier bit fails too.
    EXPECT_EQ(state->apps.at(0).menuShortcuts.at(0).modifiers, c.flags) << c.name;
  }
}

// One scene that must be refused and the message it must give. The name becomes part of the test's
// name, so it has to be unique and made of letters and digits.
struct Refusal {
  std::string name;
  std::string scene;
  std::string error;  // the whole message
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Refusal's namespace.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}

class SceneRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(SceneRefusal, NamesTheKeyAndTheElement) {
  std::string error;
  EXPECT_FALSE(sim::parseScene(GetParam().scene, &error));
  // Compares the full text, so a right complaint about the wrong key or element still fails.
  EXPECT_EQ(error, GetParam().error);
}

// Far past the limit of 256 and shared by the two cases that nest too deeply, one in an element's
// attributes and one in a window's entry.
const std::string kDeepValue = nested("[", "1", "]", 100000);

// The expected place depends on what is known of the element: an id where it has one, otherwise
// the path of indexes, shortened in the middle when long. In the shortened case 11 children arrays
// wrap the faulty element, which makes it level 12. In the malformed scene the unexpected brace is
// the 13th character, hence column 13. An integer key refuses a fraction such as 1.5 as well as a
// string.
INSTANTIATE_TEST_SUITE_P(
    Scenes, SceneRefusal,
    ::testing::Values(
        Refusal{"AppFlag", R"({"apps": [{"pid": 1, "hung": "yes"}]})",
                "scene: apps[0].hung: expected true or false"},
        Refusal{"ElementFlagById",
                R"({"apps": [{"pid": 1, "tree": [{"id": "send", "secure": 1}]}]})",
                "scene: apps[0] element \"send\".secure: expected true or false"},
        Refusal{
            "ElementCountByPath",
            R"({"apps": [{"pid": 1, "tree": [{"children": [{}, {"vanishAfterReads": "x"}]}]}]})",
            "scene: apps[0].tree[0].children[1].vanishAfterReads: expected an integer"},
        Refusal{"DeepElementByShortenedPath",
                R"({"apps": [{"pid": 1, "tree": [)" +
                    nested(R"({"children": [)", R"({"hidden": 0})", "]}", 11) + "]}]}",
                "scene: apps[0].tree[0]...children[0] (12 levels deep).hidden: expected true or "
                "false"},
        Refusal{"AttributeFlag",
                R"({"apps": [{"pid": 1, "tree": [{"id": "b", "enabled": "no"}]}]})",
                "scene: app 1 element b.enabled: expected true or false"},
        Refusal{
            "EffectPid",
            R"({"apps": [{"pid": 1, "tree": [{"id": "b", "on": {"click": [{"do": "activate", "pid": "x"}]}}]}]})",
            "scene: app 1 element b.on.click[0].pid: expected an integer"},
        Refusal{
            "ElementValuePid",
            R"({"apps": [{"pid": 1, "tree": [{"id": "b", "value": {"element": "b", "pid": 1.5}}]}]})",
            "scene: app 1 element b.value.pid: expected an integer"},
        Refusal{"DeepValue",
                R"({"apps": [{"pid": 1, "tree": [{"id": "b", "attributes": {"AXRows": )" +
                    kDeepValue + "}}]}]}",
                "scene: app 1 element b.attributes.AXRows: values nested deeper than 256 levels"},
        Refusal{"DeepWindowEntry",
                R"({"windows": [{"number": 3, "entry": {"kCGWindowName": )" + kDeepValue + "}}]}",
                "scene: windows[0].entry.kCGWindowName: values nested deeper than 256 levels"},
        Refusal{"AppAttributesNotAnObject", R"({"apps": [{"pid": 1, "attributes": [1]}]})",
                "scene: apps[0].attributes: expected an object"},
        Refusal{"MenuShortcutKeyCode",
                R"({"apps": [{"pid": 1, "menuShortcuts": [{"keyCode": "s"}]}]})",
                "scene: app 1.menuShortcuts[0].keyCode: expected an integer"},
        // Lowered by Unicode's rules, the fullwidth letters stay fullwidth.
        Refusal{
            "MenuShortcutModifier",
            R"({"apps": [{"pid": 1, "menuShortcuts": [{"key": "n", "modifiers": ["ＣＭＤ"]}]}]})",
            "scene: app 1.menuShortcuts[0].modifiers: unknown modifier ＣＭＤ"},
        Refusal{"BrowserAnswer",
                R"({"apps": [{"pid": 1, "browser": {"answers": [{"result": 5}]}}]})",
                "scene: app 1.browser.answers[0].result: expected a string"},
        Refusal{"ScreenNotAnObject", R"({"screens": [5]})",
                "scene: screens[0]: expected an object"},
        Refusal{"ScreenNumberOutOfRange",
                R"({"screens": [{"frame": [0, 0, 10, 10], "number": -1}]})",
                "scene: screens[0].number: expected an integer from 0 to 4294967295"},
        Refusal{"Trust", R"({"trust": {"accessibility": "yes"}})",
                "scene: trust.accessibility: expected true or false"},
        Refusal{"WindowLayer", R"({"windows": [{"number": 1, "layer": "top"}]})",
                "scene: windows[0].layer: expected an integer"},
        Refusal{"SpotlightUses", R"({"spotlight": [{"uses": "many"}]})",
                "scene: spotlight[0].uses: expected an integer"},
        Refusal{"WindowMove", R"({"failures": {"windowMoves": [{"window": "w"}]}})",
                "scene: failures.windowMoves[0].window: expected an integer"},
        Refusal{"ScheduledPid", R"({"scheduled": [{"pid": "a"}]})",
                "scene: scheduled[0].pid: expected an integer"},
        Refusal{"NotJson", R"({"apps": [1,})",
                "the scene is not valid JSON: parse error at line 1, column 13: syntax error "
                "while parsing value - unexpected '}'; expected '[', '{', or a literal"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace platform
