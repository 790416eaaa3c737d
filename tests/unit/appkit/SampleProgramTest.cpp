// A small window program on a two-screen desktop: a click-through overlay on every screen
// with an animated square, seen through the window list, screenshots and input.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "base/clock.h"
#include "platform/Desktop.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/DesktopWindows.h"
#include "platform/appkit/Input.h"
#include "platform/cg.h"
#include "platform/screens.h"
#include "platform/sim/World.h"
#include "support/Desktops.h"

namespace platform::appkit {
namespace {

using namespace std::chrono_literals;

// Keeps the types of the presses, releases, enters and exits it receives, in delivery order, so a
// test can compare the whole sequence at once. Drags and plain moves are not overridden here and
// leave no entry.
class RecordingView : public View {
 public:
  using View::View;
  std::vector<EventType> got;
  // When false, hitTest answers null over the whole view, so its window can take a click that no
  // view in it claims.
  bool answersHits = true;
  void mouseDown(const Event& e) override { got.push_back(e.type); }
  void mouseUp(const Event& e) override { got.push_back(e.type); }
  void mouseEntered(const Event& e) override { got.push_back(e.type); }
  void mouseExited(const Event& e) override { got.push_back(e.type); }
  View* hitTest(base::Point p) override { return answersHits ? View::hitTest(p) : nullptr; }
};

// Notes where the pointer was, as its handlers read it, for each press, drag and release.
class PointerReadingView : public View {
 public:
  using View::View;
  // Global points in handler order. A press adds its point before it starts the nested loop, so a
  // press, two drags and a release give four entries in that order.
  std::vector<base::Point> seen;
  // Stays empty until the block queued by mouseDown has run, so a nested loop that never ran can't
  // pass for a reading.
  std::optional<base::Point> inNestedLoop;
  void mouseDown(const Event&) override {
    seen.push_back(screens::mouseLocation());
    // A loop run inside the handler (a menu's tracking) reads the pointer as it is.
    RunLoop::Level level(RunLoop::main());
    // Queued before the level starts, so the level finds work that will stop it; without this
    // block runLevel would have nothing here to end it. Capturing the local level by reference
    // works because mouseDown stays in runLevel until the block has run.
    RunLoop::main().async([&] {
      inNestedLoop = screens::mouseLocation();
      level.stop();
    });
    RunLoop::main().runLevel(level);
  }
  void mouseDragged(const Event&) override { seen.push_back(screens::mouseLocation()); }
  void mouseUp(const Event&) override { seen.push_back(screens::mouseLocation()); }
};

// What `simdesk screenshot` does for the programs' windows: back to front, each program
// window's published picture at its bounds. Pixels are global points at scale 1.
struct Screenshot {
  // Owned: created in the constructor and destroyed in the destructor.
  cairo_surface_t* surface;
  explicit Screenshot(const sim::World& world, base::Rect area) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(area.width()),
                                         static_cast<int>(area.height()));
    cairo_t* cr = cairo_create(surface);
    // Moves the area's top-left corner to pixel (0, 0), so at() takes coordinates relative to the
    // area. The tests pass an area that starts at (0, 0), where these equal global points.
    cairo_translate(cr, -area.x(), -area.y());
    const auto state = world.snapshot();
    // The snapshot lists windows front to back. Walking it in reverse paints the rearmost first,
    // so nearer windows cover it.
    for (auto it = state.windows.rbegin(); it != state.windows.rend(); ++it) {
      // Windows of other applications, such as the Editor's window 7, are skipped and leave their
      // place transparent.
      if (desktop::isProgramWindow(*it)) desktop::drawProgramWindow(cr, world, *it);
    }
    cairo_destroy(cr);
    // Cairo must finish pending drawing before at() reads the pixel memory directly.
    cairo_surface_flush(surface);
  }
  ~Screenshot() { cairo_surface_destroy(surface); }
  // Returns premultiplied ARGB with alpha in the top byte, so opaque green is 0xFF00FF00. Rows are
  // a stride apart, which may be more than width * 4 bytes. There is no range check: x and y must
  // lie inside the area.
  std::uint32_t at(int x, int y) const {
    std::uint32_t v;
    std::memcpy(
        &v,
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + x * 4,
        4);
    return v;
  }
};

// Builds the desktop the tests share: an 800 x 600 screen at scale 2, a 600 x 400 screen at scale
// 1 to its right, and another application's window 7 at global x 400-600, y 100-300. SetUp then
// adds one ordinary program window and a click-through overlay on both screens.
class SampleProgramTest : public support::MemoryDesktopTest {
 protected:
  SampleProgramTest()
      : MemoryDesktopTest([] {
          sim::WorldState s;
          s.addScreen({0, 0, 800, 600}, 2);
          s.addScreen({800, 0, 600, 400}, 1);
          s.addApp(500, "Editor");
          s.addWindow(7, 500, {400, 100, 200, 200});
          return sim::World::inMemory(s);
        }()) {}
  // Same order as Screen::screens() and squares: index 0 is the 800 x 600 screen, index 1 the 600
  // x 400 one.
  std::vector<std::shared_ptr<Window>> overlays;
  std::vector<std::shared_ptr<ca::Layer>> squares;
  // Window::make takes bottom-left coordinates. The flip is its own inverse, so cocoaToGlobal also
  // turns the wanted global rectangle into them: y = 600 - 100 - 200 = 300.
  std::shared_ptr<Window> below;
  std::shared_ptr<RecordingView> belowView;

  void SetUp() override {
    auto& app = Application::shared();
    app.setActivationPolicy(ActivationPolicy::kProhibited);
    app.finishLaunching();

    // An ordinary window of the program under the overlay: global (100, 100, 200, 200).
    below = Window::make(cocoaToGlobal(base::Rect{100, 100, 200, 200}), style_mask::kTitled);
    belowView = std::make_shared<RecordingView>();
    // Asks for the enter and exit events that the mouse-move test expects.
    belowView->setTracksMouseEnterExit(true);
    below->setContentView(belowView);
    below->orderFront();

    for (const auto& screen : Screen::screens()) {
      // Borderless, so the content fills the screen's frame and layer coordinates equal window
      // coordinates.
      auto w = Window::make(screen.frame(), style_mask::kBorderless);
      // With the clear background and no shadow, this leaves alpha 0 everywhere but the square,
      // which the screenshot test relies on.
      w->setOpaque(false);
      w->setBackgroundColor(Color::clear());
      w->setHasShadow(false);
      // Lets clicks fall through to what lies below. Two tests turn this off again for the first
      // overlay.
      w->setIgnoresMouseEvents(true);
      w->setCollectionBehavior(0x111);
      auto& root = w->contentView()->layer();
      root.setContentsScale(screen.backingScaleFactor());
      auto square = ca::Layer::make();
      {
        // Without this the property changes below could start implicit animations, and the square
        // would not begin at its final values.
        ca::ScopedTransaction t(ca::ScopedTransaction::Actions::kDisabled);
        // Set before the frame, because the frame is worked out from position, bounds and anchor
        // point; moving the anchor afterwards would shift the square.
        square->setAnchorPoint({0, 0});
        square->setFrame({40, 40, 20, 20});
        square->setBackgroundColor(Color::rgba(0, 1, 0));
        root.addSublayer(square);
      }
      // Comes after below was ordered front. Both are at the same level, so the overlay ends up
      // above it, as the click tests need.
      w->orderFrontRegardless();
      overlays.push_back(w);
      squares.push_back(square);
    }
  }
  void TearDown() override {
    for (auto& w : overlays) w->close();
    below->close();
  }
  // Lets the program's main loop run for a while of virtual time.
  void run(base::Duration d) { RunLoop::main().runFor(d); }
};

TEST_F(SampleProgramTest, WindowListShowsEveryOverlayUnderTheProgramsPidAndName) {
  // Gives the loop a turn with the new windows before the list is read.
  run(50ms);
  const cf::Value list = cg::copyWindowInfo(cg::kCGWindowListOptionOnScreenOnly, 0);
  ASSERT_NE(list.asArray(), nullptr);
  // Counts matches, since the checks inside the loop would pass unnoticed if no overlay were
  // listed.
  int found = 0;
  for (const auto& e : *list.asArray()) {
    for (const auto& w : overlays) {
      if (e.find(cg::kCGWindowNumber)->asInteger() != w->windowNumber()) continue;
      ++found;
      // The overlays belong to the running test process, so the real process id is expected, not
      // the simulated Editor's 500.
      EXPECT_EQ(e.find(cg::kCGWindowOwnerPID)->asInteger(), ::getpid());
      EXPECT_EQ(*e.find(cg::kCGWindowOwnerName)->asString(), desktop::processName());
      EXPECT_EQ(e.find(cg::kCGWindowLayer)->asInteger(), 0);
    }
  }
  EXPECT_EQ(found, 2);
}

TEST_F(SampleProgramTest, ScreenshotShowsTheAnimatedSquareOnBothScreens) {
  // The animation changes what is shown, while the layer's own opacity stays at 1. That is why the
  // square is still opaque once the fade is over.
  for (auto& s : squares) {
    auto fade = ca::BasicAnimation::make("opacity");
    fade->fromValue = 0.0;
    fade->toValue = 1.0;
    fade->duration = 1;
    s->addAnimation(*fade, "fade");
  }
  run(500ms);
  // Square at window (40, 40)-(60, 60), bottom-left origin. Screen 1 spans global y 0-600,
  // screen 2 (400 high) global y 0-400 at x 800.
  {
    // 1400 = 800 + 600, so one picture covers both screens side by side.
    Screenshot shot(*world, {0, 0, 1400, 600});
    // The points are the middles of the squares. On the first screen the square spans global y 600
    // - 60 = 540 to 560, on the second 400 - 60 = 340 to 360, and x is 800 + 50 = 850. The shift
    // keeps the alpha byte.
    const auto a1 = shot.at(50, 550) >> 24, a2 = shot.at(850, 350) >> 24;
    // Half of 255 is about 128; the tolerance of 12 is about 5 percent of the fade either way.
    EXPECT_NEAR(a1, 128, 12) << "half-way through the fade";
    EXPECT_NEAR(a2, 128, 12);
    // This is where the square would appear if the vertical flip were left out.
    EXPECT_EQ(shot.at(50, 50) >> 24, 0u);
  }
  // Brings the total to 1.5 s, past the one-second fade.
  run(1s);
  Screenshot shot(*world, {0, 0, 1400, 600});
  EXPECT_EQ(shot.at(50, 550), 0xFF00FF00u);
  EXPECT_EQ(shot.at(850, 350), 0xFF00FF00u);
  EXPECT_EQ(shot.at(850, 250) >> 24, 0u) << "nothing where the square is not";
  EXPECT_DOUBLE_EQ(squares[0]->opacity(), 1) << "model value after the animation";
  // A finished animation removes itself from the layer.
  EXPECT_TRUE(squares[0]->animationKeys().empty());
}

TEST_F(SampleProgramTest, ClickOnClickThroughWindowReachesTheWindowBelow) {
  run(20ms);
  input::InputEvent down;
  down.type = cg::kCGEventLeftMouseDown;
  // A global point inside below (100-300 both ways) and also under the first overlay.
  down.location = {150, 150};
  auto routed = input::inject(*world, down);
  // inject reports the window chosen by routing, before the program's loop has handled the event.
  EXPECT_EQ(routed.window, below->windowNumber()) << "the overlay above ignores the mouse";
  input::InputEvent up = down;
  up.type = cg::kCGEventLeftMouseUp;
  input::inject(*world, up);
  run(20ms);
  // Comparing the whole list also shows that nothing was delivered twice and no other recorded
  // type came along.
  EXPECT_EQ(belowView->got,
            (std::vector<EventType>{EventType::kLeftMouseDown, EventType::kLeftMouseUp}));

  // Over an application window the click goes to that application.
  world->clearEvents();
  // Inside the Editor's window 7 and outside below. The event log was cleared just before, so the
  // count covers this press and release alone.
  down.location = up.location = {450, 150};
  input::inject(*world, down);
  input::inject(*world, up);
  run(20ms);
  int delivered = 0;
  for (const auto& e : world->events()) delivered += e.deliveredWindow == 7 ? 1 : 0;
  EXPECT_EQ(delivered, 2);
}

TEST_F(SampleProgramTest, ViewThatAnswersNoHitPassesTheClickBelow) {
  // Make the overlay take mouse events but answer no hit: the click still goes below.
  auto catcher = std::make_shared<RecordingView>();
  catcher->answersHits = false;
  // Takes the place of the first overlay's content view, so hit tests in that window now reach the
  // catcher.
  overlays[0]->setContentView(catcher);
  overlays[0]->setIgnoresMouseEvents(false);
  run(20ms);
  input::InputEvent down;
  down.type = cg::kCGEventLeftMouseDown;
  down.location = {150, 150};
  // Routing works on windows and still picks the overlay. The click moves on to below later, when
  // the program finds no view to take it, unlike the click-through case, where routing skips the
  // overlay.
  EXPECT_EQ(input::inject(*world, down).window, overlays[0]->windowNumber());
  input::InputEvent up = down;
  up.type = cg::kCGEventLeftMouseUp;
  input::inject(*world, up);
  run(20ms);
  // A null hit means no handler of the catcher runs, even though its window was chosen.
  EXPECT_TRUE(catcher->got.empty());
  EXPECT_EQ(belowView->got,
            (std::vector<EventType>{EventType::kLeftMouseDown, EventType::kLeftMouseUp}));
}

TEST_F(SampleProgramTest, APressGoesToTheWindowThatWasUnderItWhenItHappened) {
  auto catcher = std::make_shared<RecordingView>();
  overlays[0]->setContentView(catcher);
  overlays[0]->setIgnoresMouseEvents(false);
  run(20ms);
  // The window lets clicks through from just after the press, before the program reads it
  // (as the pet does once its tick sees the pointer gone).
  world->postPointer(cg::kCGEventLeftMouseDown, {150, 150});
  // Both events are posted before the loop runs, so this change falls between the press and the
  // moment the program reads it.
  overlays[0]->setIgnoresMouseEvents(true);
  world->postPointer(cg::kCGEventLeftMouseUp, {150, 150});
  run(20ms);
  // The release also goes to the catcher, though the overlay already ignored the mouse when it was
  // posted: a release follows its press.
  EXPECT_EQ(catcher->got,
            (std::vector<EventType>{EventType::kLeftMouseDown, EventType::kLeftMouseUp}));
  EXPECT_TRUE(belowView->got.empty()) << "nothing reached the window below";
}

TEST_F(SampleProgramTest, HandlersReadThePointerWhereTheirEventHappened) {
  auto reader = std::make_shared<PointerReadingView>();
  below->setContentView(reader);
  run(20ms);
  // A whole gesture happens before the program reads any of it.
  const std::vector<base::Point> path = {{150, 150}, {160, 170}, {180, 190}, {200, 210}};
  // With no run between the four posts, the pointer already rests at (200, 210) when the first
  // handler starts. A handler that read the live position would record that point for the press
  // too.
  world->postPointer(cg::kCGEventLeftMouseDown, path[0]);
  world->postPointer(cg::kCGEventLeftMouseDragged, path[1]);
  world->postPointer(cg::kCGEventLeftMouseDragged, path[2]);
  world->postPointer(cg::kCGEventLeftMouseUp, path[3]);
  run(20ms);
  EXPECT_EQ(reader->seen, path);
  // The nested loop starts during the press but sees the pointer's real place, the end of the
  // gesture, not the press point.
  EXPECT_EQ(reader->inNestedLoop, path[3]);
  EXPECT_EQ(screens::mouseLocation(), path[3]) << "outside a handler: where the pointer is";
}

TEST_F(SampleProgramTest, MouseMovesTrackEnterAndExit) {
  run(20ms);
  input::InputEvent move;
  move.type = cg::kCGEventMouseMoved;
  // Inside below. The overlay above ignores the mouse, so the tracking view under it gets the
  // enter.
  move.location = {150, 150};
  input::inject(*world, move);
  run(20ms);
  // Outside below and the Editor's window, so the pointer leaves the tracking view.
  move.location = {700, 500};
  input::inject(*world, move);
  run(20ms);
  EXPECT_EQ(belowView->got,
            (std::vector<EventType>{EventType::kMouseEntered, EventType::kMouseExited}));
  // This mouseLocation uses bottom-left coordinates, unlike screens::mouseLocation: y = 600 - 500
  // = 100.
  EXPECT_EQ(mouseLocation(), (base::Point{700, 100}));
}

}  // namespace
}  // namespace platform::appkit
