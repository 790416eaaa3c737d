// The display's state under the host's commands, on a two-screen desktop in memory and the
// virtual clock: the field highlight and its moves, thinking and outcome labels with their
// expiry, the window frame, screens, and idleness.
#include <gtest/gtest.h>
#include <unistd.h>

#include "HUDTestSupport.h"
#include "base/clock.h"
#include "hud/AppDelegate.h"
#include "hud/HUDCommands.h"
#include "platform/Desktop.h"
#include "platform/RunLoop.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/GraphicsContext.h"
#include "support/Pipe.h"
#include "support/ViewPicture.h"

namespace hud {
namespace {

using namespace std::chrono_literals;
namespace ak = platform::appkit;
namespace sim = platform::sim;
using support::Pipe;

constexpr sim::Pid kEditor = 500;

class AppDelegateTest : public ::testing::Test {
 protected:
  base::VirtualClock clock;
  base::ScopedClock scoped{clock};
  sim::NodeId editorWindow = 0;
  // The primary screen 1000 x 800 and a second one, 800 x 600, to its right (screen
  // coordinates). The editor's focused window is 50 points wide: too narrow to frame.
  std::shared_ptr<sim::World> world = [this] {
    sim::WorldState s;
    s.addScreen({0, 0, 1000, 800}, 1);
    s.addScreen({1000, 0, 800, 600}, 1);
    auto& app = s.addApp(kEditor, "Editor");
    editorWindow = app.add(0, "AXWindow", "main").frame({100, 100, 50, 300}).id;
    app.focusedWindow = editorWindow;
    s.frontmost = kEditor;
    s.addWindow(7, kEditor, {100, 100, 50, 300}, editorWindow);
    return sim::World::inMemory(s);
  }();
  platform::ScopedDesktop desk{world};
  Pipe host;
  base::LineWriter out{host.write};
  std::shared_ptr<AppDelegate> hud;

  void SetUp() override {
    ak::Application::shared().finishLaunching();
    hud = std::make_shared<AppDelegate>(out, platform::appkit::Application::shared());
    hud->applicationDidFinishLaunching();
    frame();
  }
  void TearDown() override { hud.reset(); }

  HUDView& view() { return *hud->view(); }
  // One line from the host, as the reader hands it over.
  void send(std::string_view line) {
    const auto command = decodeLine(line);
    ASSERT_TRUE(command) << line;
    hud->apply(*command);
  }
  // Composes what changed (one frame), without letting time pass.
  void frame() { platform::RunLoop::main().runOnce(); }
  void runFor(base::Duration d) { platform::RunLoop::main().runFor(d); }
  void resizeEditorWindow(base::Rect r) {
    world->modify([&](sim::WorldState& s) { s.app(kEditor)->node(editorWindow)->frame(r); });
  }
  ak::ImageRef picture() { return testing::publishedPicture(*world, hud->panel()->windowNumber()); }
};

TEST_F(AppDelegateTest, LaunchShowsAClickThroughPanelOverTheMainScreenAndSaysReady) {
  host.closeWrite();
  EXPECT_EQ(host.drain(), "{\"type\":\"ready\"}\n");
  const auto entry = testing::windowEntry(*world, hud->panel()->windowNumber());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->ownerPid, ::getpid());
  EXPECT_EQ(entry->layer, kPanelLevel);
  EXPECT_EQ(entry->bounds, base::Rect(0, 0, 1000, 800));
  EXPECT_TRUE(entry->ignoresMouseEvents);
  EXPECT_TRUE(entry->onScreen);
  EXPECT_EQ(hud->panel()->collectionBehavior(), 273u);
  EXPECT_FALSE(hud->isTicking());
}

TEST_F(AppDelegateTest, FieldIsHighlightedAndBoundsMoveItKeepingTheLabel) {
  send(R"({"cmd":"field","bounds":[100,200,300,40],"label":"Search"})");
  EXPECT_EQ(view().fieldRect, base::Rect(100, 560, 300, 40));
  EXPECT_EQ(view().fieldLabel, "Search");
  frame();
  EXPECT_EQ(view().fieldShown, view().fieldRect);
  // The published picture shows the outline 4 points left of the field (screen coordinates).
  auto shot = picture();
  ASSERT_TRUE(shot);
  EXPECT_TRUE(testing::isTeal(shot->pixel(96, 220)));
  EXPECT_EQ(shot->pixel(250, 220) >> 24, 0u);

  send(R"({"cmd":"bounds","bounds":[100,210,300,40]})");
  EXPECT_EQ(view().fieldRect, base::Rect(100, 550, 300, 40));
  EXPECT_EQ(view().fieldLabel, "Search");
  EXPECT_EQ(hud->lastGlobal(), base::Rect(100, 210, 300, 40));
}

TEST_F(AppDelegateTest, OutlineGlidesToAMovedFieldOnTheFrameTimer) {
  send(R"({"cmd":"field","bounds":[100,200,300,40]})");
  frame();
  send(R"({"cmd":"bounds","bounds":[200,200,300,40]})");
  frame();
  EXPECT_DOUBLE_EQ(view().fieldShown->x(), 116);
  runFor(1s);
  EXPECT_NEAR(view().fieldShown->x(), 200, 0.01) << "about 60 frames later";
}

TEST_F(AppDelegateTest, BoundsAloneAreIgnored) {
  send(R"({"cmd":"bounds","bounds":[100,210,300,40]})");
  EXPECT_EQ(view().fieldRect, std::nullopt) << "before any field";
  send(R"({"cmd":"field","bounds":[100,200,300,40],"label":"Search"})");
  send(R"({"cmd":"hide"})");
  send(R"({"cmd":"bounds","bounds":[100,210,300,40]})");
  EXPECT_EQ(view().fieldRect, std::nullopt) << "after hide";
  EXPECT_EQ(view().fieldLabel, "Search") << "hide keeps the label for the next field";
}

TEST_F(AppDelegateTest, UnusableBoundsOfAFieldRemoveTheHighlightButMovesIgnoreThem) {
  send(R"({"cmd":"field","bounds":[100,200,300,40]})");
  for (const char* bad : {"[100,210,4,40]", "[100,210,300]", "[100,210,300,1e300]", "\"x\""}) {
    send(std::string(R"({"cmd":"bounds","bounds":)") + bad + "}");
    EXPECT_EQ(view().fieldRect, base::Rect(100, 560, 300, 40)) << bad;
  }
  send(R"({"cmd":"field","bounds":[100,200,4,40],"label":"Tiny"})");
  EXPECT_EQ(view().fieldRect, std::nullopt);
  EXPECT_EQ(hud->lastGlobal(), std::nullopt);
}

TEST_F(AppDelegateTest, OnlyTheNumbersOfTheBoundsCount) {
  send(R"({"cmd":"field","bounds":["100",200,300,40,5]})");
  // (200, 300, 40, 5) in screen coordinates: 5 high is above 4.
  EXPECT_EQ(hud->lastGlobal(), base::Rect(200, 300, 40, 5));
  EXPECT_EQ(view().fieldRect, base::Rect(200, 495, 40, 5));
  send(R"({"cmd":"field","bounds":[false,100,200,300,40]})");
  EXPECT_EQ(hud->lastGlobal(), base::Rect(100, 200, 300, 40)) << "a boolean is not a number";
}

TEST_F(AppDelegateTest, OutcomeWithoutAHighlightIsDropped) {
  send(R"({"cmd":"thinking","on":false,"outcome_label":"Done"})");
  EXPECT_EQ(view().outcomeLabel, "");
  send(R"({"cmd":"field","bounds":[100,200,300,40]})");
  EXPECT_EQ(view().outcomeLabel, "");
}

TEST_F(AppDelegateTest, OutcomeShowsForItsTimeAndANewOneGetsItsFullTime) {
  send(R"({"cmd":"field","bounds":[100,200,300,40],"label":"To"})");
  send(R"({"cmd":"thinking","on":true})");
  EXPECT_TRUE(view().thinking);
  send(R"({"cmd":"thinking","on":false,"outcome_label":"Sent"})");
  EXPECT_FALSE(view().thinking);
  EXPECT_EQ(view().outcomeLabel, "Sent");
  runFor(1000ms);
  send(R"({"cmd":"thinking","on":false,"outcome_label":"Sent again"})");
  runFor(1000ms);
  EXPECT_EQ(view().outcomeLabel, "Sent again") << "the first expiry is stale";
  runFor(700ms);
  EXPECT_EQ(view().outcomeLabel, "");
}

TEST_F(AppDelegateTest, OutcomeEndsEarlyOnFieldThinkingAndHide) {
  for (const char* next : {R"({"cmd":"field","bounds":[100,200,300,40]})",
                           R"({"cmd":"thinking","on":true})", R"({"cmd":"hide"})"}) {
    send(R"({"cmd":"field","bounds":[100,200,300,40]})");
    send(R"({"cmd":"thinking","on":false,"outcome_label":"Done"})");
    send(next);
    EXPECT_EQ(view().outcomeLabel, "") << next;
    // A later outcome is not cut short by the expiry of the cancelled one.
    send(R"({"cmd":"field","bounds":[100,200,300,40]})");
    runFor(1000ms);
    send(R"({"cmd":"thinking","on":false,"outcome_label":"Later"})");
    runFor(1000ms);
    EXPECT_EQ(view().outcomeLabel, "Later") << next;
    runFor(1000ms);
  }
}

TEST_F(AppDelegateTest, ThinkingLabelIsKeptForLaterThinking) {
  send(R"({"cmd":"thinking","on":true,"label":"Reading"})");
  send(R"({"cmd":"thinking","on":false})");
  send(R"({"cmd":"thinking","on":true})");
  EXPECT_EQ(view().thinkingLabel, "Reading");
  send(R"({"cmd":"thinking","on":true,"label":""})");
  EXPECT_EQ(view().thinkingLabel, "Reading") << "an empty label changes nothing";
  send(R"({"cmd":"hide"})");
  EXPECT_EQ(view().thinkingLabel, "Reading");
  EXPECT_FALSE(view().thinking);
}

TEST_F(AppDelegateTest, WindowFrameAppearsOnceTheFocusedWindowIsLargeEnough) {
  send(R"({"cmd":"monitor","on":true,"badge":"Watching"})");
  EXPECT_TRUE(hud->monitorOn());
  EXPECT_EQ(view().monitorRect, std::nullopt) << "50 points wide";
  EXPECT_EQ(view().monitorBadge, "Watching");
  resizeEditorWindow({100, 100, 400, 300});
  runFor(550ms);
  EXPECT_EQ(view().monitorRect, base::Rect(100, 400, 400, 300));

  // The window closes: the frame goes at the next read.
  world->modify([&](sim::WorldState& s) { s.app(kEditor)->focusedWindow = 0; });
  runFor(500ms);
  EXPECT_EQ(view().monitorRect, std::nullopt);

  send(R"({"cmd":"monitor","on":false})");
  EXPECT_FALSE(hud->isTicking());
}

TEST_F(AppDelegateTest, WindowFrameGoesWhenNoApplicationIsInFront) {
  resizeEditorWindow({100, 100, 400, 300});
  send(R"({"cmd":"monitor","on":true})");
  ASSERT_TRUE(view().monitorRect);
  frame();
  world->modify([](sim::WorldState& s) { s.frontmost = 0; });
  runFor(550ms);
  EXPECT_EQ(view().monitorRect, std::nullopt);
  auto shot = picture();
  ASSERT_TRUE(shot);
  for (int x = 95; x < 110; ++x)
    EXPECT_EQ(shot->pixel(x, 250) >> 24, 0u) << "no stale frame at x " << x;
}

TEST_F(AppDelegateTest, WindowFrameOnTheSecondScreenMovesThePanelUnlessAFieldHoldsIt) {
  world->modify([&](sim::WorldState& s) {
    s.app(kEditor)->node(editorWindow)->frame({1100, 100, 400, 300});
  });
  send(R"({"cmd":"monitor","on":true})");
  EXPECT_EQ(hud->panel()->frame(), base::Rect(1000, 200, 800, 600));
  EXPECT_EQ(view().monitorRect, base::Rect(100, 200, 400, 300));

  send(R"({"cmd":"field","bounds":[100,200,300,40]})");
  EXPECT_EQ(hud->panel()->frame(), base::Rect(0, 0, 1000, 800));
  runFor(600ms);
  EXPECT_EQ(hud->panel()->frame(), base::Rect(0, 0, 1000, 800)) << "the field keeps the panel";
  EXPECT_EQ(view().monitorRect, base::Rect(1100, 400, 400, 300))
      << "off this screen, as the field's panel sees it";
}

TEST_F(AppDelegateTest, FieldOnTheSecondScreenMovesThePanelAtOnceWithoutGliding) {
  send(R"({"cmd":"field","bounds":[100,200,300,40]})");
  frame();
  send(R"({"cmd":"field","bounds":[1100,100,300,40]})");
  EXPECT_EQ(hud->panel()->frame(), base::Rect(1000, 200, 800, 600));
  EXPECT_EQ(view().frame(), base::Rect(0, 0, 800, 600));
  EXPECT_EQ(view().fieldRect, base::Rect(100, 460, 300, 40));
  frame();
  EXPECT_EQ(view().fieldShown, view().fieldRect);
}

TEST_F(AppDelegateTest, FieldOnNoScreenWaitsForAScreenChange) {
  send(R"({"cmd":"field","bounds":[-900,100,300,40],"label":"Left"})");
  EXPECT_EQ(view().fieldRect, std::nullopt);
  EXPECT_EQ(hud->lastGlobal(), base::Rect(-900, 100, 300, 40));
  EXPECT_FALSE(hud->isTicking());
  // A screen is attached to the left of the primary one.
  world->modify([](sim::WorldState& s) { s.addScreen({-1000, 0, 1000, 800}, 1); });
  // The application looks at the screens a few times a second (its timer keeps the phase it
  // got when the process launched its first application object).
  for (int i = 0; i < 300 && !view().fieldRect; ++i) runFor(100ms);
  EXPECT_EQ(hud->panel()->frame(), base::Rect(-1000, 0, 1000, 800));
  EXPECT_EQ(view().fieldRect, base::Rect(100, 660, 300, 40));
  EXPECT_EQ(view().fieldLabel, "Left");
}

TEST_F(AppDelegateTest, IdleDisplayHasNoFramesAndNoTimers) {
  // Pictures are copies of the window's mapped surface, so frames are counted, not compared.
  const auto frames = [&] { return hud->panel()->frameCount(); };
  const auto idle = frames();
  runFor(2s);
  EXPECT_EQ(frames(), idle) << "nothing composed while nothing is shown";

  send(R"({"cmd":"field","bounds":[100,200,300,40]})");
  EXPECT_TRUE(hud->isTicking());
  runFor(100ms);
  const auto pulsing = frames();
  runFor(100ms);
  EXPECT_GT(frames(), pulsing) << "the outline pulses";

  send(R"({"cmd":"hide"})");
  EXPECT_FALSE(hud->isTicking());
  runFor(50ms);
  const auto hiddenPicture = picture();
  ASSERT_TRUE(hiddenPicture);
  EXPECT_EQ(hiddenPicture->pixel(96, 220) >> 24, 0u) << "the outline is gone";
  const auto hidden = frames();
  runFor(2s);
  EXPECT_EQ(frames(), hidden);
}

// The panel covers a whole screen: a frame draws again only around what changes (the
// outline, its pill, the window frame and its badge), and what the screen then shows is what a
// drawing of the whole view shows, while the outline pulses, glides, changes its label and
// goes.
TEST_F(AppDelegateTest, FramesRedrawOnlyWhatChangesAndShowTheWholeDrawing) {
  resizeEditorWindow({150, 120, 500, 400});
  send(R"({"cmd":"monitor","on":true,"badge":"Editor"})");
  send(R"({"cmd":"field","bounds":[100,200,300,40],"label":"Search"})");
  send(R"({"cmd":"thinking","on":true})");
  const double screen = 1000.0 * 800;
  int checked = 0;
  for (int i = 0; i < 48; ++i) {
    if (i == 16) send(R"({"cmd":"bounds","bounds":[180,260,300,40]})");
    if (i == 30) send(R"({"cmd":"thinking","on":false,"outcome_label":"Done"})");
    if (i == 40) send(R"({"cmd":"hide"})");
    runFor(16ms);
    double area = 0;
    for (const base::Rect& r : hud->panel()->lastFrameDamage()) area += r.area();
    EXPECT_LT(area, 0.1 * screen) << "frame " << i;

    const auto shown = picture();
    ASSERT_TRUE(shown);
    const support::ViewPicture whole(1000, 800, [&](cairo_t* cr) {
      ak::GraphicsContext context(cr, view().bounds(), false);
      view().draw(context, view().bounds());
    });
    int worst = 0;
    for (int y = 0; y < 800; ++y) {
      for (int x = 0; x < 1000; ++x) {
        const std::uint32_t a = shown->pixel(x, y), b = whole.pixel(x, y);
        for (int shift = 0; shift < 32; shift += 8) {
          worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                           static_cast<int>((b >> shift) & 0xFF)));
        }
      }
    }
    // Not a level apart: a part left out of a frame keeps an old colour while the lines pulse.
    ASSERT_EQ(worst, 0) << "frame " << i;
    ++checked;
  }
  EXPECT_EQ(checked, 48);
}

// The window frame's line changes its colour by a pixel's worth a few times a second, and the
// badge's dot alone changes at almost every frame: a second of frames redraws the line a few
// times and never the badge's text, while the outline is redrawn at every frame.
TEST_F(AppDelegateTest, TheWindowFrameIsRedrawnOnlyWhenItShowsSomethingNew) {
  resizeEditorWindow({150, 120, 500, 400});
  send(R"({"cmd":"monitor","on":true,"badge":"Editor"})");
  send(R"({"cmd":"field","bounds":[100,200,300,40],"label":"Search"})");
  send(R"({"cmd":"thinking","on":true})");
  runFor(100ms);
  ASSERT_TRUE(view().monitorRect && view().fieldRect);
  const base::Rect m = *view().monitorRect;
  // Pixels of the panel (rows from the top, one pixel a point): the middle of the frame's left
  // line, the badge's last letter, and the middle of the outline's left line.
  auto pixelOf = [](base::Point p) { return base::Point{p.x, 800 - p.y}; };
  const base::Point line = pixelOf({m.minX() + 3, m.midY()});
  const base::Point badgeText = pixelOf({m.maxX() - 3 - 34 + 8, m.minY() + 3 + 10 + 8});
  const base::Point outline = pixelOf({view().fieldRect->minX() - 4, view().fieldRect->midY()});
  auto damaged = [&](base::Point p) {
    const auto& damage = hud->panel()->lastFrameDamage();
    return std::any_of(damage.begin(), damage.end(), [&](const base::Rect& r) {
      return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
    });
  };
  int lineFrames = 0, badgeTextFrames = 0, outlineFrames = 0;
  constexpr int kFrames = 60;
  for (int i = 0; i < kFrames; ++i) {
    runFor(16ms);
    lineFrames += damaged(line);
    badgeTextFrames += damaged(badgeText);
    outlineFrames += damaged(outline);
  }
  EXPECT_EQ(outlineFrames, kFrames);
  EXPECT_LE(lineFrames, 12);
  EXPECT_EQ(badgeTextFrames, 0);
}

TEST_F(AppDelegateTest, ThinkingAloneDrawsNothing) {
  send(R"({"cmd":"thinking","on":true,"label":"Reading"})");
  EXPECT_FALSE(hud->isTicking());
  frame();
  auto shot = picture();
  ASSERT_TRUE(shot);
  for (int y = 0; y < 800; y += 7)
    for (int x = 0; x < 1000; x += 7) ASSERT_EQ(shot->pixel(x, y) >> 24, 0u) << x << "," << y;
}

}  // namespace
}  // namespace hud
