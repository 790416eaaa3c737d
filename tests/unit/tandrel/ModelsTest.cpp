/*
 * Checks the two ways a snapshot becomes JSON: toJSON builds a document tree, and
 * appendCompactJSON writes the text straight onto a string. The first tests fix which keys the
 * tree holds, and the later ones require the direct text to equal the compact form of that tree. A
 * change to one writer therefore needs the same change in the other. Throughout, an unset optional
 * leaves its key out, while a plain member is written even at its default value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"
#include "tandrel/snapshot/Models.h"

namespace tandrel {
namespace {

using base::json::Json;

// Comparing the full key list catches extra keys as well as missing ones. The expected lists are
// alphabetical because items() walks the keys in that order.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// A node with what every node has: its number as id, index and element index, and its roles.
NodeJSON nodeOf(int number, std::string role, std::string displayRole) {
  NodeJSON node;
  node.id = std::to_string(number);
  node.index = number;
  node.elementIndex = std::to_string(number);
  node.role = std::move(role);
  node.displayRole = std::move(displayRole);
  return node;
}

// The key settable is present without being set because it is a plain boolean, unlike enabled and
// focused, which are optional and stay out here. Empty lists come out as [], so a reader can loop
// over them without testing for the key first.
TEST(NodeJSONWriter, AbsentOptionalsAreLeftOutAndListsAreAlwaysArrays) {
  const NodeJSON node = nodeOf(3, "AXGroup", "container");
  const Json json = toJSON(node);
  EXPECT_EQ(keysOf(json),
            (std::vector<std::string>{"actions", "children", "displayRole", "elementIndex", "id",
                                      "index", "role", "settable", "traits"}));
  EXPECT_EQ(json["children"], Json::array());
  EXPECT_EQ(json["traits"], Json::array());
  EXPECT_EQ(json["actions"], Json::array());
  EXPECT_EQ(json["index"], 3);
  EXPECT_EQ(json["id"], "3");
}

// Being set is what counts, not being true. A test on the value itself would lose the difference
// between "disabled" and "not known".
TEST(NodeJSONWriter, FalseBooleansAreWrittenNotDropped) {
  NodeJSON node;
  node.enabled = false;
  node.focused = false;
  const Json json = toJSON(node);
  ASSERT_TRUE(json.contains("enabled"));
  EXPECT_EQ(json["enabled"], false);
  EXPECT_EQ(json["focused"], false);
}

TEST(NodeJSONWriter, NestsChildrenAndBounds) {
  NodeJSON child;
  child.id = "1";
  child.name = "OK";
  NodeJSON parent;
  parent.bounds = RectJSON{1, 2, 3, 4};
  parent.children.push_back(child);
  const Json json = toJSON(parent);
  EXPECT_EQ(json["bounds"], (Json{{"x", 1.0}, {"y", 2.0}, {"width", 3.0}, {"height", 4.0}}));
  EXPECT_EQ(json["children"][0]["name"], "OK");
}

// The stats object appears although the test does not fill it in, since it is not optional.
TEST(SnapshotJSONWriter, MinimalSnapshotHasOnlyItsRequiredKeys) {
  SnapshotJSON snapshot;
  snapshot.app = "Editor";
  snapshot.pid = 42;
  snapshot.appStateText = "state";
  EXPECT_EQ(keysOf(toJSON(snapshot)),
            (std::vector<std::string>{"app", "appStateText", "pid", "stats"}));
  snapshot.bundleIdentifier = "com.example.editor";
  EXPECT_TRUE(toJSON(snapshot).contains("bundleIdentifier"));
}

// This compares whole objects, so a counter added to the stats must be added here too.
TEST(SnapshotJSONWriter, StatsCarryAllEightKeys) {
  const Json stats = toJSON(SnapshotStatsJSON{});
  EXPECT_EQ(stats, (Json{{"nodeCount", 0},
                         {"textCount", 0},
                         {"actionableCount", 0},
                         {"maxDepthVisited", 0},
                         {"truncated", false},
                         {"timedOut", false},
                         {"emptyWebAreaCount", 0},
                         {"collapsedRowCount", 0}}));
}

// 4000000000 is above the signed 32-bit maximum of 2147483647 and would print as -294967296 if it
// passed through such a type.
TEST(SnapshotJSONWriter, WindowIdStaysUnsigned) {
  SnapshotJSON snapshot;
  snapshot.windowId = 4000000000u;
  const std::string text = base::json::compact(toJSON(snapshot));
  EXPECT_NE(text.find("\"windowId\":4000000000"), std::string::npos) << text;
}

// JSON has no way to write NaN, so encoding stops with an error instead of putting some other
// value in its place.
TEST(SnapshotJSONWriter, NonFiniteNumberMakesEncodingFail) {
  SnapshotJSON snapshot;
  snapshot.windowServerBounds = RectJSON{std::numeric_limits<double>::quiet_NaN(), 0, 1, 1};
  EXPECT_THROW(base::json::pretty(toJSON(snapshot)), base::json::EncodingError);
}

// A state with every optional member set and texts that need escapes, replacement or nothing.
SnapshotJSON fullSnapshot() {
  NodeJSON leaf = nodeOf(2, "AXStaticText", "text");
  // Mixes characters that JSON must escape, such as quotes, backslashes and control characters,
  // with the slash and 0x7f, which it allows as they are.
  leaf.value = "tab\there \"quoted\" back\\slash /slash \x01\x1f\x7f \b\f\r";
  // Valid UTF-8 sequences of two, three and four bytes.
  leaf.selectedText = "caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x99\x82";
  // Invalid UTF-8: 0xc3 starts a two-byte sequence but "(" cannot continue it, and 0xff and 0xfe
  // occur in no valid text. Both writers must treat such bytes alike.
  leaf.placeholder = "broken \xc3( \xff\xfe end";
  // Number formatting is where two writers drift apart most easily, so the bounds in this fixture
  // include a negative zero, a huge exponent and fractions without an exact binary form.
  leaf.bounds = RectJSON{-0.0, 0.1, 1e300, -2.5};
  NodeJSON middle = nodeOf(1, "AXButton", "button");
  middle.traits = {"clickable", "offscreen"};
  middle.name = "";
  middle.enabled = false;
  middle.focused = true;
  middle.settable = true;
  middle.bounds = RectJSON{1.0 / 3.0, 9007199254740992.0, 4503599627370496.5, -7};
  middle.actions = {"AXPress", "AXShowMenu"};
  // The children are copies, so a test can change one leaf and leave the other alone. Tests below
  // reach them by position, as children[0] and children[1], and rely on the value and bounds set
  // above.
  middle.children = {leaf, leaf};
  SnapshotJSON snapshot;
  snapshot.app = "Ed\"itor";
  snapshot.bundleIdentifier = "com.example.editor";
  snapshot.pid = -3;
  snapshot.window = WindowJSON{"Untitled \n 1", RectJSON{10, 20, 300.25, 400}, middle};
  // A default node goes in last, at index 2, so that one tree holds both full and nearly empty
  // nodes.
  snapshot.window->tree.children.push_back(NodeJSON{});
  snapshot.windowId = 4000000000u;
  snapshot.windowOwnerPid = 77;
  snapshot.windowServerBounds = RectJSON{1e-7, 123456789.125, 0, 5};
  snapshot.screenshotPngBase64 = "iVBORw0KGgo=";
  snapshot.screenshotPixelWidth = 1200;
  snapshot.screenshotPixelHeight = 800;
  snapshot.appStateText = "App=com.example.editor (pid -3)\n\t0 button OK";
  snapshot.treeText = "0 button OK";
  snapshot.stats = SnapshotStatsJSON{15000, 12, 3, 64, true, false, 1, 2};
  return snapshot;
}

TEST(SnapshotJSONWriter, DirectTextIsTheDocumentsCompactText) {
  SnapshotJSON minimal;
  SnapshotJSON windowWithoutBounds;
  windowWithoutBounds.window = WindowJSON{};
  SnapshotJSON full = fullSnapshot();
  // Starts from the full state and removes optionals at several depths, which checks that
  // separators stay right when a member between two others is absent.
  SnapshotJSON fullWithoutOptionals = fullSnapshot();
  fullWithoutOptionals.bundleIdentifier.reset();
  fullWithoutOptionals.window->title.reset();
  fullWithoutOptionals.window->tree.enabled.reset();
  fullWithoutOptionals.window->tree.children[0].value.reset();
  fullWithoutOptionals.screenshotPngBase64.reset();
  fullWithoutOptionals.windowId.reset();
  for (const SnapshotJSON* snapshot :
       {&minimal, &windowWithoutBounds, &full, &fullWithoutOptionals}) {
    // The text starts non-empty to show that the writer appends and does not overwrite.
    std::string text = "prefix";
    appendCompactJSON(text, *snapshot);
    EXPECT_EQ(text, "prefix" + base::json::compact(toJSON(*snapshot)));
  }
}

TEST(SnapshotJSONWriter, DirectTextRefusesANonFiniteNumberAndLeavesTheTextAsItWas) {
  SnapshotJSON snapshot = fullSnapshot();
  // The bad number sits deep in the second child, after many members that can be written. A writer
  // that simply stopped there would leave half a document behind, so the text must be restored or
  // left untouched until success.
  snapshot.window->tree.children[1].bounds->width = std::numeric_limits<double>::infinity();
  std::string text = "kept";
  EXPECT_THROW(appendCompactJSON(text, snapshot), base::json::EncodingError);
  EXPECT_EQ(text, "kept");
}

// Only pid disappears for an app that is not running. The booleans active, hasWindow and running
// stay in as false.
TEST(RunningAppJSONWriter, NotRunningEntryHasNoPid) {
  RunningAppJSON app;
  app.name = "Maps";
  app.bundleIdentifier = "com.example.maps";
  app.lastUsed = "2024-05-01";
  const Json json = toJSON(app);
  EXPECT_FALSE(json.contains("pid"));
  EXPECT_EQ(json["running"], false);
  EXPECT_EQ(keysOf(json), (std::vector<std::string>{"active", "bundleIdentifier", "hasWindow",
                                                    "lastUsed", "name", "running"}));
}

}  // namespace
}  // namespace tandrel
