// The pet as a whole on an in-memory desktop, frame by frame on the virtual clock: start-up,
// the host's messages, skins and size on disk, the click-through panel and its drawing.
#include "PetFixture.h"

namespace mascot::pettest {
namespace {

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

TEST_F(PetTest, ASkinOfAnyRatioIsShownOnTheScreen) {
  for (const char* ratio : {"1e9", "1e308"}) {
    dir.write("shipped/skins.json",
              std::string(R"({"skins": [{"file": "disc.png", "ratio": )") + ratio + "}]}");
    start();
    const base::Rect f = pet->panel().frame();
    EXPECT_TRUE(pet->panel().isVisible());
    EXPECT_TRUE(base::Rect(0, 0, 1440, 900).contains(f.origin)) << ratio;
    EXPECT_LE(f.height(), 900) << ratio;
    pet.reset();
  }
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
  const std::uint64_t number = pet->bubbleNumber();
  pet->pickSkin(2);  // missing.png
  EXPECT_EQ(pet->bubble(), before);
  EXPECT_EQ(pet->bubbleNumber(), number) << "no new bubble";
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

// Every bubble takes the place (and the address) of the one before it.
TEST_F(PetTest, AnOlderBubblesTimerNeverRemovesANewerOne) {
  start();
  run(1s);
  for (int round = 0; round < 3; ++round) {
    // 1, 10, 0.6 and 100 seconds, 0.3 s apart: the last stays for its 100 s.
    for (const char* ttl : {"1", "10", "0.6"}) {
      send(std::string(R"({"type":"say","text":"short","ttl":)") + ttl + "}");
      run(300ms);
    }
    send(R"({"type":"say","text":"long","ttl":100})");
    run(11s);
    ASSERT_NE(pet->bubble(), nullptr) << "round " << round;
    EXPECT_EQ(pet->bubble()->text(), "long");
  }
  run(90s);
  EXPECT_EQ(pet->bubble(), nullptr) << "its own timer ends it";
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

// The window server gives a press to the window under the pointer when it happens; the pet
// reads it a little later, when a frame may already have seen the pointer leave the pet.
TEST_F(PetTest, AQuickDragThatStartsOnThePetIsADrag) {
  start();
  run(700ms);
  const base::Rect g = petGlobal();
  const base::Point body{g.midX(), g.midY()};
  world->moveMouse(body);
  run(50ms);
  ASSERT_FALSE(pet->panel().ignoresMouseEvents());
  world->clearEvents();

  // Press, three moves of 20 points right and up, release: all posted before the pet reads
  // any, and a frame sees the pointer over a transparent pixel before the press is read.
  ak::input::InputEvent e;
  e.type = platform::cg::kCGEventLeftMouseDown;
  e.location = body;
  EXPECT_EQ(ak::input::inject(*world, e).window, pet->panel().windowNumber());
  e.type = platform::cg::kCGEventLeftMouseDragged;
  for (int i = 1; i <= 3; ++i) {
    e.location = {body.x + 20 * i, body.y - 20 * i};
    ak::input::inject(*world, e);
  }
  pet->tick();
  ASSERT_TRUE(pet->panel().ignoresMouseEvents()) << "the pointer is off the pet now";
  e.type = platform::cg::kCGEventLeftMouseUp;
  ak::input::inject(*world, e);
  run(20ms);

  EXPECT_EQ(clicksOnEditor(), 0) << "the press was the pet's; nothing of it reaches below";
  EXPECT_EQ(pet->motion().state().petCount, 0) << "a drag, not a click";
  EXPECT_GE(pet->motion().state().dragMoved, 119) << "every move of the drag counts";
  EXPECT_TRUE(pet->motion().state().physicsOn) << "let go, it is thrown";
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
  auto link =
      startHostLink(fds[0], bridge, [&] { platform::HostLink::postToMain([&] { ended = true; }); });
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
}  // namespace mascot::pettest

namespace mascot::pettest {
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
}  // namespace mascot::pettest

namespace mascot::pettest {
namespace {

double area(const std::vector<base::Rect>& rects) {
  double a = 0;
  for (const auto& r : rects) a += r.width() * r.height();
  return a;
}

// What the pet costs is what it composes: a walking pet redraws the sprite's neighbourhood,
// not its whole panel, and a sleeping pet redraws only when its breathing moves the picture.
TEST_F(PetTest, WalkingRedrawsTheSpriteAndASleepingPetOnlyWhatMoves) {
  start();
  run(6s);  // greeting gone, pop-in over
  auto& s = pet->motion().state();
  s.behavior = Behavior::walk;
  s.behaviorT = s.nextDecisionT = 1e9;
  s.pos.x = 600;
  const double panelPixels = 4 * pet->panelSize().width * pet->panelSize().height;
  double largest = 0;
  std::uint64_t frames = pet->panel().frameCount();
  for (int i = 0; i < 30; ++i) {
    run(17ms);
    largest = std::max(largest, area(pet->panel().lastFrameDamage()));
  }
  EXPECT_GT(pet->panel().frameCount() - frames, 20u) << "a walk changes every frame";
  EXPECT_GT(largest, 0);
  EXPECT_LT(largest, 0.75 * panelPixels) << "the sprite's neighbourhood, not the panel";

  s.behavior = Behavior::sleep;
  s.sleepZzzT = 1e9;  // no "z" rises: only the breathing changes the picture
  run(3s);
  frames = pet->panel().frameCount();
  run(2s);
  const std::uint64_t asleep = pet->panel().frameCount() - frames;
  EXPECT_GT(asleep, 0u) << "the breathing shows";
  EXPECT_LT(asleep, 40u) << "far fewer than the timer's 120 ticks";
}

}  // namespace
}  // namespace mascot::pettest

namespace mascot::pettest {
namespace {

// The "z" of a sleeping pet rises 40 points and drifts 18 while it fades, in two seconds, and
// is gone after 1.95. Its frames touch only its neighbourhood, and come no faster than it
// moves by a device pixel.
TEST_F(PetTest, ASleepingPetsZRisesFadesAndCostsOnlyItsSteps) {
  start();
  run(6s);  // greeting gone, pop-in over
  auto& s = pet->motion().state();
  s.behavior = Behavior::sleep;
  s.behaviorT = s.nextDecisionT = 1e9;
  s.sleepZzzT = 1e9;
  run(1s);
  const auto zs = [&] {
    std::vector<TextLabel*> out;
    for (const auto& v : pet->view().subviews()) {
      if (auto* l = dynamic_cast<TextLabel*>(v.get()); l && l->text() == "z") out.push_back(l);
    }
    return out;
  };
  ASSERT_TRUE(zs().empty());
  s.sleepZzzT = 0;  // the next frame lets one rise
  run(17ms);
  s.sleepZzzT = 1e9;
  ASSERT_EQ(zs().size(), 1u);
  TextLabel* z = zs()[0];
  const base::Point start = z->layer().position();
  const base::Rect img = pet->imgRect();
  EXPECT_EQ(z->frame(), (base::Rect{img.midX() + 18, img.midY() + 20, 26, 26}));

  const std::uint64_t frames = pet->panel().frameCount();
  int wide = 0;  // frames that drew more than the z's neighbourhood: the breathing's
  for (int i = 0; i < 60; ++i) {
    const std::uint64_t before = pet->panel().frameCount();
    run(17ms);
    if (pet->panel().frameCount() != before)
      wide += area(pet->panel().lastFrameDamage()) > 2 * (30 * 2) * (30 * 2);
  }
  // About a second in: halfway up, half faded (to the step of a device pixel of its rise).
  const base::Point at = z->layer().presentation().position;
  const double f = (at.y - start.y) / 40;
  EXPECT_NEAR(f, 0.5, 0.05);
  EXPECT_NEAR(at.x - start.x, 18 * f, 1e-9) << "drifts as it rises";
  EXPECT_NEAR(z->layer().presentation().opacity, 1 - f, 1e-9) << "fades as it rises";
  const std::uint64_t stepped = pet->panel().frameCount() - frames;
  EXPECT_GT(stepped, 30u) << "it moves smoothly";
  EXPECT_LE(stepped, 45u) << "one frame per device pixel of its rise, about 40 a second";
  EXPECT_LE(wide, 8) << "the z's frames draw its neighbourhood, not the pet";
  run(1s);
  EXPECT_TRUE(zs().empty()) << "gone after 1.95 s";
}

}  // namespace
}  // namespace mascot::pettest
