/*
 * Checks how layers animate by moving a virtual clock instead of sleeping, so each expected value
 * is exact arithmetic on elapsed time. A typical test adds an animation to a layer, advances the
 * clock and compares the presentation value, which follows the animation, with the model value,
 * which does not. Ended animations are dropped, and their completion reported, through an explicit
 * prune at the clock's current time. The last test covers transform composition alone and needs
 * neither clock nor layers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/clock.h"
#include "platform/appkit/Layer.h"

namespace platform::ca {
namespace {

using namespace std::chrono_literals;

class AnimationTest : public ::testing::Test {
 protected:
  base::VirtualClock clock;
  // Declared after `clock`, which it refers to, so that it is destroyed first; the layers come
  // later still and live entirely under the virtual time.
  base::ScopedClock scoped{clock};
  std::shared_ptr<Layer> root = Layer::make();
  std::shared_ptr<Layer> layer = Layer::make();
  // A layer without a parent gets no implicit animations, so the tests of those depend on this
  // attachment.
  void SetUp() override { root->addSublayer(layer); }
  double presented(const char* keyPath) {
    // `keyPath` must name a number: std::get throws for a point such as "position".
    return std::get<double>(*layer->presentationValue(keyPath));
  }
};

TEST_F(AnimationTest, BasicAnimationShowsInterpolatedValueThenModelValue) {
  {
    // With actions enabled, setting the opacity would add an implicit animation of its own beside
    // the one under test.
    ScopedTransaction t(ScopedTransaction::Actions::kDisabled);
    layer->setOpacity(0.2);
  }
  auto a = BasicAnimation::make("opacity");
  a->fromValue = 0.0;
  a->toValue = 1.0;
  a->duration = 2;
  layer->addAnimation(*a, "fade");
  EXPECT_DOUBLE_EQ(layer->opacity(), 0.2) << "adding an animation never changes the model";
  clock.advance(500ms);
  EXPECT_NEAR(presented("opacity"), 0.25, 1e-9);
  clock.advance(1000ms);
  EXPECT_NEAR(presented("opacity"), 0.75, 1e-9);
  // 2.1 s in all, just past the 2 s duration.
  clock.advance(600ms);
  EXPECT_NEAR(presented("opacity"), 0.2, 1e-9) << "after the end the model value shows again";
  EXPECT_FALSE(display::pruneAll(clock.nowSeconds()));
  EXPECT_EQ(layer->animation("fade"), nullptr);
}

TEST_F(AnimationTest, ForwardsFillKeepsLastValueWhenNotRemoved) {
  auto a = BasicAnimation::make("position.y");
  // With only `byValue` given, the run goes from the model's 0 to 0 + 40.
  a->byValue = 40.0;
  a->duration = 1;
  a->fillMode = FillMode::kForwards;
  a->removedOnCompletion = false;
  layer->addAnimation(*a, "lift");
  clock.advance(2s);
  EXPECT_NEAR(presented("position.y"), 40, 1e-9);
  display::pruneAll(clock.nowSeconds());
  EXPECT_NE(layer->animation("lift"), nullptr);
  EXPECT_DOUBLE_EQ(layer->position().y, 0);
}

TEST_F(AnimationTest, StopCallbackReportsFinishedOrRemoved) {
  std::vector<bool> stops;
  auto a = BasicAnimation::make("opacity");
  a->toValue = 0.0;
  a->duration = 1;
  a->onStop = [&](bool finished) { stops.push_back(finished); };
  layer->addAnimation(*a, "one");
  layer->addAnimation(*a, "two");
  // Removal before the end gives the `false`; "two" runs out its 1 s and gives the `true` at the
  // prune.
  layer->removeAnimation("one");
  clock.advance(1500ms);
  display::pruneAll(clock.nowSeconds());
  EXPECT_EQ(stops, (std::vector<bool>{false, true}));
}

TEST_F(AnimationTest, KeyframesFollowKeyTimesAndRepeatWithAutoreverse) {
  auto k = KeyframeAnimation::make("transform.scale");
  k->values = {1.0, 2.0, 1.5};
  k->keyTimes = {0, 0.25, 1};
  k->duration = 1;
  layer->addAnimation(*k);
  clock.advance(125ms);
  // 0.125 s is half of the first segment (0 to 0.25), so half-way from 1 to 2.
  EXPECT_NEAR(presented("transform.scale"), 1.5, 1e-9);
  clock.advance(500ms);  // 0.625: half-way between 0.25 and 1
  EXPECT_NEAR(presented("transform.scale"), 1.75, 1e-9);

  auto r = BasicAnimation::make("cornerRadius");
  r->fromValue = 0.0;
  r->toValue = 10.0;
  r->duration = 1;
  r->autoreverses = true;
  // A pass is 1 s up and 1 s back, so two passes last 4 s, counted from this add and not from the
  // clock's start.
  r->repeatCount = 2;
  layer->addAnimation(*r, "pulse");
  clock.advance(1500ms);  // on the way back of the first pass
  EXPECT_NEAR(presented("cornerRadius"), 5, 1e-9);
  clock.advance(1250ms);  // 2.75 s: second pass, going up
  EXPECT_NEAR(presented("cornerRadius"), 7.5, 1e-9);
  clock.advance(2s);
  // 4.75 s after the add both passes are over and the model's 0 shows.
  EXPECT_NEAR(presented("cornerRadius"), 0, 1e-9);
}

TEST_F(AnimationTest, TimingFunctionEasesProgress) {
  auto a = BasicAnimation::make("opacity");
  a->fromValue = 0.0;
  a->toValue = 1.0;
  a->duration = 1;
  a->timingFunction = TimingFunction::easeIn();
  layer->addAnimation(*a);
  clock.advance(500ms);
  const double eased = presented("opacity");
  EXPECT_LT(eased, 0.45) << "ease-in lags behind linear progress";
  EXPECT_NEAR(eased, TimingFunction::easeIn().evaluate(0.5), 1e-9);
  EXPECT_NEAR(TimingFunction::easeInEaseOut().evaluate(0.5), 0.5, 1e-6);
}

TEST_F(AnimationTest, ImplicitActionsRunUnlessDisabledAndNeverOnUnattachedLayers) {
  layer->setOpacity(0);
  EXPECT_EQ(layer->animationKeys(), std::vector<std::string>{"opacity"});
  clock.advance(125ms);
  // Strict bounds leave the implicit duration open, as long as it exceeds 125 ms.
  EXPECT_GT(presented("opacity"), 0.0);
  EXPECT_LT(presented("opacity"), 1.0);

  {
    ScopedTransaction t(ScopedTransaction::Actions::kDisabled);
    layer->setPosition({10, 20});
  }
  EXPECT_EQ(layer->animation("position"), nullptr);
  EXPECT_EQ(std::get<base::Point>(*layer->presentationValue("position")), (base::Point{10, 20}));

  auto lone = Layer::make();
  lone->setOpacity(0.5);
  EXPECT_TRUE(lone->animationKeys().empty());
}

TEST_F(AnimationTest, MismatchedValueKindAnimatesNothing) {
  auto a = BasicAnimation::make("opacity");
  a->fromValue = base::Point{1, 2};
  a->toValue = base::Point{3, 4};
  layer->addAnimation(*a);
  clock.advance(100ms);
  // The point values cannot drive a number, so the untouched model opacity of 1 shows.
  EXPECT_DOUBLE_EQ(presented("opacity"), 1);
}

TEST_F(AnimationTest, ConvertPointFollowsPresentationGeometry) {
  {
    ScopedTransaction t(ScopedTransaction::Actions::kDisabled);
    root->setBounds({0, 0, 200, 200});
    root->setAnchorPoint({0, 0});
    layer->setBounds({0, 0, 20, 20});
    // With the anchor at the corner, `position` is where the layer's own origin lies in the root,
    // and converting a point is a plain subtraction.
    layer->setAnchorPoint({0, 0});
    layer->setPosition({50, 50});
  }
  auto a = BasicAnimation::make("position");
  a->fromValue = base::Point{50, 50};
  a->toValue = base::Point{150, 50};
  a->duration = 1;
  layer->addAnimation(*a);
  // Half-way the layer is shown at (100, 50) while its model stays at (50, 50): x is 105 - 100 = 5
  // as shown, 105 - 50 = 55 in the model.
  clock.advance(500ms);
  const auto model = layer->convertPointFromLayer({105, 55}, root.get(), Layer::Geometry::kModel);
  const auto shown =
      layer->convertPointFromLayer({105, 55}, root.get(), Layer::Geometry::kPresentation);
  EXPECT_NEAR(model.x, 55, 1e-9);
  EXPECT_NEAR(shown.x, 5, 1e-9);
  EXPECT_NEAR(shown.y, 5, 1e-9);
}

TEST(TransformTest, StepsApplyBeforeTheTransformTheyAreCalledOn) {
  // Scale first, then turn a quarter, then lift: (1, 0) -> (2, 0) -> (0, 2) -> (0, 12).
  const Transform t = Transform::identity().translated(0, 10).rotated(M_PI / 2).scaled(2, 2);
  const auto p = t.apply({1, 0});
  EXPECT_NEAR(p.x, 0, 1e-9);
  EXPECT_NEAR(p.y, 12, 1e-9);
  const auto parts = t.decompose();
  EXPECT_NEAR(parts.scaleX, 2, 1e-9);
  EXPECT_NEAR(parts.rotation, M_PI / 2, 1e-9);
  // The inverse must undo lift, turn and scale in that order to bring (0, 12) back to (1, 0).
  const auto back = t.inverted().apply(p);
  EXPECT_NEAR(back.x, 1, 1e-9);
  EXPECT_NEAR(back.y, 0, 1e-9);
}

}  // namespace
}  // namespace platform::ca
