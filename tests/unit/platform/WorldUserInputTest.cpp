// The user's own pointer and wheel (the system-wide route) reaching the real programs'
// windows through their input queues, and the screens rearranged as in the display settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "platform/cg.h"
#include "platform/sim/World.h"

namespace platform {
namespace {

using Json = base::json::Json;

// The fixtures use these ids as window owners: kPet and kBar own plain windows without scene
// nodes, while kEditor is registered through addApp and has a node tree.
constexpr sim::Pid kPet = 7001;    // a program with a small window
constexpr sim::Pid kBar = 7002;    // another program, elsewhere on screen
constexpr sim::Pid kEditor = 501;  // a scene application

// Leaves the window without a scene node, unlike the editor's window, which addWindow ties to
// win.id. The surface path is derived from the number, so window 401 gets "appkit/401.argb".
sim::Window programWindow(sim::WindowNumber number, sim::Pid pid, base::Rect bounds) {
  sim::Window w;
  w.number = number;
  w.ownerPid = pid;
  w.layer = 20;
  w.bounds = bounds;
  w.surface = "appkit/" + std::to_string(number) + ".argb";
  return w;
}

// The three windows do not overlap, so a point picks its target unambiguously: (850, 150) lies in
// 401, (300, 300) in the editor's 300, and (1200, 700) in none.
class WorldUserInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::WorldState s;
    s.addScreen({0, 0, 1440, 900});
    auto& editor = s.addApp(kEditor, "Editor", "com.example.editor");
    sim::Node& win = editor.add(0, "AXWindow", "win");
    win.frame({100, 100, 600, 500});
    sim::Node& list = editor.add(win.id, "AXList", "list");
    list.frame({100, 100, 600, 500});
    // The effect writes to the window node, not to the list that is scrolled, so a test looks for
    // "scrolled" on "win".
    list.onScroll = {sim::Effect::set("AXTitle", ax::Value::string("scrolled"), win.id)};
    s.addWindow(300, kEditor, {100, 100, 600, 500}, win.id);
    // Program windows go in ahead of the editor's window, which leaves the list as 402, 401, 300.
    s.windows.insert(s.windows.begin(), programWindow(401, kPet, {800, 100, 100, 100}));
    s.windows.insert(s.windows.begin(), programWindow(402, kBar, {0, 0, 300, 30}));
    // The state is moved into the world here, so later changes have to go through world->modify.
    world = sim::World::inMemory(std::move(s));
  }

  // The lines each program got since the last call, parsed.
  std::vector<Json> taken(sim::Pid pid) {
    std::vector<Json> out;
    // The offset kept for the pid moves past the lines returned, so each program's queue is
    // drained independently. An unknown pid starts at 0, because operator[] value-initializes the
    // entry.
    for (const auto& line : world->readInput(pid, offsets[pid])) {
      auto j = base::json::parse(line);
      EXPECT_TRUE(j && j->is_object()) << line;
      // A line that does not parse has already failed the test above; skipping it avoids
      // dereferencing an empty result.
      if (j) out.push_back(*j);
    }
    return out;
  }

  std::shared_ptr<sim::World> world;
  std::map<sim::Pid, std::uint64_t> offsets;
};

TEST_F(WorldUserInputTest, EveryProgramSeesThePointerMoveSoItCanTrackHover) {
  world->postPointer(cg::kCGEventMouseMoved, {850, 150});
  EXPECT_EQ(world->read([](const sim::WorldState& s) { return s.mouse; }), (base::Point{850, 150}));
  // kBar has no window at that point but must still get the move, and its line also names 401: the
  // number tells what is under the pointer, not who receives the line.
  for (sim::Pid pid : {kPet, kBar}) {
    auto lines = taken(pid);
    ASSERT_EQ(lines.size(), 1u) << pid;
    EXPECT_EQ(lines[0]["event"], cg::kCGEventMouseMoved);
    EXPECT_EQ(lines[0]["x"], 850.0);
    EXPECT_EQ(lines[0]["y"], 150.0);
    EXPECT_EQ(lines[0]["window"], 401) << "each hears which window the pointer moved over";
  }
  auto log = world->events();
  // One post makes one log entry, although two programs each got a line.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].route, "hid");
  EXPECT_EQ(log[0].deliveredWindow, 401u);
  world->postPointer(cg::kCGEventMouseMoved, {1200, 700});
  // Index 0 is the second move, because the loop above already consumed the first.
  EXPECT_EQ(taken(kPet).at(0)["window"], 0) << "over no window";
}

// Window 401 spans x 800 to 900 and y 100 to 200, so both the drag and the release happen outside
// it. They must still reach kPet, since the press landed there.
TEST_F(WorldUserInputTest, ADragThatLeavesTheWindowIsStillReleasedToTheProgramHoldingThePress) {
  world->postPointer(cg::kCGEventLeftMouseDown, {850, 150});
  world->postPointer(cg::kCGEventLeftMouseDragged, {1000, 400});
  world->postPointer(cg::kCGEventLeftMouseUp, {1200, 700});  // over the bare desktop
  auto lines = taken(kPet);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["event"], cg::kCGEventLeftMouseDown);
  EXPECT_EQ(lines[0]["window"], 401) << "a press goes to the window under it";
  EXPECT_EQ(lines[1]["event"], cg::kCGEventLeftMouseDragged);
  EXPECT_EQ(lines[1]["x"], 1000.0);
  EXPECT_EQ(lines[2]["event"], cg::kCGEventLeftMouseUp);
  EXPECT_EQ(lines[2]["x"], 1200.0);
  // The other program sees the drag and release too and keeps them (it holds no press).
  EXPECT_EQ(taken(kBar).size(), 2u);
}

// Both points are inside 401. The press and the wheel go to its owner alone, while the release is
// broadcast, which is why kBar ends up with a single line.
TEST_F(WorldUserInputTest, RightButtonAndWheelReachTheProgramUnderThePointer) {
  world->postPointer(cg::kCGEventRightMouseDown, {820, 120});
  world->postPointer(cg::kCGEventRightMouseUp, {820, 120});
  world->scrollWheel({830, 130}, -4, 12);
  auto lines = taken(kPet);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["event"], cg::kCGEventRightMouseDown);
  EXPECT_EQ(lines[0]["window"], 401);
  EXPECT_EQ(lines[1]["event"], cg::kCGEventRightMouseUp);
  EXPECT_EQ(lines[2]["event"], cg::kCGEventScrollWheel);
  EXPECT_EQ(lines[2]["window"], 401);
  EXPECT_EQ(lines[2]["deltaX"], -4);
  EXPECT_EQ(lines[2]["deltaY"], 12);
  EXPECT_EQ(lines[2]["x"], 830.0);
  EXPECT_TRUE(taken(kBar).size() == 1u) << "only the release goes to every program";
}

TEST_F(WorldUserInputTest, SceneApplicationsKeepTheirOwnBehaviour) {
  world->scrollWheel({300, 300}, 0, 5);
  EXPECT_EQ(world->read([](const sim::WorldState& s) {
    // A missing or non-string title becomes an empty string, so a scroll without effect shows up
    // as a failed comparison.
    const auto* title = s.app(kEditor)->node(s.app(kEditor)->find("win"))->find("AXTitle");
    return title && title->asString() ? *title->asString() : std::string();
  }),
            "scrolled");
  EXPECT_TRUE(taken(kPet).empty()) << "a wheel over an application reaches no program";
  world->postPointer(cg::kCGEventMouseMoved, {300, 300});
  world->postPointer(cg::kCGEventLeftMouseDown, {300, 300});
  world->postPointer(cg::kCGEventLeftMouseUp, {300, 300});
  EXPECT_EQ(world->read([](const sim::WorldState& s) { return s.frontmost; }), kEditor)
      << "a press activates the application under it";
  // kPet's queue was empty before these three posts, so the count covers only them. The press is
  // absent because it went to the editor.
  EXPECT_EQ(taken(kPet).size(), 2u) << "the move and the release";
}

// Window 403 covers x 780 to 980 and y 80 to 280, so it contains the pressed point and comes
// before 401 in the list. Without the flag check the press would go to kBar instead of kPet.
TEST_F(WorldUserInputTest, WindowsThatLetClicksThroughAreSkipped) {
  world->modify([](sim::WorldState& s) {
    s.windows.insert(s.windows.begin(), programWindow(403, kBar, {780, 80, 200, 200}));
    s.windows.front().ignoresMouseEvents = true;
  });
  world->postPointer(cg::kCGEventLeftMouseDown, {850, 150});
  auto lines = taken(kPet);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["window"], 401);
  EXPECT_TRUE(taken(kBar).empty());
}

// --- Screens ---

class WorldScreensTest : public ::testing::Test {
 protected:
  // The screens share the edge x = 1512. The editor's window sits at (88, 100) and the pointer at
  // (188, 200) relative to the second screen's origin; the expectations below are built on these
  // offsets. Window 401 is on that screen too, but belongs to a program.
  void SetUp() override {
    sim::WorldState s;
    auto& builtIn = s.addScreen({0, 0, 1512, 982}, 2);
    // Set before the second addScreen, since s.screens is a vector and growing it may invalidate
    // references to its elements.
    builtIn.visibleFrame = {0, 32, 1512, 950};
    auto& external = s.addScreen({1512, 0, 1920, 1080}, 1);
    // The top 24 units are left out, which gives the height 1080 - 24 = 1056. The auxiliary area
    // lies in that strip.
    external.visibleFrame = {1512, 24, 1920, 1056};
    external.auxiliaryTopLeftArea = base::Rect{1512, 0, 800, 24};
    auto& editor = s.addApp(kEditor, "Editor");
    sim::Node& win = editor.add(0, "AXWindow", "win");
    win.frame({1600, 100, 600, 400});
    s.addWindow(300, kEditor, {1600, 100, 600, 400}, win.id);
    s.windows.insert(s.windows.begin(), programWindow(401, kPet, {2000, 600, 100, 100}));
    s.mouse = {1700, 200};
    world = sim::World::inMemory(std::move(s));
  }
  std::vector<screens::Screen> screens() const {
    return world->read([](const sim::WorldState& s) { return s.screens; });
  }
  // The number must name an existing window, because the lookup result is dereferenced unchecked.
  base::Rect bounds(sim::WindowNumber n) const {
    return world->read([&](const sim::WorldState& s) { return s.window(n)->bounds; });
  }
  base::Point mouse() const {
    return world->read([](const sim::WorldState& s) { return s.mouse; });
  }
  std::shared_ptr<sim::World> world;
};

TEST_F(WorldScreensTest, AnAddedScreenTakesTheNextNumberAndMustTouchWithoutOverlapping) {
  struct Case {
    const char* name;
    base::Rect frame;
    double scale;
    bool added;
    const char* error;
  };
  // Each refused frame breaks one rule. The corner case ends exactly at (0, 0), so it shares a
  // point but no edge. The last two start at x = 3432, the external screen's right edge (1512 +
  // 1920), so their position is fine and only the size or the scale can be at fault.
  const Case cases[] = {
      {"below the built-in", {0, 982, 1280, 800}, 1, true, ""},
      {"overlapping", {1000, 500, 1280, 800}, 1, false, "would overlap screen 1"},
      {"apart from all", {5000, 0, 800, 600}, 1, false, "must touch another screen"},
      {"touching a corner only", {-800, -600, 800, 600}, 1, false, "must touch another screen"},
      {"empty", {3432, 0, 0, 600}, 1, false, "positive width and height"},
      {"bad scale", {3432, 0, 800, 600}, 0, false, "backing scale"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::WorldState before = world->snapshot();
    screens::Screen screen;
    screen.frame = c.frame;
    screen.visibleFrame = c.frame;
    screen.backingScaleFactor = c.scale;
    std::string error;
    std::uint32_t number = 0;
    EXPECT_EQ(world->addScreen(screen, &error, &number), c.added);
    if (c.added) {
      EXPECT_EQ(number, 3u);
      ASSERT_EQ(screens().size(), 3u);
      EXPECT_EQ(screens()[2].frame, c.frame);
      EXPECT_EQ(screens()[2].screenNumber, 3u);
      // Puts the two-screen layout back, so that the following cases are judged against the same
      // neighbours.
      world->modify([&](sim::WorldState& s) { s = before; });
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      // A refusal must leave the screen list untouched as well as report its reason.
      EXPECT_EQ(screens(), before.screens);
    }
  }
}

TEST_F(WorldScreensTest, MovingAScreenTakesItsWindowsNotchAreasAndPointerAlong) {
  std::string error;
  // The move from (1512, 0) to (-1920, 100) shifts everything carried along by (-3432, +100): the
  // window's x goes from 1600 to -1832 and the pointer's from 1700 to -1732. The new right edge is
  // x = 0, so the screen still touches the built-in one.
  ASSERT_TRUE(world->moveScreen(2, {-1920, 100}, &error)) << error;
  const auto all = screens();
  EXPECT_EQ(all[1].frame, (base::Rect{-1920, 100, 1920, 1080}));
  EXPECT_EQ(all[1].visibleFrame, (base::Rect{-1920, 124, 1920, 1056}));
  EXPECT_EQ(all[1].auxiliaryTopLeftArea, (base::Rect{-1920, 100, 800, 24}));
  EXPECT_EQ(bounds(300), (base::Rect{-1832, 200, 600, 400}));
  EXPECT_EQ(mouse(), (base::Point{-1732, 300}));
  // This window was on the moved screen as well, yet it stays at its old global position.
  EXPECT_EQ(bounds(401), (base::Rect{2000, 600, 100, 100})) << "a program places its own windows";
  auto frame = world->read([](const sim::WorldState& s) {
    const auto& a = *s.app(kEditor);
    return std::make_pair(*a.node(a.find("win"))->find("AXPosition")->asPoint(),
                          *a.node(a.find("win"))->find("AXSize")->asSize());
  });
  EXPECT_EQ(frame.first, (base::Point{-1832, 200})) << "the window's accessibility frame follows";
}

TEST_F(WorldScreensTest, RefusedMovesChangeNothing) {
  struct Case {
    std::uint32_t screen;
    base::Point origin;
    const char* error;
  };
  // In order: the primary screen cannot be moved, the number must exist, x = 500 falls inside the
  // built-in screen's 0 to 1512, and the last origin touches nothing.
  const Case cases[] = {
      {1, {10, 0}, "primary screen"},
      {7, {0, 982}, "no screen 7"},
      {2, {500, 0}, "would overlap screen 1"},
      {2, {5000, 5000}, "must touch"},
  };
  const auto before = world->snapshot();
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(world->moveScreen(c.screen, c.origin, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // Compared once after all the attempts, so a change made by any one of them would show here.
  EXPECT_EQ(screens(), before.screens);
  EXPECT_EQ(bounds(300), before.window(300)->bounds);
}

TEST_F(WorldScreensTest, RemovingAScreenBringsWhatWasOnItOntoThePrimaryScreen) {
  std::string error;
  EXPECT_FALSE(world->removeScreen(1, &error));
  EXPECT_NE(error.find("primary"), std::string::npos) << error;
  EXPECT_FALSE(world->removeScreen(9, &error));
  ASSERT_TRUE(world->removeScreen(2, &error)) << error;
  ASSERT_EQ(screens().size(), 1u);
  // The offset from the removed screen's origin is kept: 1600 - 1512 = 88. The pointer likewise
  // goes from 1700 to 188.
  EXPECT_EQ(bounds(300), (base::Rect{88, 100, 600, 400})) << "same place relative to its screen";
  EXPECT_EQ(mouse(), (base::Point{188, 200}));
  // A window too far down on the gone screen is kept inside the primary one.
  world->modify([](sim::WorldState& s) {
    // Screen 2 is put back directly in the state so that it can be removed a second time, now with
    // the window near its lower right.
    s.screens.push_back(
        screens::Screen{{1512, 0, 1920, 1080}, {1512, 0, 1920, 1080}, 1, 0, {}, {}, 2});
    s.window(300)->bounds = {3000, 900, 600, 400};
  });
  ASSERT_TRUE(world->removeScreen(2, &error)) << error;
  // Relative to its screen the window would land at (1488, 900), beyond the primary one. It is
  // clamped to 1512 - 600 = 912 and 982 - 400 = 582, keeping its size.
  EXPECT_EQ(bounds(300), (base::Rect{912, 582, 600, 400}));
}

}  // namespace
}  // namespace platform
