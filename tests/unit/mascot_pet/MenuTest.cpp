// The control menu as the user and accessibility clients reach it: a right press or the
// "Show Controls" action opens it once, the pet keeps its 60 Hz timer while the menu is
// tracked in its nested loop, and the items speak, switch skins and resize the pet.
#include "PetFixture.h"
#include "mascot/MascotSizeMenuView.h"
#include "platform/appkit/Menu.h"

namespace mascot::pettest {
namespace {

class PetMenuTest : public PetTest {
 protected:
  // Runs `whileOpen` once the menu is up (inside its nested loop); it closes the menu.
  void withMenuOpen(std::function<void(ak::Menu&)> whileOpen) {
    ak::main_queue::async([whileOpen] {
      auto menu = ak::Menu::trackedMenu();
      ASSERT_NE(menu, nullptr) << "the menu is up";
      whileOpen(*menu);
    });
  }
  std::vector<std::string> titles(const ak::Menu& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu.items())
      out.push_back(item->isSeparatorItem() ? "-" : item->title());
    return out;
  }
};

TEST_F(PetMenuTest, RightPressOpensTheMenuOnceAndSayHiSpeaks) {
  start();
  run(1s);
  double phaseAtOpen = 0;
  bool opened = false;
  withMenuOpen([&](ak::Menu& menu) {
    opened = true;
    EXPECT_EQ(titles(menu),
              (std::vector<std::string>{"Whats new", "Skins", "Size", "Create your own\u2026", "-",
                                        "Say hi", "Take a break", "-", "Quit"}));
    auto skins = menu.itemWithTitle("Skins")->submenu();
    ASSERT_EQ(skins->numberOfItems(), 3u);
    EXPECT_EQ(skins->items()[0]->state(), ak::ControlStateValue::kOn);
    EXPECT_EQ(pet->menuSession().phase, MascotMenuSessionGate::Phase::tracking);
    // A second right press or an accessibility request opens nothing new.
    pet->onRightMouseDown();
    EXPECT_TRUE(pet->view().showControlsForAccessibility());
    EXPECT_EQ(pet->menuSession().phase, MascotMenuSessionGate::Phase::tracking);
    EXPECT_EQ(ak::Menu::trackedMenu().get(), &menu);
    // The pet's timer keeps running inside the menu's loop.
    phaseAtOpen = pet->motion().state().phase;
    ak::main_queue::asyncAfter(1.0, [&] {
      EXPECT_NEAR(pet->motion().state().phase - phaseAtOpen, 1.0, 0.05);
      EXPECT_TRUE(ak::Menu::trackedMenu()->pickItem({"Say hi"}));
    });
  });
  pet->onRightMouseDown();
  EXPECT_TRUE(opened);
  EXPECT_EQ(ak::Menu::trackedMenu(), nullptr);
  EXPECT_EQ(pet->menuSession().phase, MascotMenuSessionGate::Phase::idle);
  ASSERT_NE(pet->bubble(), nullptr);
  const auto chatter = strings.chatter();
  EXPECT_NE(std::find(chatter.begin(), chatter.end(), pet->bubble()->text()), chatter.end())
      << pet->bubble()->text();
  EXPECT_EQ(pet->motion().state().happy, 1);
  EXPECT_EQ(pet->menuConfinementFrame(), base::Rect{});
}

TEST_F(PetMenuTest, ShowControlsOpensTheMenuAndASkinIsPickedAgainstIt) {
  start();
  run(1s);
  // How accessibility clients see the pet.
  EXPECT_TRUE(pet->view().isAccessibilityElement());
  EXPECT_EQ(pet->view().accessibilityRole(), "AXButton");
  EXPECT_EQ(pet->view().accessibilityLabel(), "Desktop pet");
  EXPECT_EQ(pet->view().accessibilityHelp(),
            "Right-click or use Show Controls to open the pet menu.");
  const auto actions = pet->view().accessibilityCustomActions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].name, "Show Controls");

  EXPECT_TRUE(actions[0].handler()) << "the request is taken";
  EXPECT_EQ(pet->menuSession().phase, MascotMenuSessionGate::Phase::pending);
  EXPECT_TRUE(actions[0].handler()) << "reported handled, but nothing new is scheduled";
  // The menu opens from the main queue, after the client has its answer.
  double facingEdge = 0;
  withMenuOpen([&](ak::Menu& menu) {
    ASSERT_TRUE(pet->activeRootMenu());
    EXPECT_EQ(pet->activeRootMenu().get(), &menu);
    const base::Rect v = pet->localVisibleMascotFrame();
    facingEdge = pet->panel().frame().x() + v.minX();  // the menu is on the left
    EXPECT_TRUE(menu.pickItem({"Skins", "Red"}));
  });
  run(100ms);
  EXPECT_EQ(pet->menuSession().phase, MascotMenuSessionGate::Phase::idle);
  EXPECT_EQ(pet->currentSkinIndex(), 1u);
  EXPECT_EQ(pet->bubble()->text(), "Nice, Red!");
  EXPECT_EQ(pet->spriteLayer().animation("pop"), nullptr) << "no pop against the menu";
  EXPECT_NEAR(pet->panel().frame().x() + pet->localVisibleMascotFrame().minX(), facingEdge, 1e-9);

  // A view without its controller reports failure.
  MascotView orphan({0, 0, 10, 10});
  EXPECT_FALSE(orphan.accessibilityCustomActions()[0].handler());
}

TEST_F(PetMenuTest, SliderResizesAtOnceAndTheSizeIsSavedWhenTheMenuCloses) {
  start();
  run(1s);
  withMenuOpen([&](ak::Menu& menu) {
    auto sizeMenu = menu.itemWithTitle("Size")->submenu();
    ASSERT_EQ(sizeMenu->numberOfItems(), 1u);
    EXPECT_EQ(sizeMenu->items()[0]->title(), "Pet size");
    auto view = std::dynamic_pointer_cast<MascotSizeMenuView>(sizeMenu->items()[0]->view());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->frame(), (base::Rect{0, 0, 260, 70}));
    EXPECT_EQ(view->slider().doubleValue(), 112);
    EXPECT_EQ(view->valueLabel().stringValue(), "112 px");
    view->slider().setDoubleValue(150.4);
    view->slider().sendAction();
    EXPECT_EQ(pet->mascotWidth(), 150);
    EXPECT_EQ(view->slider().doubleValue(), 150) << "the slider snaps to whole points";
    EXPECT_EQ(view->valueLabel().stringValue(), "150 px");
    EXPECT_EQ(view->slider().accessibilityValueDescription(), "150 px");
    EXPECT_EQ(pet->panel().frame().width(), 225);
    EXPECT_FALSE(base::readFile(dir / "data/mascot_size.txt")) << "not before 0.2 s";
    menu.cancelTracking();
  });
  pet->onRightMouseDown();
  EXPECT_EQ(base::readFile(dir / "data/mascot_size.txt"), "150\n") << "saved as the menu closed";

  // A pet started again comes back at that size.
  pet.reset();
  start();
  EXPECT_EQ(pet->mascotWidth(), 150);
}

TEST_F(PetMenuTest, TakeABreakFromTheMenuHidesThePetForEightSeconds) {
  start();
  run(1s);
  withMenuOpen([&](ak::Menu& menu) { EXPECT_TRUE(menu.pickItem({"Take a break"})); });
  pet->onRightMouseDown();
  EXPECT_FALSE(pet->panel().isVisible());
  run(7900ms);
  EXPECT_FALSE(pet->panel().isVisible());
  run(200ms);
  EXPECT_TRUE(pet->panel().isVisible());
  EXPECT_EQ(pet->bubble()->text(), "I'm back~");
}

TEST_F(PetMenuTest, QuitFromTheMenuLeavesWaitingRequestsUnanswered) {
  start();
  ASSERT_TRUE(pet->requestInstall("web-search"));
  withMenuOpen([&](ak::Menu& menu) { EXPECT_TRUE(menu.pickItem({"Quit"})); });
  pet->onRightMouseDown();
  EXPECT_EQ(terminated, 1);
  EXPECT_EQ(bridge->pendingCount(), 1u);
}

}  // namespace
}  // namespace mascot::pettest
