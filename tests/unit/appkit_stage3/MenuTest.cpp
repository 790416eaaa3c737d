// Pop-up menus tracked in a nested run loop: choosing by title path, by click, by keys and
// through accessibility; dismissal; the delegate's notifications; placement and layout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/Desktop.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Input.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Window.h"
#include "platform/ax.h"
#include "platform/sim/World.h"
#include "support/Desktops.h"

namespace platform::appkit {
namespace {

const ax::Pid kSelf = static_cast<ax::Pid>(::getpid());

// One recorder serves the three menus and writes to the fixture's log. The menu's title in each
// entry tells them apart, and the shared log shows the order between them.
struct Recorder : MenuDelegate {
  std::vector<std::string>* log;
  std::optional<base::Rect> confinement;
  explicit Recorder(std::vector<std::string>* l) : log(l) {}
  void menuWillOpen(Menu& m) override { log->push_back("open " + m.title()); }
  void menuDidClose(Menu& m) override { log->push_back("close " + m.title()); }
  // The same rectangle is given for the root and its submenus, and none means no limit from the
  // delegate.
  std::optional<base::Rect> confinementRect(Menu&, const Screen&) override { return confinement; }
};

// Counts presses so a test can tell that the click reached the view inside the menu item and was
// not taken as a choice of the item.
class SizeView : public View {
 public:
  using View::View;
  int presses = 0;
  void mouseDown(const Event&) override { ++presses; }
};

// SetUp builds a root menu with two submenus, whose delegate and item actions write to one log. A
// test hands popUp() a block that acts on the open menu as a program, a mouse, a keyboard or an
// accessibility client would. The result of popUp() says whether an item was chosen, and the log
// gives the order of openings, closings and actions.
class MenuTest : public support::MemoryDesktopTest {
 protected:
  MenuTest()
      : MemoryDesktopTest([] {
          sim::WorldState s;
          s.addScreen({0, 0, 1000, 800}, 1);
          auto& editor = s.addApp(500, "Editor");
          // The Editor's window fills the top left corner of the screen. A press there lands on
          // another application, which is one way to dismiss the menu.
          editor.add(0, "AXWindow", "main").frame({0, 0, 300, 300});
          s.addWindow(9, 500, {0, 0, 300, 300}, 1);
          s.frontmost = 500;
          return sim::World::inMemory(s);
        }()) {}
  std::vector<std::string> log;
  std::shared_ptr<Recorder> delegate = std::make_shared<Recorder>(&log);
  std::shared_ptr<Menu> menu, skins, size;
  std::shared_ptr<SizeView> sizeView;

  void SetUp() override {
    auto& app = Application::shared();
    // The program cannot become active under this policy, so the menus are tested without it being
    // the front application.
    app.setActivationPolicy(ActivationPolicy::kProhibited);
    app.finishLaunching();
    // One turn of the loop lets blocks queued by the launch run now and not in the middle of a
    // test's menu.
    RunLoop::main().runOnce();
    menu = Menu::make("root");
    skins = Menu::make("skins");
    size = Menu::make("size");
    for (auto* m : {menu.get(), skins.get(), size.get()}) m->setDelegate(delegate);
    // Actions write to the same log as the delegate, which makes it possible to check that an
    // action comes after the closing of the menus.
    auto action = [this](MenuItem& item) {
      log.push_back("action " + item.title() + " tag " + std::to_string(item.tag()));
    };
    menu->addItem(MenuItem::make("Whats new", action));
    auto skinsItem = MenuItem::make("Skins");
    skinsItem->setSubmenu(skins);
    menu->addItem(skinsItem);
    // Cat gets tag 0 and Dog tag 1. Dog alone is switched on, so it is the item expected to show a
    // check mark.
    for (int i = 0; i < 2; ++i) {
      auto skin = MenuItem::make(i == 0 ? "Cat" : "Dog", action);
      skin->setTag(i);
      if (i == 1) skin->setState(ControlStateValue::kOn);
      skins->addItem(skin);
    }
    auto sizeItem = MenuItem::make("Size");
    sizeItem->setSubmenu(size);
    menu->addItem(sizeItem);
    // The view's 260 by 70 decides the size of its menu, and it is wide enough to force the
    // submenu to the left in the confinement test.
    sizeView = std::make_shared<SizeView>(base::Rect{0, 0, 260, 70});
    auto slider = MenuItem::make("Pet size", action);
    slider->setView(sizeView);
    size->addItem(slider);
    menu->addItem(MenuItem::separatorItem());
    auto disabled = MenuItem::make("Take a break", action);
    disabled->setEnabled(false);
    menu->addItem(disabled);
    menu->addItem(MenuItem::make("Quit", action));
  }

  // Runs `then` on the main queue once the menu is up, then pops the menu up at (100, 700).
  bool popUp(std::function<void()> then) {
    // The block must be queued first, since the pop-up call does not return until the menu closes.
    // It runs in the nested loop and has to end the menu by a choice or a dismissal, or queue
    // something that will.
    main_queue::async(std::move(then));
    return menu->popUpMenuPositioningItem(nullptr, {100, 700});
  }
  // Finds a menu's window by the title of one of its items, not by the title of the menu. Visible
  // windows at the pop-up level are asked for their accessibility children, and null means that no
  // open menu has such an item.
  std::shared_ptr<Window> panelOf(const std::string& title) {
    for (const auto& w : Window::windows()) {
      if (!w->isVisible() || w->level() != window_level::kPopUpMenu) continue;
      ax::Value kids;
      // A window's number also serves as its node id, so the element can be made without searching
      // the tree.
      ax::copyAttributeValue(ax::Element::node(kSelf, w->windowNumber()), "AXChildren", kids);
      for (const auto& k : kids.asElementArray().value_or(std::vector<ax::Element>{})) {
        ax::Value t;
        if (ax::copyAttributeValue(k, "AXTitle", t) == ax::kAXErrorSuccess &&
            t.plainText() == title)
          return w;
      }
    }
    return nullptr;
  }
  // A failed read or a value of another type gives an empty list, so callers can loop over the
  // result without a check.
  static std::vector<ax::Element> children(const ax::Element& e) {
    ax::Value v;
    ax::copyAttributeValue(e, "AXChildren", v);
    return v.asElementArray().value_or(std::vector<ax::Element>{});
  }
  static std::string title(const ax::Element& e) {
    ax::Value v;
    return ax::copyAttributeValue(e, "AXTitle", v) == ax::kAXErrorSuccess
               ? v.plainText().value_or("")
               : "";
  }
  static std::optional<ax::Element> child(const ax::Element& e, const std::string& t) {
    for (const auto& c : children(e)) {
      if (title(c) == t) return c;
    }
    return std::nullopt;
  }
  // Finds the root menu, because an open submenu hangs below its item and not directly below the
  // application.
  static std::optional<ax::Element> openMenu() {
    for (const auto& c : children(ax::createApplication(kSelf))) {
      ax::Value role;
      if (ax::copyAttributeValue(c, "AXRole", role) == ax::kAXErrorSuccess &&
          role.plainText() == "AXMenu")
        return c;
    }
    return std::nullopt;
  }
  // A click at a screen point (bottom-left coordinates) as the user makes it.
  void clickAt(base::Point cocoa) {
    // The world takes points from the top left. On this 800-high screen (150, 684) becomes (150,
    // 116). The input is processed at once, so the effect can be checked on the next line of a
    // test.
    world->click(cocoaToGlobal(cocoa));
    Application::shared().processInput();
  }
};

TEST_F(MenuTest, PickingByTitlePathRunsTheActionAfterTheMenusClose) {
  EXPECT_TRUE(popUp([&] {
    EXPECT_EQ(Menu::trackedMenu(), menu);
    EXPECT_TRUE(menu->pickItem({"Skins", "Dog"}));
  }));
  // Picking by path opens the submenu on the way, closes it before its parent, and runs the action
  // after both.
  EXPECT_EQ(log, (std::vector<std::string>{"open root", "open skins", "close skins", "close root",
                                           "action Dog tag 1"}));
  EXPECT_EQ(Menu::trackedMenu(), nullptr);
  EXPECT_EQ(panelOf("Whats new"), nullptr) << "the menu's window is gone";
}

TEST_F(MenuTest, PathsThatNameNoChoosableItemChooseNothing) {
  // A path that cannot be chosen returns false and leaves the menu open, so the block has to
  // cancel it or popUp() would not return.
  EXPECT_FALSE(popUp([&] {
    EXPECT_FALSE(menu->pickItem({"Skins"})) << "an item with a submenu";
    EXPECT_FALSE(menu->pickItem({"Take a break"})) << "disabled";
    EXPECT_FALSE(menu->pickItem({"Size", "Pet size"})) << "a view item";
    EXPECT_FALSE(menu->pickItem({"Skins", "Horse"}));
    menu->cancelTracking();
  }));
  EXPECT_EQ(log.back(), "close root");
}

TEST_F(MenuTest, DismissingChoosesNothingAndStillTellsTheDelegate) {
  int ticks = 0;
  auto timer = Timer::scheduled(0.1, true, [&](Timer&) { ++ticks; });
  // The cancellation comes after 1.0 s and the timer repeats every 0.1 s, so ten ticks fit, the
  // one at 1.0 s included.
  EXPECT_FALSE(popUp([&] { main_queue::asyncAfter(1.0, [&] { menu->cancelTracking(); }); }));
  timer->invalidate();
  EXPECT_EQ(log, (std::vector<std::string>{"open root", "close root"}));
  EXPECT_EQ(ticks, 10) << "timers keep running while the menu is open";
}

TEST_F(MenuTest, ClickingAnItemChoosesItAndAPressOutsideDismisses) {
  // Rows from the top of the menu at y 700: padding 5, then 22 per row.
  EXPECT_TRUE(popUp([&] { clickAt({150, 700 - 5 - 11}); }));
  EXPECT_EQ(log.back(), "action Whats new tag 0");
  log.clear();
  EXPECT_FALSE(popUp([&] {
    // Three rows take 66 points. With the padding, 11 for the separator and 11 more to reach into
    // the row, the press is at y 607, on "Take a break".
    clickAt({150, 700 - 5 - 22 * 3 - 11 - 11});
    // Cancelling from a later block gives the click its full effect first. If the disabled row
    // could be chosen, popUp() would return true.
    main_queue::async([&] { menu->cancelTracking(); });
  })) << "a click on the disabled row does nothing";
  log.clear();
  // (20, 780) is (20, 20) from the top left, inside the Editor's window and outside the menu.
  EXPECT_FALSE(popUp([&] { main_queue::async([&] { clickAt({20, 780}); }); }));
  EXPECT_EQ(log, (std::vector<std::string>{"open root", "close root"}))
      << "a press on another application";
}

TEST_F(MenuTest, MenuIsAnAccessibleMenuWhileOpen) {
  EXPECT_TRUE(popUp([&] {
    auto root = openMenu();
    ASSERT_TRUE(root);
    ax::Value windows;
    ASSERT_EQ(ax::copyAttributeValue(ax::createApplication(kSelf), "AXWindows", windows),
              ax::kAXErrorSuccess);
    EXPECT_TRUE(windows.asArray()->empty()) << "a menu is a child of the application, not a window";
    std::vector<std::string> titles;
    for (const auto& c : children(*root)) titles.push_back(title(c));
    // The root has six items but five titles are expected, because the separator is not shown to
    // clients.
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Whats new", "Skins", "Size", "Take a break", "Quit"}));
    auto skinsItem = child(*root, "Skins");
    ASSERT_TRUE(skinsItem);
    // Pressing an item with a submenu opens it and keeps the tracking going, unlike the press on
    // Cat below, which ends it with a choice.
    EXPECT_EQ(ax::performAction(*skinsItem, "AXPress"), ax::kAXErrorSuccess);
    const auto sub = children(*skinsItem);
    ASSERT_EQ(sub.size(), 1u) << "the open submenu is the item's child";
    auto dog = child(sub[0], "Dog");
    ASSERT_TRUE(dog);
    ax::Value mark;
    ASSERT_EQ(ax::copyAttributeValue(*dog, "AXMenuItemMarkChar", mark), ax::kAXErrorSuccess);
    // The check mark comes from the item's on state.
    EXPECT_EQ(mark.plainText(), "\u2713");
    ax::Value enabled;
    ax::copyAttributeValue(*child(*root, "Take a break"), "AXEnabled", enabled);
    EXPECT_EQ(enabled.asBoolean(), false);
    EXPECT_EQ(ax::performAction(*child(sub[0], "Cat"), "AXPress"), ax::kAXErrorSuccess);
  }));
  EXPECT_EQ(log.back(), "action Cat tag 0");
  log.clear();
  // Cancelling through accessibility counts as a dismissal, so popUp() reports that nothing was
  // chosen.
  EXPECT_FALSE(popUp([&] { ax::performAction(*openMenu(), "AXCancel"); }));
}

TEST_F(MenuTest, EscapeClosesAndArrowsWithReturnChoose) {
  // Writes the key straight into this process's input. The Editor is the front application, so a
  // key sent by the system route would go there instead.
  auto key = [&](std::uint16_t code) {
    input::InputEvent e;
    e.type = cg::kCGEventKeyDown;
    e.keyCode = code;
    world->appendInput(kSelf, input::encode(e));
  };
  EXPECT_FALSE(popUp([&] { key(53); }));
  log.clear();
  EXPECT_TRUE(popUp([&] {
    // The first arrow selects the first row because nothing is selected when the menu opens. Four
    // arrows therefore reach the fourth choosable item.
    key(125);  // Whats new
    key(125);  // Skins
    key(125);  // Size
    key(125);  // the separator and the disabled row are skipped: Quit
    key(36);
  }));
  EXPECT_EQ(log.back(), "action Quit tag 0");
}

TEST_F(MenuTest, ViewItemTakesTheMouseAndMenusStayInsideTheirConfinement) {
  // The confinement spans x 50 to 450 and y 300 to 720. With the root at x 100, a submenu 260 wide
  // cannot fit on its right if the root is wider than 90, since 100 + 90 + 260 = 450.
  delegate->confinement = base::Rect{50, 300, 400, 420};
  EXPECT_FALSE(popUp([&] {
    // Asking for an item that has a submenu fails without opening it, so the log below has a
    // single "open size", from the press.
    ASSERT_TRUE(menu->pickItem({"Size"}) == false);
    auto root = panelOf("Whats new");
    ASSERT_TRUE(root);
    EXPECT_TRUE(base::Rect(50, 300, 400, 420).contains(root->frame()))
        << "pushed down into the confinement";
    // Open the Size submenu by pressing its row, then press the view inside it.
    auto sizeRow = child(*openMenu(), "Size");
    ax::performAction(*sizeRow, "AXPress");
    const auto sub = children(*sizeRow);
    ASSERT_EQ(sub.size(), 1u);
    // The submenu's element carries the number of its window, which leads back to the window
    // object and its frame.
    auto subPanel = Window::withNumber(static_cast<std::uint32_t>(sub[0].nodeId()));
    ASSERT_TRUE(subPanel);
    EXPECT_TRUE(base::Rect(50, 300, 400, 420).contains(subPanel->frame()));
    EXPECT_LT(subPanel->frame().x(), root->frame().x())
        << "no room on the right: the submenu opens on the left";
    const base::Rect f = subPanel->frame();
    // The view fills the panel apart from the vertical padding, so the middle of the panel lies
    // inside it.
    clickAt({f.midX(), f.midY()});
    EXPECT_EQ(sizeView->presses, 1);
    EXPECT_EQ(Menu::trackedMenu(), menu) << "a press inside a submenu keeps the menu open";
    menu->cancelTracking();
  }));
  // No action appears, although the view item was given one, because a press on the view is not a
  // choice.
  EXPECT_EQ(log, (std::vector<std::string>{"open root", "open size", "close size", "close root"}));
}

TEST_F(MenuTest, LayoutAndOneMenuAtATime) {
  // update() works out the size without showing the menu, so the layout can be checked outside a
  // nested loop.
  menu->update();
  EXPECT_EQ(menu->size().height,
            2 * Menu::kVerticalPadding + 5 * Menu::kItemHeight + Menu::kSeparatorHeight);
  size->update();
  // The width is the view's own 260, and the height is 70 plus the padding above and below.
  EXPECT_EQ(size->size(), (base::Size{260, 70 + 2 * Menu::kVerticalPadding}));
  auto other = Menu::make("other");
  other->addItem(MenuItem::make("x"));
  EXPECT_FALSE(popUp([&] {
    // A second menu is refused at once with false while the first is tracked, and the first stays
    // open until it is cancelled.
    EXPECT_FALSE(other->popUpMenuPositioningItem(nullptr, {0, 0}));
    menu->cancelTracking();
  }));
}

}  // namespace
}  // namespace platform::appkit
