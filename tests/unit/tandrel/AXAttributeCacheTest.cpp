/*
 * Holds the attribute cache to two promises: its answers equal those of the uncached ax functions,
 * and it sends few requests to the application. Each test installs a simulated desktop from a
 * scene file, builds elements from a pid and node ids, and reads them through a cache that starts
 * empty. The equality test compares with single reads made at the same moment, the counting test
 * takes differences of the world's request counter, and the last test destroys an element before
 * the cache has seen it.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestWorld.h"
#include "platform/Desktop.h"
#include "support/Desktops.h"
#include "tandrel/snapshot/AXAttributeCache.h"

namespace tandrel {
namespace {

namespace ax = platform::ax;

// Every element of an application, the application element first.
std::vector<AXElement> allElements(platform::sim::World& world, ax::Pid pid) {
  return world.read([&](const platform::sim::WorldState& s) {
    std::vector<AXElement> out;
    for (const platform::sim::Node& node : s.app(pid)->nodes) {
      // Node id 0 is the application itself and is built from the pid alone; other ids name an
      // element only together with the pid.
      out.push_back(node.id == 0 ? ax::Element::application(pid) : ax::Element::node(pid, node.id));
    }
    return out;
  });
}

// The cache answers every read exactly as the single reads do, for every element of desktops
// of many shapes (the demo desktop's applications and trees like real applications').
TEST(AXAttributeCache, AnswersAsTheSingleReadsDo) {
  for (const auto& [scene, pids] :
       {std::pair<std::string, std::vector<ax::Pid>>{"chat_client.json", {2101}},
        {"stock_market.json", {2102}},
        {"electron_app.json", {2103}},
        {"../../share/desktops/demo.json", {412, 1187, 1240, 1302, 1355, 1421}}}) {
    support::TestDesktop desktop;
    platform::sim::World& world = desktop.install(support::sceneWorld(scene));
    for (ax::Pid pid : pids) {
      SCOPED_TRACE(scene + " pid " + std::to_string(pid));
      // One cache serves all elements of an application, so an answer filed under the wrong
      // element or attribute would differ from the direct read.
      AXAttributeCache reads;
      for (const AXElement& element : allElements(world, pid)) {
        for (const char* attribute :
             {"AXRole", "AXSubrole", "AXTitle", "AXDescription", "AXValue", "AXPlaceholderValue",
              "AXSelectedText", "AXRoleDescription", "AXIdentifier"}) {
          EXPECT_EQ(reads.string(element, attribute), axString(element, attribute)) << attribute;
        }
        for (const char* attribute : {"AXEnabled", "AXFocused", "AXSelected", "AXModal"}) {
          EXPECT_EQ(reads.boolean(element, attribute), axBool(element, attribute)) << attribute;
        }
        EXPECT_EQ(reads.element(element, "AXTitleUIElement"),
                  axElement(element, "AXTitleUIElement"));
        EXPECT_EQ(reads.element(element, "AXParent"), axElement(element, "AXParent"));
        EXPECT_EQ(reads.rect(element), axRect(element));
        EXPECT_EQ(reads.valueRendered(element), axValueRendered(element));
        EXPECT_EQ(reads.actionNames(element), axActionNames(element));
        EXPECT_EQ(reads.isSettable(element, "AXValue"), axIsSettable(element, "AXValue"));
        EXPECT_EQ(reads.childElements(element), childElements(element));
      }
    }
  }
}

TEST(AXAttributeCache, OneRequestPerElementForTheBatchAndNoneForAnAttributeReadAgain) {
  support::TestDesktop desktop;
  platform::sim::World& world = desktop.install(support::sceneWorld("chat_client.json"));
  const AXElement composer = ax::Element::node(
      2101, world.read([](const auto& s) { return s.app(2101)->find("composer"); }));
  AXAttributeCache reads;
  // The counter covers the whole world and is not reset, so the checks subtract this starting
  // value.
  const std::uint64_t start = world.accessibilityRequestCount();
  EXPECT_EQ(reads.string(composer, "AXRole"), "AXTextArea");
  // The AXRole read has already fetched the batch. These reads, and the frame, children and
  // rendered value after them, must be answered from it.
  for (const std::string& attribute : AXAttributeCache::batchedAttributes()) {
    reads.string(composer, attribute);
  }
  reads.rect(composer);
  reads.childElements(composer);
  reads.valueRendered(composer);
  EXPECT_EQ(world.accessibilityRequestCount() - start, 1u) << "the batch";
  // Actions, settability and an attribute outside the batch cost one request each, so the count
  // goes from 1 to 1 + 3 = 4.
  reads.actionNames(composer);
  reads.isSettable(composer, "AXValue");
  reads.string(composer, "AXIdentifier");  // outside the batch
  EXPECT_EQ(world.accessibilityRequestCount() - start, 4u);
  reads.actionNames(composer);
  reads.isSettable(composer, "AXValue");
  reads.string(composer, "AXIdentifier");
  EXPECT_EQ(world.accessibilityRequestCount() - start, 4u) << "every answer is kept";
}

TEST(AXAttributeCache, AnElementGoneBeforeItsFirstReadReadsAsNothing) {
  support::TestDesktop desktop;
  platform::sim::World& world = desktop.install(support::sceneWorld("chat_client.json"));
  const platform::sim::NodeId send =
      world.read([](const auto& s) { return s.app(2101)->find("send"); });
  // Has to happen before the first read: the cache keeps what it has fetched and could otherwise
  // answer from that.
  world.runEffect(2101, send, platform::sim::Effect::of(platform::sim::Effect::Kind::kDestroy));
  AXAttributeCache reads;
  const AXElement gone = ax::Element::node(2101, send);
  EXPECT_EQ(reads.string(gone, "AXRole"), std::nullopt);
  EXPECT_EQ(reads.rect(gone), std::nullopt);
  EXPECT_TRUE(reads.actionNames(gone).empty());
  EXPECT_FALSE(reads.isSettable(gone, "AXValue"));
  EXPECT_TRUE(reads.childElements(gone).empty());
}

}  // namespace
}  // namespace tandrel
