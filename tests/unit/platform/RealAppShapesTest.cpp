// The shapes of real applications' trees in the simulated desktop: columns and untitled groups
// that draw nothing of their own, scroll areas whose content runs past their visible region,
// and an application that builds its tree only once asked to.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/util.h"
#include "platform/Desktop.h"
#include "platform/ax.h"
#include "platform/sim/World.h"

namespace platform {
namespace {

constexpr ax::Pid kRelay = 2101;
constexpr ax::Pid kTickers = 2102;
constexpr ax::Pid kSprout = 2103;

class ShapesTest : public ::testing::Test {
 protected:
  base::VirtualClock clock;
  base::ScopedClock scopedClock{clock};
  std::unique_ptr<ScopedDesktop> installed;

  sim::World& load(const std::string& scene) {
    const auto json = base::readFile(std::string(NEROLET_SOURCE_DIR) + "/tests/scenes/" + scene);
    EXPECT_TRUE(json) << scene;
    std::string error;
    std::shared_ptr<sim::World> world = sim::World::fromScene(json.value_or(""), &error);
    EXPECT_TRUE(world) << error;
    installed = std::make_unique<ScopedDesktop>(world);
    return installed->world();
  }
  ax::Element node(ax::Pid pid, std::string_view name) {
    const sim::NodeId id =
        installed->world().read([&](const sim::WorldState& s) { return s.app(pid)->find(name); });
    return ax::Element::node(pid, id);
  }
  std::string stringOf(const ax::Element& e, std::string_view attribute) {
    ax::Value v;
    if (ax::copyAttributeValue(e, attribute, v) != ax::kAXErrorSuccess) return "<unreadable>";
    return v.plainText().value_or("<not text>");
  }
  ax::Element hit(ax::Pid pid, double x, double y) {
    ax::Element found;
    EXPECT_EQ(ax::copyElementAtPosition(ax::createApplication(pid), static_cast<float>(x),
                                        static_cast<float>(y), found),
              ax::kAXErrorSuccess);
    return found;
  }
};

TEST_F(ShapesTest, ClickOnARowReachesTheRowThroughTheColumnsSpanningTheList) {
  sim::World& world = load("stock_market.json");
  // A spot of the MSFT row between its two cells: both columns cover it, and they come after
  // the rows, so they lie on top.
  const base::Point between{300, 132 + 28 + 14};
  EXPECT_EQ(hit(kTickers, between.x, between.y), node(kTickers, "quote1"));
  world.click(between);
  EXPECT_EQ(stringOf(node(kTickers, "chart"), "AXDescription"), "Price chart of MSFT, 1 day");
}

TEST_F(ShapesTest, UntitledGroupsAboveAWebAreaLetTheClickReachThePage) {
  load("electron_app.json");
  // Before the tree is built the web area is empty: a click on it reaches the web area, not
  // the innermost of the seven layout groups that cover it.
  EXPECT_EQ(hit(kSprout, 640, 400), node(kSprout, "web"));
  // A titled group or one with a behaviour draws: it still takes the click.
  ASSERT_TRUE(ax::setAttributeValue(ax::createApplication(kSprout), "AXManualAccessibility",
                                    ax::Value::boolean(true)) == ax::kAXErrorSuccess);
  EXPECT_EQ(hit(kSprout, 400, 770), node(kSprout, "composer"));
  EXPECT_EQ(hit(kSprout, 640, 600), node(kSprout, "web")) << "the page's blank spot";
}

TEST_F(ShapesTest, ContentScrolledOutOfAScrollAreaIsNotHitThroughIt) {
  load("chat_client.json");
  // The fourth message card was scrolled up out of the transcript; its frame lies over the
  // chat's title above the transcript's visible region.
  const ax::Element card = node(kRelay, "card3");
  ax::Value position;
  ASSERT_EQ(ax::copyAttributeValue(card, "AXPosition", position), ax::kAXErrorSuccess);
  EXPECT_EQ(position.asPoint()->y, 92) << "scrolled-out content keeps its ordinary frame";
  EXPECT_EQ(hit(kRelay, 410, 130), node(kRelay, "chatTitle"));
  // Inside the visible region the cards are hit as usual, and a row only partly scrolled into
  // view takes a click on its visible part.
  EXPECT_EQ(stringOf(hit(kRelay, 410, 285), "AXValue"), "Alice");
  EXPECT_EQ(hit(kRelay, 370, 755), node(kRelay, "chat9"));
}

TEST_F(ShapesTest, TheTreeAppearsOnlyAfterTheWakeAttributeIsSet) {
  sim::World& world = load("electron_app.json");
  const ax::Element app = ax::createApplication(kSprout);
  const ax::Element web = node(kSprout, "web");
  ax::Value children;
  ASSERT_EQ(ax::copyAttributeValue(web, "AXChildren", children), ax::kAXErrorSuccess);
  EXPECT_TRUE(children.asElementArray()->empty());
  // Another attribute does not wake it.
  EXPECT_EQ(ax::setAttributeValue(app, "AXEnhancedUserInterface", ax::Value::boolean(true)),
            ax::kAXErrorAttributeUnsupported);
  ASSERT_EQ(ax::copyAttributeValue(web, "AXChildren", children), ax::kAXErrorSuccess);
  EXPECT_TRUE(children.asElementArray()->empty());

  ASSERT_EQ(ax::setAttributeValue(app, "AXManualAccessibility", ax::Value::boolean(true)),
            ax::kAXErrorSuccess);
  ASSERT_EQ(ax::copyAttributeValue(web, "AXChildren", children), ax::kAXErrorSuccess);
  EXPECT_EQ(*children.asElementArray(), std::vector<ax::Element>{node(kSprout, "page")});
  ax::Value awake;
  ASSERT_EQ(ax::copyAttributeValue(app, "AXManualAccessibility", awake), ax::kAXErrorSuccess);
  EXPECT_EQ(awake.asBoolean(), true);

  // The wake survives the scene round trip a shared desktop makes after every change.
  const std::string json = world.toSceneJson();
  std::string error;
  std::optional<sim::WorldState> again = sim::parseScene(json, &error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(sim::sceneToJson(*again), json);
  EXPECT_EQ(again->app(kSprout)->wakeAttribute, "AXManualAccessibility");
  ASSERT_EQ(again->app(kSprout)->onWake.size(), 1u);
}

TEST_F(ShapesTest, WritingFalseLeavesTheTreeUnbuilt) {
  load("electron_app.json");
  ASSERT_EQ(ax::setAttributeValue(ax::createApplication(kSprout), "AXManualAccessibility",
                                  ax::Value::boolean(false)),
            ax::kAXErrorSuccess);
  ax::Value children;
  ASSERT_EQ(ax::copyAttributeValue(node(kSprout, "web"), "AXChildren", children),
            ax::kAXErrorSuccess);
  EXPECT_TRUE(children.asElementArray()->empty());
}

}  // namespace
}  // namespace platform
