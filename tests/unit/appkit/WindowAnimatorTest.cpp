// The window animator on the virtual clock, and the window kinds every program shares.
#include <gtest/gtest.h>

#include <vector>

#include "base/clock.h"
#include "platform/Desktop.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Window.h"
#include "platform/sim/World.h"
#include "support/Desktops.h"

namespace platform::appkit {
namespace {

using namespace std::chrono_literals;

class WindowAnimatorTest : public support::MemoryDesktopTest {
 protected:
  // The base class gets the world before the members below are built, so the panel is created with
  // a desktop in place.
  WindowAnimatorTest() : MemoryDesktopTest(support::oneScreenWorld({0, 0, 1000, 800}, 1)) {}
  std::shared_ptr<NonActivatingPanel> panel = [] {
    auto p = NonActivatingPanel::make({100, 100, 40, 20});
    // The panel is on screen from the start, which the supersede test relies on when it checks
    // that no late orderOut hides it.
    p->orderFrontRegardless();
    return p;
  }();
  RunLoop& loop = RunLoop::main();
};

TEST_F(WindowAnimatorTest, AlphaAndFrameFollowTheCurveAndFinish) {
  // A list rather than a flag, so that a completion called twice would show as two entries.
  std::vector<bool> done;
  WindowAnimation a;
  a.duration = 0.2;
  a.alpha = 0.0;
  a.frame = base::Rect{200, 100, 40, 20};
  a.completion = [&](bool finished) { done.push_back(finished); };
  panel->animate(a);
  // Half of the 0.2 s has passed: alpha is near 0.5, and x is near 150 on its way from 100 to 200.
  // The margins leave room for the curve and the frame steps.
  loop.runFor(100ms);
  EXPECT_NEAR(panel->alphaValue(), 0.5, 0.1);
  EXPECT_NEAR(panel->frame().x(), 150, 10);
  EXPECT_TRUE(done.empty());
  // This runs 100 ms past the end, so the exact final values are checked rather than the last step
  // before them.
  loop.runFor(200ms);
  EXPECT_DOUBLE_EQ(panel->alphaValue(), 0);
  EXPECT_EQ(panel->frame(), (base::Rect{200, 100, 40, 20}));
  EXPECT_EQ(done, std::vector<bool>{true});
  EXPECT_FALSE(panel->hasRunningAnimation());
  const sim::WorldState state = world->snapshot();
  const auto* entry = state.window(panel->windowNumber());
  ASSERT_NE(entry, nullptr);
  EXPECT_DOUBLE_EQ(entry->alpha, 0) << "the window list follows";
}

// A fade-out that is overtaken by a fade-in must not finish the fade-out afterwards.
TEST_F(WindowAnimatorTest, NewerAnimationSupersedesTheOlderOneWhoseCompletionCannotUndoIt) {
  std::vector<std::string> log;
  WindowAnimation out;
  out.duration = 0.3;
  out.alpha = 0.0;
  out.timingFunction = ca::TimingFunction::easeIn();
  out.completion = [&](bool finished) {
    log.push_back(finished ? "out finished" : "out superseded");
    // Hiding the panel only when finished is what makes a wrong completion visible: if the older
    // fade reported true, the panel would be gone at the end.
    if (finished) panel->orderOut();
  };
  panel->animate(out);
  loop.runFor(100ms);
  const double during = panel->alphaValue();
  ASSERT_LT(during, 1);
  ASSERT_GT(during, 0);

  WindowAnimation in;
  in.duration = 0.12;
  in.alpha = 1.0;
  in.completion = [&](bool finished) { log.push_back(finished ? "in finished" : "in superseded"); };
  panel->animate(in);
  // One second outlasts both fades, so a leftover step or completion of the older one would have
  // had time to run.
  loop.runFor(1s);
  // The older animation is told first that it lost, and only then does the newer one finish.
  EXPECT_EQ(log, (std::vector<std::string>{"out superseded", "in finished"}));
  EXPECT_DOUBLE_EQ(panel->alphaValue(), 1)
      << "the older fade wrote nothing after it was superseded";
  EXPECT_TRUE(panel->isVisible());
}

TEST_F(WindowAnimatorTest, ZeroDurationAppliesAtOnceAndCompletesOnTheMainQueue) {
  bool finished = false;
  WindowAnimation a;
  a.duration = 0;
  a.alpha = 0.25;
  a.completion = [&](bool f) { finished = f; };
  panel->animate(a);
  EXPECT_DOUBLE_EQ(panel->alphaValue(), 0.25);
  EXPECT_FALSE(finished) << "never called from inside animate()";
  // The completion waits in the main queue, so even the shortest run of the loop delivers it.
  loop.runFor(1ms);
  EXPECT_TRUE(finished);
}

TEST_F(WindowAnimatorTest, ClosedWindowStopsItsAnimation) {
  int calls = 0;
  WindowAnimation a;
  a.duration = 0.5;
  a.alpha = 0.0;
  // The sum tells the outcomes apart: 1 is a single unfinished call, 2 would be two of them, and
  // 100 or more means one claimed to finish.
  a.completion = [&](bool finished) { calls += finished ? 100 : 1; };
  panel->animate(a);
  // The fixture gives up its pointer while the animation has barely begun, and the completion must
  // still be called.
  panel.reset();
  loop.runFor(1s);
  EXPECT_EQ(calls, 1) << "told once that it did not finish";
}

TEST(WindowKindsTest, NonActivatingPanelNeverTakesKeyOrMainAndLevelsAreThePlatforms) {
  base::VirtualClock clock;
  base::ScopedClock scoped{clock};
  sim::WorldState s;
  s.addScreen({0, 0, 800, 600}, 2);
  ScopedDesktop desk(sim::World::inMemory(s));
  auto panel = NonActivatingPanel::make({0, 0, 10, 10});
  EXPECT_FALSE(panel->canBecomeKey());
  EXPECT_FALSE(panel->canBecomeMain());
  // Asking outright must be refused too, not only reported as impossible by canBecomeKey.
  panel->makeKeyWindow();
  EXPECT_FALSE(panel->isKeyWindow());
  EXPECT_EQ(panel->styleMask(), style_mask::kNonactivatingPanel);
  EXPECT_EQ(windowLevelForKey(WindowLevelKey::kOverlay), 102);
  EXPECT_EQ(windowLevelForKey(WindowLevelKey::kFloating), 3);
  EXPECT_EQ(windowLevelForKey(WindowLevelKey::kMainMenu), 24);
  EXPECT_EQ(windowLevelForKey(WindowLevelKey::kStatus), 25);
  panel->setLevel(windowLevelForKey(WindowLevelKey::kOverlay));
  panel->orderFrontRegardless();
  // The level set on the panel reaches other readers as the layer of its entry in the desktop's
  // window list.
  EXPECT_EQ(installedDesktop()->snapshot().window(panel->windowNumber())->layer, 102);
}

}  // namespace
}  // namespace platform::appkit
