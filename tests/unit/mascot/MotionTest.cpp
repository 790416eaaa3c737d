// The behaviour machine, the throw physics and the reactions to clicks, frame by frame on
// the virtual clock.
#include <gtest/gtest.h>

#include <cmath>

#include "ScriptedRandom.h"
#include "mascot/MascotMotion.h"
#include "mascot/MascotStrings.h"

namespace mascot {
namespace {

using namespace std::chrono_literals;

// Drives the motion code frame by frame and checks its state, its poses and what it asks of its
// host. The fake host stands in for the window: it answers with settable fields, stores each move
// as the new origin, and counts or records the effects. The fixture advances a virtual clock and
// then ticks, so a test takes no real time, and scripted draws decide what the pet does.
// Coordinates grow upwards, so the visible frame's y of 25 is the floor.
class FakeHost : public MotionHost {
 public:
  base::Rect visible{0, 25, 1440, 875};
  base::Size panel{168, 168};
  base::Point origin{1244, 53};
  base::Point mouse{0, 0};
  bool menu = false;
  int zzz = 0;
  int hearts = 0;
  std::vector<std::pair<std::string, double>> bubbles;

  base::Rect visibleFrameFor(base::Point) const override { return visible; }
  base::Size panelSize() const override { return panel; }
  base::Point panelOrigin() const override { return origin; }
  void movePanel(base::Point o) override { origin = o; }
  bool menuSessionActive() const override { return menu; }
  void emitZzz() override { ++zzz; }
  void spawnHearts() override { ++hearts; }
  void spawnBubble(const std::string& text, double ttl) override {
    bubbles.emplace_back(text, ttl);
  }
};

class MotionTest : public ::testing::Test {
 protected:
  base::VirtualClock clock;
  FakeHost host;
  MascotStrings strings;
  testing::ScriptedRandom random;
  // Declared after the four objects it is built from, since members are constructed in order of
  // declaration. The reference below lets tests set the live state directly, so it must follow
  // this member.
  MascotMotion motion{host, strings, clock, random};
  MotionState& s = motion.state();

  void SetUp() override {
    s.pos = host.origin;
    s.baseY = host.origin.y;
  }
  // Frames at 60 Hz for `seconds` of virtual time.
  void run(double seconds) {
    // Rounding gives a whole number of frames, 3.9 s being 234. A frame is 16667 microseconds, so
    // sixty of them last slightly over a second and a time limit is not missed by a hair.
    const int frames = static_cast<int>(std::lround(seconds * 60));
    for (int i = 0; i < frames; ++i) {
      clock.advance(std::chrono::microseconds(16667));
      motion.tick();
    }
  }
  void press() { motion.onMouseDown(clock.nowSeconds(), host.mouse); }
  void release() { motion.onMouseUp(clock.nowSeconds()); }
  void click() {
    press();
    release();
  }
};

TEST_F(MotionTest, FirstChoiceComesFourSecondsAfterStart) {
  // 50 falls in the walk range of 45 to 79, and the second draw of 1 means right. Zero fractions
  // pick the low end of each range.
  random.ints = {50, 1};  // walk, to the right
  random.reals = {0, 0};
  run(3.9);
  EXPECT_EQ(s.behavior, Behavior::idle);
  run(0.2);
  EXPECT_EQ(s.behavior, Behavior::walk);
  EXPECT_EQ(s.walkDir, 1);
  EXPECT_EQ(s.facing, 1);
}

TEST_F(MotionTest, ChoiceTable) {
  struct Case {
    int r;
    Behavior behavior;
    double minT, maxT;
  } cases[] = {{0, Behavior::idle, 4, 9},         {44, Behavior::idle, 4, 9},
               {45, Behavior::walk, 3, 6},        {79, Behavior::walk, 3, 6},
               {80, Behavior::stretch, 1.4, 1.4}, {99, Behavior::stretch, 1.4, 1.4}};
  for (const auto& c : cases) {
    // Assigns through the reference, so the machine itself starts afresh. The decision is then
    // made due at once, and the last tick is set to now because the clock has already moved on in
    // earlier cases.
    s = MotionState{};
    s.pos = host.origin;
    s.baseY = host.origin.y;
    s.nextDecisionT = 0;
    s.lastTickAt = clock.nowSeconds();
    random.ints = {c.r, 0};
    // Both fractions are 0.5, so every drawn time is the middle of its range: idle 4 + 0.5 * 5 =
    // 6.5, walk 4.5, and the next decision 2 + 0.5 * 3 = 3.5.
    random.reals = {0.5, 0.5};
    run(1.0 / 60);
    EXPECT_EQ(s.behavior, c.behavior) << c.r;
    EXPECT_NEAR(s.behaviorT, (c.minT + c.maxT) / 2, 1e-9) << c.r;
    EXPECT_NEAR(s.nextDecisionT, 3.5, 1e-9) << "U[2, 5]";
  }
}

TEST_F(MotionTest, WalkingPetTurnsFourPointsBeforeTheEdge) {
  s.behavior = Behavior::walk;
  s.behaviorT = 1000;
  s.walkDir = s.facing = 1;
  // Starts at x = 1262, six points short of the turning line at 1268. At 34 points a second that
  // takes about 0.18 s, so the half second covers the turn and part of the way back.
  host.origin = s.pos = {1440 - 168 - 10, 53};
  run(0.5);
  EXPECT_EQ(s.walkDir, -1) << "turned at the right edge";
  EXPECT_EQ(s.facing, -1);
  EXPECT_LE(host.origin.x, 1440 - 168 - 4);
  EXPECT_EQ(host.origin.y, 53) << "walks on its base line";
  const double x = host.origin.x;
  run(1);
  EXPECT_NEAR(host.origin.x, x - 34, 0.5) << "34 points a second";
  EXPECT_LT(motion.pose().sx, 0) << "mirrored while walking left";
}

TEST_F(MotionTest, FallsAsleepAfterTwentyFiveSecondsAndWakes) {
  random.ints = std::deque<int>(100, 0);  // always idle
  random.reals = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  run(24.9);
  EXPECT_NE(s.behavior, Behavior::sleep);
  EXPECT_EQ(host.zzz, 0);
  // Put in front of the remaining zeros so that the coming sleep draw finds it: 12 + 0.5 * 8 = 16
  // s.
  random.reals.push_front(0.5);  // sleeps 16 s
  run(0.2);
  // Blink draws come first on some frames; the sleep draw is the one after 25 s.
  ASSERT_EQ(s.behavior, Behavior::sleep);
  EXPECT_EQ(host.zzz, 1) << "a z at once";
  run(2.2);
  EXPECT_EQ(host.zzz, 2) << "and every 2.2 s";
  EXPECT_EQ(motion.pose().angle, 0.12);
  EXPECT_EQ(motion.pose().lift, -8);
  // It sleeps for its drawn time (U[12, 20] at 0.5: 16 s), then wakes to idle.
  int frames = 0;
  // The frame count is bounded to 30 s of virtual time, so a pet that never wakes fails the checks
  // below instead of looping for ever.
  while (s.behavior == Behavior::sleep && frames < 60 * 30) {
    run(1.0 / 60);
    ++frames;
  }
  // Adds the 12 and 132 frames run before the loop. About half of those 12 passed before sleep
  // began at 25 s, an excess of some 0.1 s that the tolerance covers.
  EXPECT_NEAR((frames + 0.2 * 60 + 2.2 * 60) / 60.0, 16, 0.25);
  EXPECT_EQ(s.behavior, Behavior::idle);
  EXPECT_LT(s.idleSince, 0.1);
  run(24.5);
  EXPECT_NE(s.behavior, Behavior::sleep) << "the next nap comes 25 s after waking";
  run(1);
  EXPECT_EQ(s.behavior, Behavior::sleep);
}

TEST_F(MotionTest, APressWakesASleepingPet) {
  s.behavior = Behavior::sleep;
  s.behaviorT = 15;
  s.idleSince = 30;
  press();
  EXPECT_EQ(s.behavior, Behavior::idle);
  EXPECT_EQ(s.behaviorT, 4);
  EXPECT_EQ(s.idleSince, 0);
}

TEST_F(MotionTest, ClicksShowHeartsAndAQuickRunMakesItDizzy) {
  for (int i = 0; i < 3; ++i) {
    click();
    clock.advance(300ms);
  }
  EXPECT_EQ(host.hearts, 3);
  EXPECT_TRUE(host.bubbles.empty());
  click();
  EXPECT_EQ(host.hearts, 3) << "the fourth quick click shows no hearts";
  ASSERT_EQ(host.bubbles.size(), 1u);
  EXPECT_EQ(host.bubbles[0], (std::pair<std::string, double>{"Whoa\u2026 I'm dizzy~", 2}));
  EXPECT_EQ(s.petCount, 0) << "the count starts again";
  // The dizzy click cleared the count, so this one is the first of a new run and shows hearts
  // although it follows within 0.6 s.
  clock.advance(300ms);
  click();
  EXPECT_EQ(host.hearts, 4);
  clock.advance(700ms);
  click();
  EXPECT_EQ(s.petCount, 1) << "0.6 s or more apart starts a new run";
}

TEST_F(MotionTest, DragAfterRestDropsStraightDown) {
  host.origin = s.pos = {600, 400};
  host.mouse = {650, 450};
  press();
  for (int i = 0; i < 10; ++i) {
    clock.advance(10ms);
    host.mouse.x += 20;
    motion.onMouseDragged(clock.nowSeconds(), host.mouse);
  }
  EXPECT_EQ(host.origin.x, 800);
  EXPECT_GT(s.happy, 0);
  // Without this rest the last moves, 20 points in 10 ms, would count as a throw to the right at
  // 2000 points a second.
  clock.advance(200ms);  // the pointer rests before the release
  release();
  EXPECT_TRUE(s.physicsOn);
  EXPECT_EQ(s.vel.x, 0);
  run(3);
  EXPECT_FALSE(s.physicsOn);
  EXPECT_EQ(host.origin.x, 800);
  EXPECT_EQ(host.origin.y, 25) << "rests on the visible frame's bottom";
  EXPECT_EQ(s.baseY, 25) << "the new walking height";
}

TEST_F(MotionTest, FlingBouncesOffTheWallsAndTheCeiling) {
  host.origin = s.pos = {600, 400};
  host.mouse = {650, 450};
  press();
  clock.advance(10ms);
  host.mouse = {650 + 15, 450 + 10};
  motion.onMouseDragged(clock.nowSeconds(), host.mouse);
  release();
  // The single move of 15 and 10 points took 10 ms, hence 1500 and 1000 points a second.
  EXPECT_NEAR(s.vel.x, 1500, 1e-6);
  EXPECT_NEAR(s.vel.y, 1000, 1e-6);
  double minX = 1e9, maxX = -1e9, maxY = -1e9;
  for (int i = 0; i < 600 && s.physicsOn; ++i) {
    const double before = s.vel.x;
    run(1.0 / 60);
    // A change of sign from right to left marks the frame that hit the right wall. The 5% slack
    // leaves room for the other slowing within that frame.
    if (before > 0 && s.vel.x < 0) {
      EXPECT_NEAR(s.vel.x, -0.5 * before * std::pow(0.99, 1.0), std::abs(before) * 0.05)
          << "half the speed back";
    }
    minX = std::min(minX, host.origin.x);
    maxX = std::max(maxX, host.origin.x);
    maxY = std::max(maxY, host.origin.y);
  }
  EXPECT_FALSE(s.physicsOn) << "comes to rest";
  EXPECT_EQ(maxX, 1440 - 168) << "hit the right wall";
  EXPECT_GE(minX, 0);
  EXPECT_LE(maxY, 900 - 168) << "never above the visible frame";
  EXPECT_EQ(host.origin.y, 25);
}

TEST_F(MotionTest, ThrownUpHardStopsAtTheTop) {
  host.origin = s.pos = {600, 600};
  // Starts the flight directly, without a drag. Gravity takes 1800 / 60 = 30 off the speed each
  // frame, so the fourth frame, entered at 2310, passes the limit of 732 and turns 2280 into -912.
  s.physicsOn = true;
  s.vel = {0, 2400};
  double top = 0;
  for (int i = 0; i < 20 && s.vel.y > 0; ++i) {
    const double before = s.vel.y;
    run(1.0 / 60);
    top = std::max(top, host.origin.y);
    if (s.vel.y < 0) {
      EXPECT_NEAR(s.vel.y, -0.4 * (before - 1800.0 / 60), 1) << "0.4 of its speed back";
    }
  }
  EXPECT_EQ(top, 900 - 168) << "stops at the top of the visible frame";
  EXPECT_LT(s.vel.y, 0) << "and comes back down";
}

TEST_F(MotionTest, StalledLoopAdvancesOnlyFiftyMilliseconds) {
  const double phase = s.phase;
  clock.advance(1s);
  motion.tick();
  EXPECT_NEAR(s.phase - phase, 0.05, 1e-9);
  // The clock has not moved since the last tick, so the elapsed time is zero and the lower bound
  // of 1/240 s applies.
  motion.tick();
  EXPECT_NEAR(s.phase - phase, 0.05 + 1.0 / 240, 1e-9) << "and at least 1/240 s";
}

TEST_F(MotionTest, MenuFreezesBehaviourAndPose) {
  host.menu = true;
  s.behavior = Behavior::walk;
  s.behaviorT = 100;
  // Each value is set to run out within the five seconds below: the blink in the first frame, and
  // the 25 s until sleep after one more second. Anything not frozen by the menu would therefore
  // show.
  s.blinkT = 0.01;
  s.idleSince = 24;
  const base::Point at = host.origin;
  run(5);
  EXPECT_EQ(host.origin, at) << "neither walks";
  EXPECT_EQ(s.idleSince, 24) << "nor falls asleep";
  EXPECT_EQ(s.squash, 0) << "nor blinks";
  EXPECT_EQ(motion.pose(), Pose{}) << "drawn untransformed";
  host.menu = false;
  run(0.1);
  EXPECT_NE(motion.pose(), Pose{});
}

TEST_F(MotionTest, Poses) {
  s.phase = 0;
  s.behavior = Behavior::idle;
  EXPECT_EQ(motion.pose(), (Pose{1, 1, 0, 0}));
  s.happy = 1;
  s.squash = 1;
  auto p = motion.pose();
  EXPECT_NEAR(p.sx, 1 + 0.1 - 0.06, 1e-12);
  EXPECT_NEAR(p.sy, 1 + 0.08 - 0.12, 1e-12);
  s.behavior = Behavior::stretch;
  // Half of the 1.4 s a stretch lasts, where the pose is checked at 0.88 wide and 1.22 high. Joy
  // and squash are still 1 from above, so ignoring them is really tested.
  s.behaviorT = 0.7;
  p = motion.pose();
  EXPECT_NEAR(p.sx, 0.88, 1e-12) << "stretch ignores joy and squash";
  EXPECT_NEAR(p.sy, 1.22, 1e-12);
  s.behavior = Behavior::walk;
  // A quarter turn puts the sine at 1, so lift and angle show their full swing of 6 and 0.09.
  // Facing left only flips the sign of the width.
  s.walkPhase = std::numbers::pi / 2;
  s.facing = -1;
  s.happy = s.squash = 0;
  p = motion.pose();
  EXPECT_NEAR(p.lift, 6, 1e-12);
  EXPECT_NEAR(p.angle, 0.09, 1e-12);
  EXPECT_NEAR(p.sx, -1, 1e-12);
}

}  // namespace
}  // namespace mascot
