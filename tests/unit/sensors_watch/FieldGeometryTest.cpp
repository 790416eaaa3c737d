#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sensors/watch/FieldGeometry.h"
#include "sensors_support/SensorTestSupport.h"

namespace sensors::watch {
namespace {

using platform::ax::Value;
using platform::sim::NodeId;
using platform::sim::WorldState;
using testing::InstalledWorld;
using testing::VirtualTime;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct ScaleCase {
  const char* name;
  base::Rect window;
  base::Rect content;
  std::optional<double> scale;
};

TEST(FieldGeometryScale, FromWindowAndContentRoot) {
  const ScaleCase cases[] = {
      {"content at 1/1.2 of the window", {0, 25, 900, 600}, {0, 20.833, 750, 500}, 1.2},
      {"within 0.01 of 1 is no scale", {0, 25, 900, 600}, {0, 25, 896, 597}, std::nullopt},
      {"exactly the window", {0, 25, 900, 600}, {0, 25, 900, 600}, std::nullopt},
      {"origin shifted by a side bar", {0, 25, 900, 600}, {200, 20.833, 750, 500}, std::nullopt},
      {"one size agrees, the other not", {0, 0, 900, 600}, {0, 0, 750, 300}, std::nullopt},
      {"zero-width content", {0, 25, 900, 600}, {0, 20, 0, 500}, std::nullopt},
      {"zero-height window", {0, 25, 900, 0}, {0, 20, 750, 500}, std::nullopt},
      {"not a number", {0, 25, 900, 600}, {0, kNaN, 750, 500}, std::nullopt},
      {"infinite window",
       {0, 25, std::numeric_limits<double>::infinity(), 600},
       {0, 20, 750, 500},
       std::nullopt},
      {"negative sizes are standardised", {900, 625, -900, -600}, {750, 520.833, -750, -500}, 1.2},
      {"content at half size", {100, 50, 800, 600}, {50, 25, 400, 300}, 2.0},
  };
  for (const auto& c : cases) {
    auto got = FieldGeometryScale::make(c.window, c.content);
    ASSERT_EQ(got.has_value(), c.scale.has_value()) << c.name;
    if (got) {
      EXPECT_NEAR(got->scale, *c.scale, 1e-3) << c.name;
    }
  }
}

// A window with a content root and a field some levels below it.
struct ScaledDesk {
  WorldState state;
  NodeId window = 0, root = 0, field = 0;
  explicit ScaledDesk(std::string rootRole = "AXGroup", int extraLevels = 0) {
    auto& app = state.addApp(5, "Scaled", "com.example.scaled");
    window = app.add(0, "AXWindow", "win").frame({0, 25, 900, 600}).id;
    root = app.add(window, rootRole, "root").frame({0, 20.833, 750, 500}).id;
    NodeId parent = root;
    for (int i = 0; i < extraLevels; ++i) parent = app.add(parent, "AXGroup").id;
    field = app.add(parent, "AXTextArea", "field").frame({100, 200, 300, 20}).id;
  }
  platform::ax::Element el(NodeId id) const { return platform::ax::Element::node(5, id); }
};

TEST(FieldGeometryScale, FoundThroughTheGroupDirectlyUnderTheWindow) {
  VirtualTime time;
  ScaledDesk d("AXGroup", 3);
  InstalledWorld w(d.state);
  auto scale = fieldGeometryScale(d.el(d.field), d.el(d.window));
  ASSERT_TRUE(scale);
  EXPECT_NEAR(scale->scale, 1.2, 1e-4);
  EXPECT_FALSE(fieldGeometryScale(d.el(d.field), std::nullopt)) << "no window, no scale";
}

TEST(FieldGeometryScale, ContentRootsThatAreNoGroupGiveNoScale) {
  for (const char* role : {"AXScrollArea", "AXWebArea"}) {
    VirtualTime time;
    ScaledDesk d(role);
    InstalledWorld w(d.state);
    EXPECT_FALSE(fieldGeometryScale(d.el(d.field), d.el(d.window))) << role;
  }
}

TEST(FieldGeometryScale, SearchStopsAfterThirtyTwoParents) {
  {
    VirtualTime time;
    ScaledDesk d("AXGroup", 30);  // the field 32 levels below the window
    InstalledWorld w(d.state);
    EXPECT_TRUE(fieldGeometryScale(d.el(d.field), d.el(d.window)));
  }
  {
    VirtualTime time;
    ScaledDesk d("AXGroup", 31);
    InstalledWorld w(d.state);
    EXPECT_FALSE(fieldGeometryScale(d.el(d.field), d.el(d.window)));
  }
}

TEST(FieldGeometryScale, WindowWithoutFrameOrUnrelatedWindowGivesNoScale) {
  VirtualTime time;
  ScaledDesk d;
  d.state.app(5)->node(d.window)->erase("AXSize");
  NodeId other = d.state.app(5)->add(0, "AXWindow", "other").frame({0, 25, 900, 600}).id;
  InstalledWorld w(d.state);
  EXPECT_FALSE(fieldGeometryScale(d.el(d.field), d.el(d.window)));
  // The walk reaches the application element, whose parent does not read.
  EXPECT_FALSE(fieldGeometryScale(d.el(d.field), d.el(other)));
}

// A one-line field: AXBoundsForRange lays the text out from its position, 8 points a unit.
struct CaretDesk {
  WorldState state;
  NodeId field = 0;
  CaretDesk(Value range, base::Rect frame = {100, 200, 300, 20}) {
    auto& app = state.addApp(6, "Editor", "com.example.editor");
    NodeId win = app.add(0, "AXWindow", "win").frame({0, 0, 800, 600}).id;
    field = app.add(win, "AXTextField", "field").frame(frame).value("Hello world").id;
    app.node(field)->set("AXSelectedTextRange", std::move(range));
  }
  platform::ax::Element el() const { return platform::ax::Element::node(6, field); }
};

TEST(CaretBounds, AfterTheCharacterBeforeAnEmptySelection) {
  VirtualTime time;
  CaretDesk d(Value::range({5, 0}));
  InstalledWorld w(d.state);
  auto caret = caretBounds(d.el());
  ASSERT_TRUE(caret);
  // The fifth character spans 132..140; the caret stands at its right edge.
  EXPECT_EQ(*caret, (std::array<double, 4>{140, 200, 2, 20}));
}

TEST(CaretBounds, AtTheStartAsksTheEmptyRangeUnchanged) {
  VirtualTime time;
  CaretDesk d(Value::range({0, 0}));
  InstalledWorld w(d.state);
  auto caret = caretBounds(d.el());
  ASSERT_TRUE(caret);
  EXPECT_EQ((*caret)[0], 100);
  EXPECT_EQ((*caret)[1], 200);
  EXPECT_EQ((*caret)[3], 20);
}

TEST(CaretBounds, SelectionGivesItsLeftEdgeAndHeightWithinLimits) {
  {
    VirtualTime time;
    CaretDesk d(Value::range({2, 3}), {100, 200, 300, 45});
    InstalledWorld w(d.state);
    auto caret = caretBounds(d.el());
    ASSERT_TRUE(caret);
    EXPECT_EQ(*caret, (std::array<double, 4>{116, 200, 2, 45}));
  }
  for (double height : {0.0, 250.0, kNaN}) {
    VirtualTime time;
    CaretDesk d(Value::range({2, 3}), {100, 200, 300, height});
    InstalledWorld w(d.state);
    EXPECT_FALSE(caretBounds(d.el())) << height;
  }
}

// A caret past the largest number would be written as a believable 0.
TEST(CaretBounds, AnEdgePastTheLargestNumberGivesNoCaret) {
  VirtualTime time;
  CaretDesk d(Value::range({5, 0}), {1.7e308, 200, 300, 20});
  d.state.app(6)->node(d.field)->charWidth = 1e308;
  InstalledWorld w(d.state);
  EXPECT_FALSE(caretBounds(d.el()));
}

TEST(CaretBounds, NoRangeNoCaret) {
  VirtualTime time;
  CaretDesk d(Value::string("2,3"));
  InstalledWorld w(d.state);
  EXPECT_FALSE(caretBounds(d.el()));
}

}  // namespace
}  // namespace sensors::watch
