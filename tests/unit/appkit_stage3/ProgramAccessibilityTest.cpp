// A window program as an application of the desktop: listed with its policy, activated and
// deactivated, its views read and acted on through the same accessibility calls as any
// application's, its keys delivered to its key window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/Desktop.h"
#include "platform/appkit/Accessibility.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Window.h"
#include "platform/ax.h"
#include "platform/dl.h"
#include "platform/sim/World.h"
#include "platform/ws.h"
#include "support/Desktops.h"

namespace platform::appkit {
namespace {

const ax::Pid kSelf = static_cast<ax::Pid>(::getpid());

// A view that presents itself as a button with a custom action, like the desktop pet.
class PetLikeView : public View, public AccessibilityElement {
 public:
  // These properties are what clients read as role, description and help. The custom action
  // returns `answer`, so a test can decide whether the action succeeds, and `shown` counts the
  // runs either way.
  explicit PetLikeView(base::Rect frame) : View(frame) {
    setAccessibilityElement(true);
    setAccessibilityRole(ax_role::kButton);
    setAccessibilityLabel("Desktop pet");
    setAccessibilityHelp("Right-click or use Show Controls to open the pet menu.");
    setAccessibilityCustomActions({{"Show Controls", [this] {
                                      ++shown;
                                      return answer;
                                    }}});
  }
  int shown = 0;
  bool answer = true;
  std::vector<std::uint16_t> keys;
  // Keeps the key codes in order, which shows whether a key came to this view at all.
  void keyDown(const Event& e) override { keys.push_back(e.keyCode); }
};

// Supplies its text through an override that clients read as AXValue, where the pet supplies its
// description through a setter.
class StaticLabel : public View, public AccessibilityElement {
 public:
  StaticLabel(base::Rect frame, std::string text) : View(frame), text_(std::move(text)) {
    setAccessibilityElement(true);
    setAccessibilityRole(ax_role::kStaticText);
  }
  std::optional<ax::Value> accessibilityValue() const override { return ax::Value::string(text_); }

 private:
  std::string text_;
};

// The program is seen from two sides. SetUp builds a real panel with views, and the tests read and
// act on it through the accessibility and workspace calls that a client would use, with this
// process as the target. The helpers find the panel and the pet through those calls and do not
// take a shortcut through the view objects.
class ProgramAccessibilityTest : public support::MemoryDesktopTest {
 protected:
  ProgramAccessibilityTest()
      : MemoryDesktopTest([] {
          sim::WorldState s;
          s.addScreen({0, 0, 1000, 800}, 1);
          auto& editor = s.addApp(500, "Editor");
          editor.add(0, "AXWindow", "main").frame({100, 100, 400, 300});
          s.addWindow(9, 500, {100, 100, 400, 300}, 1);
          s.frontmost = 500;
          // The history already names the Editor as the last activated application. Deactivating
          // the program needs such an entry to know who gets the front back.
          s.activations.push_back({1, 500});
          s.activationSeq = 1;
          return sim::World::inMemory(s);
        }()) {}
  std::shared_ptr<Panel> panel;
  std::shared_ptr<PetLikeView> pet;
  std::shared_ptr<StaticLabel> label;

  void SetUp() override {
    auto& app = Application::shared();
    // An accessory program can still be activated, which several tests need. Those that need a
    // prohibited one change it themselves.
    app.setActivationPolicy(ActivationPolicy::kAccessory);
    app.finishLaunching();
    RunLoop::main().runOnce();
    // The pet inside a plain container beside a label: the container is no element.
    panel = Panel::make({600, 100, 200, 160}, style_mask::kTitled | style_mask::kClosable);
    panel->setTitle("Pet");
    auto container = std::make_shared<View>(base::Rect{0, 0, 200, 160});
    pet = std::make_shared<PetLikeView>(base::Rect{20, 20, 100, 100});
    label = std::make_shared<StaticLabel>(base::Rect{130, 20, 60, 20}, "hello");
    container->addSubview(pet);
    container->addSubview(label);
    panel->setContentView(container);
    // Shows the panel without activating the program, so the Editor stays in front until a test
    // asks for more.
    panel->orderFront();
  }
  // The application object is shared between tests, so the policy is put back for the next one,
  // and the panel is closed so it does not stay in the list of windows.
  void TearDown() override {
    panel->close();
    Application::shared().setActivationPolicy(ActivationPolicy::kAccessory);
  }

  // A failed read fails the test here, and the empty list that is returned lets the caller finish.
  static std::vector<ax::Element> children(const ax::Element& e) {
    ax::Value v;
    EXPECT_EQ(ax::copyAttributeValue(e, "AXChildren", v), ax::kAXErrorSuccess);
    return v.asElementArray().value_or(std::vector<ax::Element>{});
  }
  static std::string text(const ax::Element& e, const char* attribute) {
    ax::Value v;
    if (ax::copyAttributeValue(e, attribute, v) != ax::kAXErrorSuccess) return "<none>";
    return v.plainText().value_or(v.description());
  }
  // Takes the first window listed, or an empty element if there is none, so the calls made on the
  // result fail instead of reading past the end of the list.
  ax::Element windowElement() const {
    ax::Value v;
    EXPECT_EQ(ax::copyAttributeValue(ax::createApplication(kSelf), "AXWindows", v),
              ax::kAXErrorSuccess);
    auto windows = v.asElementArray().value_or(std::vector<ax::Element>{});
    return windows.empty() ? ax::Element() : windows.front();
  }
  ax::Element petElement() const {
    for (const auto& c : children(windowElement())) {
      // The close button has the same role and comes first among the children, so the role alone
      // would find the wrong element.
      if (text(c, "AXRole") == "AXButton" && text(c, "AXSubrole") != "AXCloseButton") return c;
    }
    return {};
  }
};

TEST_F(ProgramAccessibilityTest, ProgramIsARunningApplicationWithItsPolicy) {
  auto me = ws::runningApplication(kSelf);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->activationPolicy, ws::ActivationPolicy::kAccessory);
  EXPECT_FALSE(me->active);
  // The workspace must report the new policy at once, without a turn of the run loop.
  Application::shared().setActivationPolicy(ActivationPolicy::kProhibited);
  EXPECT_EQ(ws::runningApplication(kSelf)->activationPolicy, ws::ActivationPolicy::kProhibited);
}

TEST_F(ProgramAccessibilityTest, ActivatesItselfAndGivesTheFrontBackToThePreviousApplication) {
  auto& app = Application::shared();
  app.activateIgnoringOtherApps(true);
  EXPECT_TRUE(app.isActive());
  EXPECT_EQ(ws::frontmostApplication()->processIdentifier, kSelf);
  // Giving up the front hands it to the application that was active before, here the Editor with
  // pid 500.
  app.deactivate();
  EXPECT_FALSE(app.isActive());
  EXPECT_EQ(ws::frontmostApplication()->processIdentifier, 500);
  // A prohibited program is never active; becoming prohibited while active gives the front up.
  app.activateIgnoringOtherApps(true);
  // Set while the program is active, so the change of policy itself has to move the front back to
  // the Editor.
  app.setActivationPolicy(ActivationPolicy::kProhibited);
  EXPECT_EQ(ws::frontmostApplication()->processIdentifier, 500);
  app.activateIgnoringOtherApps(true);
  EXPECT_FALSE(app.isActive());
}

TEST_F(ProgramAccessibilityTest, ViewsAreReadThroughTheAccessibilityCalls) {
  const ax::Element window = windowElement();
  EXPECT_EQ(text(window, "AXRole"), "AXWindow");
  EXPECT_EQ(text(window, "AXTitle"), "Pet");
  EXPECT_EQ(text(window, "AXSubrole"), "AXStandardWindow");
  std::uint32_t number = 0;
  // The function is looked up by name at run time, so the test also covers that the symbol can be
  // found and has the expected signature.
  auto getWindow = reinterpret_cast<dl::AXUIElementGetWindowFn>(
      dl::symbol(dl::kDefault, "_AXUIElementGetWindow"));
  ASSERT_NE(getWindow, nullptr);
  EXPECT_EQ(getWindow(window, &number), ax::kAXErrorSuccess);
  EXPECT_EQ(number, panel->windowNumber());

  // The container is passed through: close button, pet and label are the window's children.
  const auto kids = children(window);
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(text(kids[0], "AXSubrole"), "AXCloseButton");
  EXPECT_EQ(text(kids[1], "AXRole"), "AXButton");
  EXPECT_EQ(text(kids[1], "AXDescription"), "Desktop pet");
  EXPECT_EQ(text(kids[1], "AXHelp"), "Right-click or use Show Controls to open the pet menu.");
  EXPECT_EQ(text(kids[2], "AXValue"), "hello");
  ax::Value parent;
  ASSERT_EQ(ax::copyAttributeValue(kids[1], "AXParent", parent), ax::kAXErrorSuccess);
  // The parent skips the container just as the list of children does, so walking up and walking
  // down agree.
  EXPECT_EQ(*parent.asElement(), window);
  EXPECT_EQ(kids[1], petElement()) << "two reads give equal elements";

  ax::Value position, size;
  ASSERT_EQ(ax::copyAttributeValue(kids[1], "AXPosition", position), ax::kAXErrorSuccess);
  ASSERT_EQ(ax::copyAttributeValue(kids[1], "AXSize", size), ax::kAXErrorSuccess);
  // Panel content at cocoa (600, 100) on an 800-high screen; the view 20 up and in.
  const auto content = cocoaToGlobal(panel->frame());
  // The bottom of the panel is at y 700 from the top of the screen. The view starts 20 above it
  // and is 100 high, so its top left corner is at (620, 580).
  EXPECT_EQ(*position.asPoint(), (base::Point{content.x() + 20, content.maxY() - 120}));
  EXPECT_EQ(*size.asSize(), (base::Size{100, 100}));
  ax::Value missing;
  // An attribute the element does not have gives its own error, different from the one for an
  // element that is gone.
  EXPECT_EQ(ax::copyAttributeValue(kids[1], "AXSelectedText", missing),
            ax::kAXErrorAttributeUnsupported);

  ax::Element hit;
  // The point is (650, 650), inside the pet, which spans x 620 to 720 and y 580 to 680.
  ASSERT_EQ(ax::copyElementAtPosition(ax::createSystemWide(), static_cast<float>(content.x() + 50),
                                      static_cast<float>(content.maxY() - 50), hit),
            ax::kAXErrorSuccess);
  EXPECT_EQ(hit, kids[1]);
  // A click-through window of the program over the point is passed by.
  auto overlay = Window::make(panel->frame(), style_mask::kBorderless);
  // The overlay covers the whole panel at a higher level, so the hit test would meet it first if
  // it took mouse events.
  overlay->setIgnoresMouseEvents(true);
  overlay->setLevel(window_level::kOverlay);
  overlay->orderFront();
  ASSERT_EQ(ax::copyElementAtPosition(ax::createSystemWide(), static_cast<float>(content.x() + 50),
                                      static_cast<float>(content.maxY() - 50), hit),
            ax::kAXErrorSuccess);
  EXPECT_EQ(hit, kids[1]);
  overlay->close();
}

TEST_F(ProgramAccessibilityTest, BatchedReadsAreAnsweredByTheProgram) {
  const ax::Element e = petElement();
  std::vector<ax::Value> values;
  // Without the stop option the call succeeds as a whole and puts the error in the slot of the
  // attribute that failed. The results keep the order of the names asked for.
  ASSERT_EQ(ax::copyMultipleAttributeValues(e, {"AXRole", "AXDescription", "AXSelectedText"},
                                            ax::kAXCopyMultipleAttributeOptionNone, values),
            ax::kAXErrorSuccess);
  ASSERT_EQ(values.size(), 3u);
  ASSERT_NE(values[0].asString(), nullptr);
  EXPECT_EQ(*values[0].asString(), "AXButton");
  EXPECT_EQ(values[1].plainText(), std::optional<std::string>("Desktop pet"));
  EXPECT_EQ(values[2].asError(), ax::kAXErrorAttributeUnsupported);
  // With the stop option the first failing attribute becomes the result of the whole call.
  EXPECT_EQ(ax::copyMultipleAttributeValues(e, {"AXSelectedText", "AXRole"},
                                            ax::kAXCopyMultipleAttributeOptionStopOnError, values),
            ax::kAXErrorAttributeUnsupported);
  // Once the view has left the window, the element itself is invalid. The whole call then fails
  // even without the stop option, instead of giving an error for each slot.
  pet->removeFromSuperview();
  EXPECT_EQ(ax::copyMultipleAttributeValues(e, {"AXRole"}, ax::kAXCopyMultipleAttributeOptionNone,
                                            values),
            ax::kAXErrorInvalidUIElement);
}

TEST_F(ProgramAccessibilityTest, CustomActionReachesTheProgramAndReportsItsAnswer) {
  const ax::Element e = petElement();
  ax::Value names;
  ASSERT_EQ(ax::copyActionNames(e, names), ax::kAXErrorSuccess);
  // Clients see a custom action under an encoded name and not under its plain title, so the test
  // builds the name with the same function.
  const std::string action = customActionClientName("Show Controls");
  // The custom action is the whole list. The button role alone does not bring an AXPress, and the
  // press below is refused.
  EXPECT_EQ(names.asStringArray().value_or(std::vector<std::string>{}),
            std::vector<std::string>{action});
  EXPECT_EQ(ax::performAction(e, action), ax::kAXErrorSuccess);
  EXPECT_EQ(pet->shown, 1);
  pet->answer = false;
  // The block's false becomes a failure for the client, although the block did run.
  EXPECT_EQ(ax::performAction(e, action), ax::kAXErrorFailure);
  EXPECT_EQ(ax::performAction(e, "AXPress"), ax::kAXErrorActionUnsupported);
  // Two runs are counted, the one that succeeded and the one that answered false. The unsupported
  // press did not reach the view.
  EXPECT_EQ(pet->shown, 2);
}

TEST_F(ProgramAccessibilityTest, GoneViewsAndHiddenWindowsAreInvalidElements) {
  // Both elements are fetched while they are valid and used after their objects have gone, as a
  // client holding on to them would do.
  const ax::Element e = petElement();
  const ax::Element window = windowElement();
  pet->removeFromSuperview();
  ax::Value v;
  EXPECT_EQ(ax::copyAttributeValue(e, "AXRole", v), ax::kAXErrorInvalidUIElement);
  panel->orderOut();
  EXPECT_EQ(ax::copyAttributeValue(window, "AXRole", v), ax::kAXErrorInvalidUIElement);
  // The application element outlives its windows. Asking it for the list succeeds and gives an
  // empty one.
  ASSERT_EQ(ax::copyAttributeValue(ax::createApplication(kSelf), "AXWindows", v),
            ax::kAXErrorSuccess);
  EXPECT_TRUE(v.asArray()->empty());
}

TEST_F(ProgramAccessibilityTest, CloseButtonClosesTheWindowAndTellsItsDelegate) {
  struct Delegate : WindowDelegate {
    int closes = 0;
    void windowWillClose(Window&) override { ++closes; }
  };
  auto delegate = std::make_shared<Delegate>();
  panel->setDelegate(delegate);
  ax::Value button;
  // The button is taken from the window's own attribute, a second way to it besides the list of
  // children.
  ASSERT_EQ(ax::copyAttributeValue(windowElement(), "AXCloseButton", button), ax::kAXErrorSuccess);
  EXPECT_EQ(ax::performAction(*button.asElement(), "AXPress"), ax::kAXErrorSuccess);
  // A close asked for by a client must tell the delegate exactly once, as well as hide the panel.
  EXPECT_EQ(delegate->closes, 1);
  EXPECT_FALSE(panel->isVisible());
}

TEST_F(ProgramAccessibilityTest, ProgramThatIsGoneAnswersAsADeadApplication) {
  // The entry claims to be a program with a process of its own, but no process with that pid is
  // running to answer.
  world->modify([](sim::WorldState& s) {
    auto& other = s.addApp(0x7ffffff0, "Gone");
    other.program = true;
  });
  ax::Value v;
  // The application element cannot be reached, while a node inside it is reported as invalid.
  // Clients can tell the two cases apart.
  EXPECT_EQ(ax::copyAttributeValue(ax::createApplication(0x7ffffff0), "AXRole", v),
            ax::kAXErrorCannotComplete);
  EXPECT_EQ(ax::copyAttributeValue(ax::Element::node(0x7ffffff0, 1u << 20), "AXRole", v),
            ax::kAXErrorInvalidUIElement);
}

TEST_F(ProgramAccessibilityTest, KeysOfTheActiveProgramReachItsKeyWindow) {
  auto& app = Application::shared();
  // Keys arrive at the pet once the program is active, the panel is its key window and the pet is
  // the first responder. The system-wide focus depends on the same three steps.
  app.activateIgnoringOtherApps(true);
  panel->makeKeyWindow();
  panel->makeFirstResponder(pet.get());
  ax::Value focused;
  ASSERT_EQ(ax::copyAttributeValue(ax::createSystemWide(), "AXFocusedUIElement", focused),
            ax::kAXErrorSuccess);
  EXPECT_EQ(*focused.asElement(), petElement()) << "the system-wide focus is the front program's";
  world->pressKey(0, 0, "a");
  // The key waits in this process's input until it is processed here.
  app.processInput();
  EXPECT_EQ(pet->keys, std::vector<std::uint16_t>{0});
  // A key while the program is in the background goes to the front application instead.
  app.deactivate();
  world->pressKey(1, 0, "s");
  app.processInput();
  // Still the one key from before, since the second went to the Editor.
  EXPECT_EQ(pet->keys.size(), 1u);
}

// One view that draws a toolbar of two buttons and a caption itself, as the status island does.
class DrawnToolbar : public View {
 public:
  // The two buttons carry an action, which makes them pressable. The caption has none, and its
  // text is given as a value because its label is empty.
  explicit DrawnToolbar(base::Rect frame) : View(frame) {
    parts.push_back(AccessibilityChildElement::make(ax_role::kButton, "Stop", {0, 0, 40, 20},
                                                    [this] { ++stops; }));
    parts.push_back(AccessibilityChildElement::make(ax_role::kButton, "Hide", {50, 0, 40, 20},
                                                    [this] { ++hides; }));
    auto caption = AccessibilityChildElement::make(ax_role::kStaticText, "", {100, 0, 60, 20});
    caption->setAccessibilityStringValue("3 steps");
    parts.push_back(caption);
  }
  // Returns the current list, so a change to `parts` shows in what clients see next.
  std::vector<std::shared_ptr<AccessibilityChildElement>> accessibilityChildElements()
      const override {
    return parts;
  }
  std::vector<std::shared_ptr<AccessibilityChildElement>> parts;
  int stops = 0, hides = 0;
};

TEST_F(ProgramAccessibilityTest, PartsAViewDrawsAreElementsClientsReadAndPress) {
  auto toolbar = std::make_shared<DrawnToolbar>(base::Rect{0, 130, 200, 20});
  panel->contentView()->addSubview(toolbar);
  const ax::Element window = windowElement();
  // The toolbar view is no element: its parts stand beside the pet and the label.
  const auto kids = children(window);
  // Three elements from before and the three parts. The parts come last because the toolbar was
  // added last.
  ASSERT_EQ(kids.size(), 6u);
  EXPECT_EQ(text(kids[3], "AXRole"), "AXButton");
  EXPECT_EQ(text(kids[3], "AXDescription"), "Stop");
  EXPECT_EQ(text(kids[4], "AXDescription"), "Hide");
  EXPECT_EQ(text(kids[5], "AXRole"), "AXStaticText");
  EXPECT_EQ(text(kids[5], "AXValue"), "3 steps");
  EXPECT_EQ(children(window)[4], kids[4]) << "two reads give equal elements";
  ax::Value parent;
  ASSERT_EQ(ax::copyAttributeValue(kids[4], "AXParent", parent), ax::kAXErrorSuccess);
  EXPECT_EQ(*parent.asElement(), window);

  ax::Value names;
  ASSERT_EQ(ax::copyActionNames(kids[4], names), ax::kAXErrorSuccess);
  // Having an action is what gives a part its AXPress. The caption has none, so its list is empty
  // and the press below is refused.
  EXPECT_EQ(names.asStringArray().value_or(std::vector<std::string>{}),
            std::vector<std::string>{"AXPress"});
  ASSERT_EQ(ax::copyActionNames(kids[5], names), ax::kAXErrorSuccess);
  // The "?" stands in if the value is not a list of strings, so such a result fails the test
  // instead of passing as empty.
  EXPECT_TRUE(names.asStringArray().value_or(std::vector<std::string>{"?"}).empty());
  EXPECT_EQ(ax::performAction(kids[4], "AXPress"), ax::kAXErrorSuccess);
  // The two counters are checked together to show that the press ran the action of the part
  // addressed and not that of its neighbour.
  EXPECT_EQ(toolbar->hides, 1);
  EXPECT_EQ(toolbar->stops, 0);
  EXPECT_EQ(ax::performAction(kids[5], "AXPress"), ax::kAXErrorActionUnsupported);

  // The frame is the part's place in the view, on screen; the point finds the part.
  ax::Value position, size;
  ASSERT_EQ(ax::copyAttributeValue(kids[4], "AXPosition", position), ax::kAXErrorSuccess);
  ASSERT_EQ(ax::copyAttributeValue(kids[4], "AXSize", size), ax::kAXErrorSuccess);
  const auto content = cocoaToGlobal(panel->frame());
  // The toolbar's bottom is 130 above the bottom of the panel and the part is 20 high, so its top
  // is at 700 - 150 = 550. Its x is 600 + 50 = 650.
  EXPECT_EQ(*position.asPoint(), (base::Point{content.x() + 50, content.maxY() - 150}));
  EXPECT_EQ(*size.asSize(), (base::Size{40, 20}));
  ax::Element hit;
  // 5 in and 140 up falls inside the first part, which spans 0 to 40 across and 130 to 150 up.
  ASSERT_EQ(ax::copyElementAtPosition(ax::createSystemWide(), static_cast<float>(content.x() + 5),
                                      static_cast<float>(content.maxY() - 140), hit),
            ax::kAXErrorSuccess);
  EXPECT_EQ(hit, kids[3]);

  // A part the view no longer lists is gone for clients, like a removed view.
  toolbar->parts.erase(toolbar->parts.begin());
  ax::Value v;
  EXPECT_EQ(ax::copyAttributeValue(kids[3], "AXRole", v), ax::kAXErrorInvalidUIElement);
  EXPECT_EQ(ax::performAction(kids[3], "AXPress"), ax::kAXErrorInvalidUIElement);
  EXPECT_EQ(toolbar->stops, 0);
  EXPECT_EQ(text(kids[4], "AXDescription"), "Hide");
  // Hiding the view takes its parts away from clients although they are still listed.
  toolbar->setHidden(true);
  EXPECT_EQ(ax::copyAttributeValue(kids[4], "AXRole", v), ax::kAXErrorInvalidUIElement);
}

// The refcon is the vector given at registration. It collects the names, so a test can see which
// notifications came and in what order.
void onNotice(ax::Observer*, const ax::Element&, const std::string& name, void* refcon) {
  static_cast<std::vector<std::string>*>(refcon)->push_back(name);
}

TEST_F(ProgramAccessibilityTest, NotificationsReachObservers) {
  ax::ObserverRef observer;
  ASSERT_EQ(ax::observerCreate(kSelf, onNotice, observer), ax::kAXErrorSuccess);
  std::vector<std::string> got;
  // Registered on the application element, so it must also catch what a view inside one of the
  // windows posts.
  ASSERT_EQ(
      ax::observerAddNotification(observer, ax::createApplication(kSelf), "AXValueChanged", &got),
      ax::kAXErrorSuccess);
  // Another name on another element, which must add nothing to the list when the label's value
  // changes.
  ASSERT_EQ(ax::observerAddNotification(observer, petElement(), "AXTitleChanged", &got),
            ax::kAXErrorSuccess);
  label->postAccessibilityNotification("AXValueChanged");
  // Notifications wait at the observer's source until it runs. The test runs it by hand and needs
  // no loop.
  ax::observerGetRunLoopSource(observer)->perform();
  EXPECT_EQ(got, std::vector<std::string>{"AXValueChanged"});
}

}  // namespace
}  // namespace platform::appkit
