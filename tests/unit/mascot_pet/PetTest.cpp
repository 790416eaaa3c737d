// The pet as a whole on an in-memory desktop, frame by frame on the virtual clock: start-up,
// the host's messages, skins and size on disk, the click-through panel and its drawing.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "ScriptedRandom.h"
#include "TempDir.h"
#include "base/util.h"
#include "mascot/MascotController.h"
#include "platform/Desktop.h"
#include "platform/appkit/DesktopWindows.h"
#include "platform/appkit/Input.h"
#include "platform/cg.h"
#include "platform/sim/World.h"

namespace mascot {
namespace {

using namespace std::chrono_literals;
namespace ak = platform::appkit;
namespace sim = platform::sim;

struct RecordingSink : LineSink {
  std::vector<std::string> lines;
  bool writeLine(std::string_view line) override {
    lines.emplace_back(line);
    return true;
  }
};

// A 100 x 100 skin: an opaque disc of radius 40 in the middle, transparent corners.
void writeDiscSkin(const std::string& path, double r, double g, double b) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 100);
  cairo_t* cr = cairo_create(s);
  cairo_arc(cr, 50, 50, 40, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

// What a screenshot shows of the program windows, in global points at scale 1.
struct Shot {
  cairo_surface_t* surface;
  explicit Shot(const sim::World& world) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1440, 900);
    cairo_t* cr = cairo_create(surface);
    const auto state = world.snapshot();
    for (auto it = state.windows.rbegin(); it != state.windows.rend(); ++it) {
      if (ak::desktop::isProgramWindow(*it)) ak::desktop::drawProgramWindow(cr, world, *it);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }
  ~Shot() { cairo_surface_destroy(surface); }
  std::uint32_t at(double x, double y) const {
    std::uint32_t v;
    std::memcpy(&v,
                cairo_image_surface_get_data(surface) +
                    static_cast<int>(y) * cairo_image_surface_get_stride(surface) +
                    static_cast<int>(x) * 4,
                4);
    return v;
  }
};

class PetTest : public ::testing::Test {
 protected:
  base::VirtualClock clock;
  base::ScopedClock scoped{clock};
  std::shared_ptr<sim::World> world = [] {
    sim::WorldState s;
    auto& screen = s.addScreen({0, 0, 1440, 900}, 2);
    // A Dock of 25 points at the bottom: the visible frame is (0, 25) 1440 x 875 bottom-left.
    screen.visibleFrame = {0, 0, 1440, 875};
    s.mouse = {10, 10};
    s.addApp(500, "Editor");
    s.addWindow(7, 500, {1000, 500, 440, 400});  // under the pet's corner
    return sim::World::inMemory(s);
  }();
  platform::ScopedDesktop desk{world};
  testing::TempDir dir;
  RecordingSink sink;
  std::shared_ptr<MascotBridge> bridge = std::make_shared<MascotBridge>(sink);
  testing::ScriptedRandom random;
  MascotStrings strings;
  std::shared_ptr<MascotController> pet;
  int terminated = 0;

  void SetUp() override {
    ak::Application::shared().finishLaunching();
    dir.write("shipped/skins.json", R"({"skins": [{"file": "disc.png", "name": "Disc"},
        {"file": "red.png", "name": "Red"}, {"file": "missing.png", "name": "Missing"}]})");
    writeDiscSkin(dir / "shipped/disc.png", 0.2, 0.6, 0.9);
    writeDiscSkin(dir / "shipped/red.png", 0.9, 0.1, 0.1);
  }
  void TearDown() override { pet.reset(); }

  MascotPaths paths() const {
    return MascotPaths::configure(dir / "data", dir / "shipped", "/nonexistent");
  }

  void start() {
    MascotController::Services s;
    s.paths = paths();
    s.bridge = bridge.get();
    s.clock = &clock;
    s.random = &random;
    s.strings = &strings;
    s.terminate = [this] { ++terminated; };
    pet = MascotController::create(s);
    bridge->setHandler([this](const host::Message& m) { pet->handleHostMessage(m); });
    pet->show();
  }
  void run(base::Duration d) { platform::RunLoop::main().runFor(d); }
  void send(const std::string& line) {
    auto m = decodeHostLine(line);
    ASSERT_TRUE(m) << line;
    bridge->dispatch(*m);
  }
  // Cocoa panel frame as global points.
  base::Rect petGlobal() const { return ak::cocoaToGlobal(pet->panel().frame()); }
  ak::input::Routed clickAt(base::Point global) {
    ak::input::InputEvent down;
    down.type = platform::cg::kCGEventLeftMouseDown;
    down.location = global;
    auto routed = ak::input::inject(*world, down);
    ak::input::InputEvent up = down;
    up.type = platform::cg::kCGEventLeftMouseUp;
    ak::input::inject(*world, up);
    run(20ms);
    return routed;
  }
  int clicksOnEditor() const {
    int n = 0;
    for (const auto& e : world->events())
      n += e.deliveredWindow == 7 && e.type == platform::cg::kCGEventLeftMouseDown;
    return n;
  }
};

TEST_F(PetTest, StartsWithItsSkinAtTheBottomRight) {
  start();
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0], R"({"file":"disc.png","name":"Disc","type":"skin-changed"})");
  EXPECT_EQ(pet->panel().frame(), (base::Rect{1244, 53, 168, 168}));
  EXPECT_EQ(pet->imgRect(), (base::Rect{28, 28, 112, 112}));
  EXPECT_TRUE(pet->panel().isVisible());
  EXPECT_EQ(base::readFile(dir / "data/current_skin.txt"), "disc.png\n");
  run(700ms);
  ASSERT_NE(pet->bubble(), nullptr) << "the greeting 0.6 s after show";
}

TEST_F(PetTest, SetSkinSwitchesAndAnnouncesIt) {
  start();
  sink.lines.clear();
  send(R"({"type":"set-skin","file":"red.png"})");
  EXPECT_EQ(sink.lines,
            (std::vector<std::string>{R"({"file":"red.png","name":"Red","type":"skin-changed"})"}));
  EXPECT_EQ(pet->currentSkinIndex(), 1u);
  send(R"({"type":"set-skin","file":"nowhere.png"})");
  send(R"({"type":"set-skin","file":"missing.png"})");
  EXPECT_EQ(sink.lines.size(), 1u) << "unknown and unreadable skins change nothing";
  EXPECT_EQ(pet->currentSkinIndex(), 1u);
  EXPECT_EQ(base::readFile(dir / "data/current_skin.txt"), "red.png\n");
}

TEST_F(PetTest, PickingASkinThatCannotBeAppliedDoesNotCheer) {
  start();
  run(1s);
  const double happy = pet->motion().state().happy;
  const SpeechBubble* before = pet->bubble();
  pet->pickSkin(2);  // missing.png
  EXPECT_EQ(pet->bubble(), before);
  EXPECT_EQ(pet->motion().state().happy, happy);
  pet->pickSkin(1);
  ASSERT_NE(pet->bubble(), nullptr);
  EXPECT_EQ(pet->bubble()->text(), "Nice, Red!");
  EXPECT_EQ(pet->motion().state().happy, 1);
}

TEST_F(PetTest, RemovingTheCurrentSkinShowsTheOneNowCurrent) {
  start();
  send(R"({"type":"set-skin","file":"red.png"})");
  sink.lines.clear();
  dir.write("shipped/skins.json", R"({"skins": [{"file": "disc.png", "name": "Disc"}]})");
  send(R"({"type":"skins-updated"})");
  EXPECT_EQ(pet->currentSkinIndex(), 0u);
  EXPECT_EQ(
      sink.lines,
      (std::vector<std::string>{R"({"file":"disc.png","name":"Disc","type":"skin-changed"})"}))
      << "the host hears what the pet now shows";
  run(600ms);
  Shot shot(*world);
  const base::Rect g = petGlobal();
  const std::uint32_t centre = shot.at(g.midX(), g.midY());
  EXPECT_GT(centre & 0xFF, (centre >> 16) & 0xFF) << "blue disc drawn, not the removed red one";

  // Keeping the current skin leaves the picture alone.
  sink.lines.clear();
  dir.write("shipped/skins.json",
            R"({"skins": [{"file": "red.png"}, {"file": "disc.png", "name": "Disc 2"}]})");
  send(R"({"type":"skins-updated"})");
  EXPECT_EQ(pet->currentSkinIndex(), 1u);
  EXPECT_TRUE(sink.lines.empty());

  // Nothing left to show: no picture, nothing to click.
  dir.write("shipped/skins.json", R"({"skins": []})");
  send(R"({"type":"skins-updated"})");
  EXPECT_FALSE(pet->hasPicture());
  EXPECT_FALSE(pet->view().isOpaqueMascotPoint({84, 84}));
}

TEST_F(PetTest, SizeIsAppliedAtOnceAndSavedAfterTheLastChange) {
  start();
  const double leftEdge = pet->panel().frame().x() + pet->localVisibleMascotFrame().x();
  const double bottom = pet->panel().frame().y() + pet->localVisibleMascotFrame().y();
  send(R"({"type":"set-size","width":120})");
  run(100ms);
  send(R"({"type":"set-size","width":1000})");
  run(100ms);
  send(R"({"type":"set-size","width":90.5})");
  EXPECT_EQ(pet->mascotWidth(), 91);
  EXPECT_EQ(pet->panel().frame().size, (base::Size{137, 137}));
  EXPECT_NEAR(pet->panel().frame().x() + pet->localVisibleMascotFrame().x(), leftEdge, 1e-9)
      << "the visible left edge stays";
  EXPECT_NEAR(pet->panel().frame().y() + pet->localVisibleMascotFrame().y(), bottom, 1e-9);
  EXPECT_FALSE(base::readFile(dir / "data/mascot_size.txt")) << "not yet: 0.2 s after the last";
  run(150ms);
  EXPECT_FALSE(base::readFile(dir / "data/mascot_size.txt"));
  run(100ms);
  EXPECT_EQ(base::readFile(dir / "data/mascot_size.txt"), "91\n");

  // A new pet finds it.
  pet.reset();
  start();
  EXPECT_EQ(pet->mascotWidth(), 91);
}

TEST_F(PetTest, HugeOrOddSizesAreClamped) {
  start();
  send(R"({"type":"set-size","width":1e300})");
  EXPECT_EQ(pet->mascotWidth(), 224);
  send(R"({"type":"set-size","width":-1e300})");
  EXPECT_EQ(pet->mascotWidth(), 80);
  pet->setMascotWidth(std::nan(""), false);
  EXPECT_EQ(pet->mascotWidth(), 112);
}

TEST_F(PetTest, FailedSizeSaveSaysSoAndKeepsTheSize) {
  start();
  dir.write("data/mascot_size.txt/blocker", "");  // a directory where the file should be
  send(R"({"type":"set-size","width":150})");
  run(300ms);
  EXPECT_EQ(pet->mascotWidth(), 150);
  ASSERT_NE(pet->bubble(), nullptr);
  EXPECT_EQ(pet->bubble()->text(), "Couldn't save pet size");
}

TEST_F(PetTest, SayReplacesTheBubbleAndEachLivesItsOwnTime) {
  start();
  run(1s);
  send(R"({"type":"say","text":"first","ttl":1})");
  run(500ms);
  send(R"({"type":"say","text":"second","ttl":2})");
  run(800ms);
  ASSERT_NE(pet->bubble(), nullptr) << "the first one's timer does not remove the second";
  EXPECT_EQ(pet->bubble()->text(), "second");
  run(1300ms);
  EXPECT_EQ(pet->bubble(), nullptr);
  send(R"({"type":"say","text":"quick","ttl":0.5})");
  run(400ms);
  EXPECT_NE(pet->bubble(), nullptr);
  run(200ms);
  EXPECT_EQ(pet->bubble(), nullptr);
}

TEST_F(PetTest, LabelsReplaceTextsOnce) {
  start();
  send(R"({"type":"labels","labels":{"bubble.skinPicked":"{skin} & {skin}"}})");
  pet->pickSkin(1);
  EXPECT_EQ(pet->bubble()->text(), "Red & Red");
}

TEST_F(PetTest, ShowAgainStartsNoSecondTimer) {
  start();
  run(1s);
  send(R"({"type":"hide"})");
  EXPECT_FALSE(pet->panel().isVisible());
  send(R"({"type":"show"})");
  send(R"({"type":"show"})");
  EXPECT_TRUE(pet->panel().isVisible());
  const double phase = pet->motion().state().phase;
  run(1s);
  EXPECT_NEAR(pet->motion().state().phase - phase, 1.0, 0.05) << "one 60 Hz clock, not two";
}

TEST_F(PetTest, TheBreakDoesNotShowAPetTheHostHid) {
  start();
  run(1s);
  pet->rest();
  EXPECT_FALSE(pet->panel().isVisible());
  run(3s);
  send(R"({"type":"hide"})");
  run(6s);
  EXPECT_FALSE(pet->panel().isVisible()) << "hidden by the host, it stays hidden";
  send(R"({"type":"show"})");
  EXPECT_TRUE(pet->panel().isVisible());

  pet->rest();
  run(8100ms);
  EXPECT_TRUE(pet->panel().isVisible()) << "an undisturbed break ends with the pet back";
  ASSERT_NE(pet->bubble(), nullptr);
  EXPECT_EQ(pet->bubble()->text(), "I'm back~");
}

TEST_F(PetTest, ClickOnATransparentPixelReachesTheWindowBelow) {
  start();
  run(700ms);  // the pop-in is over
  const base::Rect g = petGlobal();
  const base::Point corner{g.x() + 31, g.y() + 31};  // inside the panel, outside the disc
  const base::Point body{g.midX(), g.midY()};

  // Pointer over the corner: the panel lets the mouse through entirely.
  world->moveMouse(corner);
  run(50ms);
  EXPECT_TRUE(pet->panel().ignoresMouseEvents());
  world->clearEvents();
  EXPECT_EQ(clickAt(corner).window, 7u);
  EXPECT_EQ(clicksOnEditor(), 1);

  // Pointer over the body: the pet takes the click (hearts and joy)...
  world->moveMouse(body);
  run(50ms);
  EXPECT_FALSE(pet->panel().ignoresMouseEvents());
  world->clearEvents();
  clickAt(body);
  EXPECT_EQ(clicksOnEditor(), 0);
  EXPECT_EQ(pet->motion().state().petCount, 1);
  // ...and a press on a transparent pixel the pet's view refuses goes on below.
  clickAt(corner);
  EXPECT_EQ(clicksOnEditor(), 1);
}

TEST_F(PetTest, HitTestFollowsTheSpriteAsDrawn) {
  start();
  // The pop-in starts at a fifth of the size: the disc's rim is not under the pointer yet.
  const base::Point rim{84 - 36, 84};
  EXPECT_FALSE(pet->view().isOpaqueMascotPoint(rim));
  EXPECT_TRUE(pet->view().isOpaqueMascotPoint({84, 84}));
  run(700ms);
  EXPECT_TRUE(pet->view().isOpaqueMascotPoint(rim));
  EXPECT_FALSE(pet->view().isOpaqueMascotPoint({140, 84})) << "the sprite's maximum-x edge";
}

TEST_F(PetTest, QuitAnswersWaitingRequestsEndOfInputDoesNot) {
  start();
  ASSERT_TRUE(pet->requestInstall("web-search"));
  EXPECT_FALSE(pet->requestInstall("web-search")) << "one waiting install per skill";
  EXPECT_FALSE(pet->requestInstall("../etc"));
  EXPECT_EQ(pet->bubble()->text(), "That skill name isn't safe to install");
  ASSERT_TRUE(pet->requestCreatePet("a fox", {}, "Foxy"));
  EXPECT_FALSE(pet->requestCreatePet("a cat", {}, "Cat")) << "one create-pet at a time";
  EXPECT_EQ(bridge->pendingCount(), 2u);
  const std::string install = sink.lines[sink.lines.size() - 2];
  EXPECT_NE(install.find(R"("name":"web-search","type":"install-skill")"), std::string::npos)
      << install;

  send(R"({"type":"quit"})");
  EXPECT_EQ(terminated, 1);
  EXPECT_EQ(bridge->pendingCount(), 0u);
  EXPECT_FALSE(pet->requests().petRequestInFlight());
  EXPECT_FALSE(pet->requests().skillRequestInFlight("web-search"));
  ASSERT_NE(pet->bubble(), nullptr);
  EXPECT_NE(pet->bubble()->text().find("mascot is shutting down"), std::string::npos);

  // End of input: the reader ends the program without answering anyone.
  ASSERT_TRUE(pet->requestInstall("pdf"));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  bool ended = false;
  ASSERT_TRUE(startHostReader(
      fds[0], bridge, [](std::function<void()> t) { ak::main_queue::async(std::move(t)); },
      [&] { ended = true; }));
  const std::string partial = R"({"type":"quit"})";
  ASSERT_EQ(::write(fds[1], partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));
  ::close(fds[1]);
  for (int i = 0; i < 200 && !ended; ++i) {
    std::this_thread::sleep_for(5ms);
    platform::RunLoop::main().runOnce();
  }
  ::close(fds[0]);
  EXPECT_TRUE(ended);
  EXPECT_EQ(terminated, 1) << "the unterminated quit line was dropped";
  EXPECT_EQ(bridge->pendingCount(), 1u) << "left unanswered";
}

TEST_F(PetTest, CreatePetReplyLoadsAndAppliesTheNewSkin) {
  start();
  ASSERT_TRUE(pet->requestCreatePet("a fox", {"/a.png"}, "Foxy"));
  const std::string request = sink.lines.back();
  const auto idAt = request.find(R"("id":")") + 6;
  const std::string id = request.substr(idAt, 36);
  dir.write("data/skins/skins.json", R"({"skins": [{"file": "fox.png", "name": "Foxy"}]})");
  writeDiscSkin(dir / "data/skins/fox.png", 0.9, 0.5, 0.1);
  sink.lines.clear();
  send(R"({"type":"result","id":")" + id + R"(","ok":true,"skinFile":"fox.png"})");
  EXPECT_EQ(
      sink.lines,
      (std::vector<std::string>{R"({"file":"fox.png","name":"Foxy","type":"skin-changed"})"}));
  EXPECT_EQ(pet->bubble()->text(), "Your pet is ready! \U0001F389");
  EXPECT_FALSE(pet->requests().petRequestInFlight());
}

TEST_F(PetTest, ScreenshotShowsThePetAndItsBubble) {
  start();
  run(1s);
  send(R"({"type":"say","text":"Hello!"})");
  run(500ms);
  Shot shot(*world);
  const base::Rect g = petGlobal();
  EXPECT_EQ(shot.at(g.midX(), g.midY()) >> 24, 255u) << "the pet's body";
  EXPECT_EQ(shot.at(g.x() + 5, g.y() + 5) >> 24, 0u) << "its transparent corner";
  const base::Rect b = ak::cocoaToGlobal(pet->bubble()->panel().frame());
  EXPECT_NEAR(b.maxY(), g.minY() - 6, 1e-9) << "6 points above the pet";
  EXPECT_NEAR(b.midX(), g.midX(), 1e-9);
  EXPECT_GT(shot.at(b.x() + 6, b.midY()) >> 24, 200u) << "the bubble's white body";
}

TEST_F(PetTest, MirroredPetPopsUpright) {
  start();
  run(700ms);
  pet->motion().state().facing = -1;
  pet->tick();
  pet->popIn();
  run(100ms);
  const auto t = pet->spriteLayer().presentation().transform;
  EXPECT_LT(t.a, 0) << "still mirrored";
  EXPECT_GT(t.d, 0) << "not upside down";
}

}  // namespace
}  // namespace mascot

namespace mascot {
namespace {

// The control menu's session without the pop-up menu: the pet stands against the menu,
// undrawn transforms, and skins and sizes keep its edge there.
TEST_F(PetTest, MenuSessionHoldsThePetAgainstTheMenu) {
  start();
  run(1s);
  pet->menuSession().phase = MascotMenuSessionGate::Phase::tracking;
  pet->calmForMenu();
  EXPECT_EQ(pet->bubble(), nullptr);
  EXPECT_TRUE(pet->spriteLayer().transform().isIdentity());
  base::Rect screen;
  auto placement = pet->controlMenuPlacement({200, 150}, {{180, 300}, {260, 70}}, screen);
  ASSERT_TRUE(placement);
  EXPECT_EQ(screen, (base::Rect{0, 25, 1440, 875}));
  EXPECT_EQ(placement->side, MascotMenuSide::left) << "the pet sits at the right edge";
  pet->beginMenuSession(*placement, screen);
  const auto leftEdge = [&] {
    return pet->panel().frame().x() + pet->localVisibleMascotFrame().minX();
  };
  EXPECT_NEAR(leftEdge(), placement->facingEdge, 1e-9);
  EXPECT_EQ(pet->menuConfinementFrame(), placement->confinementFrame);

  // A new skin or size while the menu is open keeps the facing edge; no pop plays.
  send(R"({"type":"set-skin","file":"red.png"})");
  EXPECT_NEAR(leftEdge(), placement->facingEdge, 1e-9);
  EXPECT_EQ(pet->spriteLayer().animation("pop"), nullptr);
  send(R"({"type":"set-size","width":200})");
  EXPECT_NEAR(leftEdge(), placement->facingEdge, 1e-9);
  // Closing saves the waiting size at once.
  pet->menuDidClose();
  EXPECT_EQ(pet->menuSession().phase, MascotMenuSessionGate::Phase::closing);
  EXPECT_EQ(base::readFile(dir / "data/mascot_size.txt"), "200\n");

  // Frozen meanwhile: no walk, no sleep, untransformed.
  pet->motion().state().behavior = Behavior::walk;
  pet->motion().state().behaviorT = 100;
  const base::Point at = pet->panel().frame().origin;
  run(2s);
  EXPECT_EQ(pet->panel().frame().origin, at);
  EXPECT_TRUE(pet->spriteLayer().transform().isIdentity());

  // The session ends where the pet stands.
  pet->finishMenuSession();
  EXPECT_EQ(pet->menuSession().phase, MascotMenuSessionGate::Phase::idle);
  EXPECT_EQ(pet->panel().frame().origin, at);
  EXPECT_EQ(pet->menuConfinementFrame(), base::Rect{});
}

TEST_F(PetTest, NoRoomForTheMenu) {
  start();
  pet->menuSession().phase = MascotMenuSessionGate::Phase::tracking;
  base::Rect screen;
  EXPECT_FALSE(pet->controlMenuPlacement({200, 2000}, {}, screen)) << "taller than any screen";
  pet->refuseMenu();
  EXPECT_EQ(pet->menuSession().phase, MascotMenuSessionGate::Phase::idle);
  EXPECT_EQ(pet->bubble()->text(), "Move me to a screen with more room");
}

}  // namespace
}  // namespace mascot
