// Springs on the virtual clock: where they go, when they settle, how a retarget continues.
#include <gtest/gtest.h>

#include <cmath>

#include "base/clock.h"
#include "platform/appkit/Layer.h"
#include "platform/appkit/Spring.h"

namespace platform::ca {
namespace {

using namespace std::chrono_literals;

// Damping below 1 should pass the target, and 1 or more should not. At 0.8 the expected overshoot
// is exp(-π * 0.8 / 0.6), about 1.5 percent, well clear of the 1.001 threshold used for the peak.
TEST(SpringMathTest, CriticalDampingNeverOvershootsUnderDampingDoesAndBothSettle) {
  struct Case {
    double response, damping;
    bool overshoots;
  };
  for (const Case c : {Case{0.42, 0.8, true}, Case{0.45, 1.0, false}, Case{0.38, 0.8, true},
                       Case{0.4, 1.5, false}}) {
    const Spring s{c.response, c.damping};
    const double settle = s.settlingDuration();
    EXPECT_GT(settle, c.response * 0.5) << c.response << "/" << c.damping;
    EXPECT_LT(settle, 10.0);
    double peak = 0;
    // Steps of 1 ms are fine enough to catch the peak of the fastest spring here, whose response
    // is 380 ms.
    for (double t = 0; t <= settle; t += 0.001) peak = std::max(peak, s.progress(t));
    EXPECT_EQ(peak > 1.001, c.overshoots) << c.response << "/" << c.damping << " peak " << peak;
    // Settling must hold, not just be touched once: an oscillating spring could cross 1 and leave
    // it again, so three more seconds are sampled.
    for (double t = settle; t < settle + 3; t += 0.01)
      ASSERT_NEAR(s.progress(t), 1, 1.5e-3) << "rests after settling";
    EXPECT_DOUBLE_EQ(s.progress(0), 0);
  }
}

TEST(SpringMathTest, ZeroResponseJumps) {
  const Spring s{0, 0.8};
  EXPECT_TRUE(s.isInstant());
  EXPECT_DOUBLE_EQ(s.progress(0.0001), 1);
  EXPECT_DOUBLE_EQ(s.settlingDuration(), 0);
}

class SpringAnimationTest : public ::testing::Test {
 protected:
  // The clock has to be declared before the scope that refers to it, so that it is built first and
  // destroyed last.
  base::VirtualClock clock;
  base::ScopedClock scoped{clock};
  std::shared_ptr<Layer> root = Layer::make();
  std::shared_ptr<Layer> layer = Layer::make();
  void SetUp() override { root->addSublayer(layer); }
  // The value is a variant, and std::get throws if the key path yields anything but a double.
  double shownY() { return std::get<double>(*layer->presentationValue("position.y")); }
};

TEST_F(SpringAnimationTest, SettlesOnTheModelValueAndLeavesTheLayer) {
  {
    ScopedTransaction t(ScopedTransaction::Actions::kDisabled);
    layer->setPosition({0, 100});
  }
  // No toValue is given, so the spring must end at the model value of 100 set above.
  auto a = SpringAnimation::make("position.y", Spring{0.42, 0.8});
  a->fromValue = 0.0;
  layer->addAnimation(*a, "move");
  const double settle = layer->animation("move")->duration;
  // The undamped rate is 2π / 0.42, about 14.96 per second. Times sqrt(1 - 0.8²) = 0.6 that is
  // 8.98, and π / 8.98 gives 0.35 s.
  clock.advance(350ms);  // about the first peak: π / damped frequency
  EXPECT_GT(shownY(), 100) << "an under-damped spring overshoots its target";
  // The cast drops a fraction of a millisecond, which the 350 ms already passed more than makes up
  // for.
  clock.advance(std::chrono::milliseconds(static_cast<int>(settle * 1000)));
  EXPECT_DOUBLE_EQ(shownY(), 100);
  EXPECT_FALSE(display::pruneAll(clock.nowSeconds()));
  EXPECT_EQ(layer->animation("move"), nullptr) << "a settled spring leaves the layer";
}

TEST_F(SpringAnimationTest, RetargetStartsFromWhatIsShownNotFromTheModel) {
  auto first = SpringAnimation::make("position.y", Spring{0.5, 1.0});
  first->fromValue = 0.0;
  first->toValue = 100.0;
  layer->addAnimation(*first, "move");
  clock.advance(150ms);
  // With critical damping the spring is about 56 percent of the way after 150 ms, far enough from
  // both ends for a jump to either to be noticed.
  const double midway = shownY();
  ASSERT_GT(midway, 5);
  ASSERT_LT(midway, 95);
  {
    ScopedTransaction t(ScopedTransaction::Actions::kDisabled);
    layer->setPosition({0, -50});
  }
  auto second = SpringAnimation::make("position.y", Spring{0.5, 1.0});
  // Neither end is given and the key is the same, so the start has to come from what the replaced
  // animation was showing.
  layer->addAnimation(*second, "move");
  EXPECT_NEAR(shownY(), midway, 1e-9) << "no jump back to the model value 0";
  // Falling within 10 ms means the upward speed of the first spring is not carried over, unlike
  // SpringValue below.
  clock.advance(10ms);
  EXPECT_LT(shownY(), midway) << "heads for the new target";
  clock.advance(5s);
  EXPECT_NEAR(shownY(), -50, 1e-9);
}

TEST(SpringValueTest, RetargetKeepsPositionAndVelocity) {
  base::VirtualClock clock;
  base::ScopedClock scoped{clock};
  SpringValue v(0);
  v.setTarget(100, Spring{0.42, 0.85});
  clock.advance(100ms);
  // Both are read before the retarget at the same clock time, so any difference afterwards comes
  // from setTarget alone.
  const double x = v.value(), speed = v.velocity();
  ASSERT_GT(speed, 0);
  v.setTarget(0, Spring{0.42, 0.85});
  EXPECT_DOUBLE_EQ(v.value(), x);
  EXPECT_NEAR(v.velocity(), speed, std::fabs(speed) * 1e-6) << "the motion carries on smoothly";
  clock.advance(16ms);
  EXPECT_GT(v.value(), x) << "momentum first carries it on towards the old target";
  clock.advance(5s);
  EXPECT_TRUE(v.isSettled());
  EXPECT_DOUBLE_EQ(v.value(), 0);
}

// A mirrored sprite that pops must stay mirrored and upright.
TEST(TransformScaleTest, PopKeepsTheSignOfEachAxis) {
  base::VirtualClock clock;
  base::ScopedClock scoped{clock};
  auto root = Layer::make();
  auto sprite = Layer::make();
  root->addSublayer(sprite);
  const Transform mirrored = Transform::identity().rotated(0.09).scaled(-1.1, 0.9);
  {
    ScopedTransaction t(ScopedTransaction::Actions::kDisabled);
    sprite->setTransform(mirrored);
  }
  // The scale of a transform is the mean of the axes' sizes without their signs: (1.1 + 0.9) / 2 =
  // 1. A signed mean would give -0.1.
  EXPECT_NEAR(std::get<double>(*sprite->valueForKeyPath("transform.scale")), 1.0, 1e-9);
  auto pop = KeyframeAnimation::make("transform.scale");
  pop->values = {0.2, 1.14, 0.95, 1.0};
  pop->keyTimes = {0, 0.55, 0.8, 1};
  pop->duration = 0.5;
  sprite->addAnimation(*pop, "pop");
  // Ten steps of 45 ms end at 450 ms, so each sample falls inside the 500 ms animation.
  for (int i = 0; i < 10; ++i) {
    clock.advance(45ms);
    const Transform t = sprite->presentation().transform;
    const base::Point right = t.apply({1, 0}), up = t.apply({0, 1});
    EXPECT_LT(right.x, 0) << "x stays mirrored at step " << i;
    EXPECT_GT(up.y, 0) << "not upside down at step " << i;
  }
}

}  // namespace
}  // namespace platform::ca
