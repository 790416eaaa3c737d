// Controls, titled windows and the open panel: editing a text field with keys and the
// mouse, slider values, buttons and the default button, the title bar's close button and
// dragging, and the open panel's answers.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/Desktop.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/Input.h"
#include "platform/appkit/OpenPanel.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/appkit/ToolTip.h"
#include "platform/appkit/Window.h"
#include "platform/ax.h"
#include "platform/cg.h"
#include "platform/sim/World.h"
#include "support/Desktops.h"

namespace platform::appkit {
namespace {

namespace fs = std::filesystem;
// Drives real controls in a titled panel on an in-memory desktop and checks what the user, the
// pasteboard and the accessibility tree would see. Key and mouse events are encoded into the
// simulated world's input queue for this process and then handled at once by the shared
// application, so a check can follow directly on the event. Other steps go in through
// accessibility calls addressed to the process's own id. The open panel tests build on the same
// form; because a modal run blocks, they queue the answer on the main queue before starting it.
// Time for tool tips comes from a clock that the test moves by hand.
const ax::Pid kSelf = static_cast<ax::Pid>(::getpid());

// Builds a fresh form for each test and holds shared pointers to its parts, so a test can still
// query a control or the panel after the panel has closed. The coordinates in the tests follow
// from the frames given here: the field covers x 72 to 360 and y 122 to 152, the button x 250 to
// 360 and y 16 to 50, with y counted upwards.
class ControlsTest : public support::MemoryDesktopTest {
 protected:
  ControlsTest() : MemoryDesktopTest(support::oneScreenWorld({0, 0, 1000, 800}, 1)) {}
  std::shared_ptr<Panel> panel;
  std::shared_ptr<VisualEffectView> content;
  std::shared_ptr<TextField> field;
  std::shared_ptr<Button> generate;
  // Counts the actions sent by the Generate button, whatever set it off: mouse, Return, Space or
  // accessibility.
  int generated = 0;

  void SetUp() override {
    auto& app = Application::shared();
    app.setActivationPolicy(ActivationPolicy::kAccessory);
    app.finishLaunching();
    RunLoop::main().runOnce();
    // Like the create-your-own form: titled, closable utility panel, a field and a default button.
    panel = Panel::make({100, 100, 380, 254},
                        style_mask::kTitled | style_mask::kClosable | style_mask::kUtilityWindow);
    panel->setTitle("Create your own");
    panel->setTitlebarAppearsTransparent(true);
    // The dragging test depends on this: a press on empty content, such as (20, 20), then moves
    // the window.
    panel->setMovableByWindowBackground(true);
    content = std::make_shared<VisualEffectView>(base::Rect{0, 0, 380, 254});
    content->setMaterial(VisualEffectView::Material::kPopover);
    field = TextField::make({72, 122, 288, 30});
    field->setPlaceholderString("My Pet");
    field->setBezelStyle(BezelStyle::kRounded);
    generate = Button::make("Generate", [this](Control&) { ++generated; }, {250, 16, 110, 34});
    // Return as key equivalent is what makes this the default button.
    generate->setKeyEquivalent("\r");
    content->addSubview(TextField::labelWithString("Name", {20, 126, 50, 22}));
    content->addSubview(field);
    content->addSubview(generate);
    panel->setContentView(content);
    panel->makeKeyAndOrderFront();
    // The field has the keys when a test begins, so typing needs no click first. A test that wants
    // to see focus arrive must clear it.
    panel->makeFirstResponder(field.get());
  }
  void TearDown() override {
    // Runs even when a test has already closed the panel through its title bar, so closing twice
    // has to be harmless.
    if (panel) panel->close();
  }

  // Queues the event in the simulated world and has the application process its input before
  // returning. No turn of the run loop is needed to see the effect of a key or a click.
  void send(input::InputEvent e) {
    world->appendInput(kSelf, input::encode(e));
    Application::shared().processInput();
  }
  // Sends a key press without a matching release. Code and text are independent, so a test can
  // send a bare command key or text with a modifier held.
  void key(std::uint16_t code, std::string text = {}, std::uint64_t flags = 0) {
    input::InputEvent e;
    e.type = cg::kCGEventKeyDown;
    e.keyCode = code;
    e.text = std::move(text);
    e.flags = flags;
    send(e);
  }
  // Delivers the whole string as the text of one key event, however many characters it has, under
  // a code that the tests use for no command.
  void type(const std::string& text) { key(0xFFFF, text); }
  // Mouse events at a point in the panel's window coordinates.
  void mouse(cg::CGEventType type, base::Point inWindow) {
    input::InputEvent e;
    e.type = type;
    e.location = cocoaToGlobal(
        base::Point{panel->frame().x() + inWindow.x, panel->frame().y() + inWindow.y});
    e.window = panel->windowNumber();
    send(e);
  }
  void click(base::Point inWindow) {
    mouse(cg::kCGEventLeftMouseDown, inWindow);
    mouse(cg::kCGEventLeftMouseUp, inWindow);
  }
  // Reads the field's selection as an accessibility client would. A value that is not a range
  // becomes {-1, -1}, which matches no real selection, so the comparison in the test fails instead
  // of reading an empty optional.
  std::pair<std::int64_t, std::int64_t> axSelection() {
    ax::Value v;
    EXPECT_EQ(
        ax::copyAttributeValue(ax::Element::node(kSelf, program_node()), "AXSelectedTextRange", v),
        ax::kAXErrorSuccess);
    auto r = v.asRange().value_or(ax::Range{-1, -1});
    return {r.location, r.length};
  }
  // Looks through the panel's direct accessibility children and returns the first whose role is a
  // text field, or 0 when there is none. The form also holds a "Name" label, so callers depend on
  // the label not being found first under that role.
  ax::NodeId program_node() {
    ax::Value kids;
    ax::copyAttributeValue(ax::Element::node(kSelf, panel->windowNumber()), "AXChildren", kids);
    for (const auto& k : kids.asElementArray().value_or(std::vector<ax::Element>{})) {
      ax::Value role;
      if (ax::copyAttributeValue(k, "AXRole", role) == ax::kAXErrorSuccess &&
          role.plainText() == "AXTextField")
        return k.nodeId();
    }
    return 0;
  }
};

TEST_F(ControlsTest, TypingEditsTheFocusedFieldAndSelectionsAreReplaced) {
  ax::Value placeholder;
  ASSERT_EQ(ax::copyAttributeValue(ax::Element::node(kSelf, program_node()), "AXPlaceholderValue",
                                   placeholder),
            ax::kAXErrorSuccess);
  EXPECT_EQ(placeholder.plainText(), "My Pet");
  type("Mochi");
  key(0xFFFF, "\U0001F44D\U0001F3FD");  // one user-perceived character, four UTF-16 units
  EXPECT_EQ(field->stringValue(), "Mochi\U0001F44D\U0001F3FD");
  key(51);  // delete: the whole emoji goes
  EXPECT_EQ(field->stringValue(), "Mochi");
  // Each press extends the selection one character back from the caret at 5, giving location 3 and
  // length 2.
  key(123, {}, kEventModifierShift);
  key(123, {}, kEventModifierShift);
  EXPECT_EQ(axSelection(), (std::pair<std::int64_t, std::int64_t>{3, 2}));
  EXPECT_EQ(field->selectedText(), "hi");
  // Typing over the selected "hi" leaves "Moc" and puts "ko" after it.
  type("ko");
  EXPECT_EQ(field->stringValue(), "Mocko");
  key(0, "a", kEventModifierCommand);
  EXPECT_EQ(field->selectedText(), "Mocko");
  key(117);  // forward delete of the selection
  EXPECT_EQ(field->stringValue(), "");
  // The event carries the text "a", so an empty field afterwards shows that the modifier, not
  // missing text, kept it out.
  key(0, "a", kEventModifierControl);
  EXPECT_EQ(field->stringValue(), "") << "control keys type nothing";
}

TEST_F(ControlsTest, ClickingPlacesTheCaretAndLabelsTakeNoTyping) {
  field->setStringValue("abcdef");
  // Focus is taken away first, so finding the field focused below can only be the click's doing.
  panel->makeFirstResponder(nullptr);
  // The field begins at x 72 and its text 4 points further in; one more point lands on the near
  // side of the first character, so the caret goes to 0. Height 137 is the middle of the field,
  // 122 + 15.
  click({72 + 4 + 1, 137});  // just inside the field's text start
  EXPECT_EQ(panel->firstResponder(), field.get());
  EXPECT_EQ(field->selectedRange(), (std::pair<std::size_t, std::size_t>{0, 0}));
  type("X");
  EXPECT_EQ(field->stringValue(), "Xabcdef");
  auto label = TextField::labelWithString("Name");
  label->setFrame({20, 200, 100, 20});
  content->addSubview(label);
  // The check holds whether the label refuses the focus or accepts it and ignores the key: its
  // text must stay the same.
  panel->makeFirstResponder(label.get());
  type("Y");
  EXPECT_EQ(label->stringValue(), "Name");
}

TEST_F(ControlsTest, ReturnPressesTheDefaultButtonUnlessTheFieldHasAnAction) {
  type("x");
  key(36);
  EXPECT_EQ(generated, 1);
  generate->setEnabled(false);
  key(36);
  EXPECT_EQ(generated, 1) << "a disabled default button is no default button";
  // Enabled again so that the next check means something: with a working default button present,
  // it is the field's own action that keeps Return from reaching it.
  generate->setEnabled(true);
  int own = 0;
  field->setAction([&](Control&) { ++own; });
  key(36);
  EXPECT_EQ(own, 1);
  EXPECT_EQ(generated, 1);
}

TEST_F(ControlsTest, ButtonSendsOnAReleaseInsideOnlyAndKeepsTheFieldFocused) {
  const base::Point inside{300, 30};
  click(inside);
  EXPECT_EQ(generated, 1);
  EXPECT_EQ(panel->firstResponder(), field.get()) << "a button takes no keys";
  mouse(cg::kCGEventLeftMouseDown, inside);
  // The button ends at y 50, so at y 120 the pointer has left it, and the release there must send
  // nothing.
  mouse(cg::kCGEventLeftMouseDragged, {300, 120});
  mouse(cg::kCGEventLeftMouseUp, {300, 120});
  EXPECT_EQ(generated, 1);
  ax::Value kids;
  ax::copyAttributeValue(ax::Element::node(kSelf, panel->windowNumber()), "AXChildren", kids);
  for (const auto& k : *kids.asArray()) {
    ax::Value title;
    if (ax::copyAttributeValue(*k.asElement(), "AXTitle", title) == ax::kAXErrorSuccess &&
        title.plainText() == "Generate") {
      EXPECT_EQ(ax::performAction(*k.asElement(), "AXPress"), ax::kAXErrorSuccess);
    }
  }
  // This count also proves that the loop found the button, since a loop without a match would pass
  // silently and leave 1.
  EXPECT_EQ(generated, 2);
}

// Covers the ways a value reaches the slider: mouse, setter, accessibility value and accessibility
// step. All must keep it within 80 to 224, and the order matters because each check starts from
// the value left by the one before.
TEST_F(ControlsTest, SliderFollowsTheMouseWithinItsRangeAndAcceptsAccessibleValues) {
  std::vector<double> sent;
  auto slider = Slider::make(
      112, 80, 224, [&](Control& c) { sent.push_back(static_cast<Slider&>(c).doubleValue()); },
      {38, 180, 184, 26});
  slider->setControlSize(ControlSize::kSmall);
  content->addSubview(slider);
  // The track runs from x 38+8 to 38+184-8 in the window.
  mouse(cg::kCGEventLeftMouseDown, {38 + 8, 193});
  // The track is 168 points long, from 46 to 214. At x 130 the pointer is 84 points along, exactly
  // half, so the value is 80 + 144 / 2 = 152.
  mouse(cg::kCGEventLeftMouseDragged, {38 + 92, 193});
  mouse(cg::kCGEventLeftMouseDragged, {600, 193});
  mouse(cg::kCGEventLeftMouseUp, {600, 193});
  // Three values for four events: the release repeats the last position and sends nothing more.
  EXPECT_EQ(sent, (std::vector<double>{80, 152, 224}))
      << "continuous: every change, clamped at the ends";
  // Not-a-number cannot be clamped by comparison, so it is ignored and the previous 224 stays.
  slider->setDoubleValue(std::nan(""));
  EXPECT_EQ(slider->doubleValue(), 224);
  slider->setDoubleValue(10);
  EXPECT_EQ(slider->doubleValue(), 80);

  ax::Element e;
  ax::Value kids;
  ax::copyAttributeValue(ax::Element::node(kSelf, panel->windowNumber()), "AXChildren", kids);
  for (const auto& k : *kids.asArray()) {
    ax::Value role;
    if (ax::copyAttributeValue(*k.asElement(), "AXRole", role) == ax::kAXErrorSuccess &&
        role.plainText() == "AXSlider")
      e = *k.asElement();
  }
  bool settable = false;
  ASSERT_EQ(ax::isAttributeSettable(e, "AXValue", settable), ax::kAXErrorSuccess);
  EXPECT_TRUE(settable);
  // Without tick marks the value is taken as given, so 150.4 must come back unrounded.
  EXPECT_EQ(ax::setAttributeValue(e, "AXValue", ax::Value::real(150.4)), ax::kAXErrorSuccess);
  EXPECT_EQ(slider->doubleValue(), 150.4);
  EXPECT_EQ(ax::setAttributeValue(e, "AXValue", ax::Value::string("big")),
            ax::kAXErrorIllegalArgument);
  // One step is a twentieth of the range, 144 / 20 = 7.2, which gives 157.6. Starting from 150.4
  // also shows that the refused string left the value alone.
  EXPECT_EQ(ax::performAction(e, "AXIncrement"), ax::kAXErrorSuccess);
  EXPECT_NEAR(slider->doubleValue(), 150.4 + 144.0 / 20, 1e-9);
  ax::Value max;
  ASSERT_EQ(ax::copyAttributeValue(e, "AXMaxValue", max), ax::kAXErrorSuccess);
  EXPECT_EQ(max.asDouble(), 224);

  // Five marks split the range of 144 into four gaps of 36. The value 120 lies 4 from 116 and 32
  // from 152, so it goes to 116.
  slider->setNumberOfTickMarks(5);
  slider->setAllowsTickMarkValuesOnly(true);
  slider->setDoubleValue(120);
  EXPECT_EQ(slider->doubleValue(), 116) << "snapped to the marks 80, 116, 152, 188, 224";
}

TEST_F(ControlsTest, TitledWindowHasATitleBarThatClosesAndDragsIt) {
  // The rectangle given at creation is the content's. The bar is added on top, so the origin stays
  // and the height grows from 254 to 276.
  EXPECT_EQ(panel->frame(), (base::Rect{100, 100, 380, 254 + 22}))
      << "a utility panel's title bar is 22 points";
  EXPECT_EQ(panel->contentLayoutRect(), (base::Rect{100, 100, 380, 254}));
  EXPECT_EQ(content->frame(), (base::Rect{0, 0, 380, 254}));
  auto plain = Window::make({0, 0, 200, 100}, style_mask::kTitled);
  // An ordinary titled window gets a taller bar than a utility panel: 100 + 28.
  EXPECT_EQ(plain->frame().height(), 128);
  plain->close();

  // Dragging the title bar moves the window; so does the content's background here.
  mouse(cg::kCGEventLeftMouseDown, {190, 265});
  // From the press to here the pointer moves by (10, -10), and the origin follows from (100, 100)
  // to (110, 90).
  mouse(cg::kCGEventLeftMouseDragged, {200, 255});
  // The panel has moved by now, so this release falls at another screen point than the drag did.
  // The origin checked next shows that a release does not move the window.
  mouse(cg::kCGEventLeftMouseUp, {200, 255});
  EXPECT_EQ(panel->frame().origin, (base::Point{110, 90}));
  mouse(cg::kCGEventLeftMouseDown, {20, 20});
  mouse(cg::kCGEventLeftMouseDragged, {40, 20});
  mouse(cg::kCGEventLeftMouseUp, {40, 20});
  EXPECT_EQ(panel->frame().origin, (base::Point{130, 90}));
  // A press on a control does not move it.
  mouse(cg::kCGEventLeftMouseDown, {300, 30});
  mouse(cg::kCGEventLeftMouseDragged, {320, 30});
  mouse(cg::kCGEventLeftMouseUp, {320, 30});
  EXPECT_EQ(panel->frame().origin, (base::Point{130, 90}));

  struct Delegate : WindowDelegate {
    int closes = 0;
    void windowWillClose(Window&) override { ++closes; }
  };
  auto delegate = std::make_shared<Delegate>();
  panel->setDelegate(delegate);
  // The bar covers window heights 254 to 276; 11 points up is its middle, and x 14 is on the close
  // button.
  click({14, 254 + 11});
  EXPECT_EQ(delegate->closes, 1);
  EXPECT_FALSE(panel->isVisible());
}

TEST_F(ControlsTest, TitleBarIsDrawnAboveTheContent) {
  // The form asks for a transparent title bar, which would let the content show through. It is
  // turned off so that bar and body can differ in colour.
  panel->setTitlebarAppearsTransparent(false);
  panel->display();
  auto picture = panel->picture();
  ASSERT_TRUE(picture);
  // Reads one 32-bit pixel with y counted from the top. Rows are found by the surface's stride,
  // which may be larger than four times the width, and the bytes are copied out to avoid an
  // unaligned or aliased read. In the value, alpha is the top byte, then red, green and blue.
  auto pixel = [&](int x, int y) {
    const auto* data = cairo_image_surface_get_data(picture->surface());
    const int stride = cairo_image_surface_get_stride(picture->surface());
    std::uint32_t v;
    std::memcpy(&v, data + y * stride + x * 4, 4);
    return v;
  };
  // Backing scale 1: row 0 is the top of the title bar; the popover tint below it.
  const std::uint32_t bar = pixel(200, 2), body = pixel(200, 100);
  EXPECT_EQ(bar >> 24, 0xFFu);
  EXPECT_NE(bar, body);
  // Row 11 from the top of a 276-point window is height 265, the same spot that the closing test
  // clicks.
  const std::uint32_t close = pixel(14, 11);
  EXPECT_GT((close >> 16) & 0xFF, 0xE0u) << "the close button of the key window is red";
  EXPECT_LT((close >> 8) & 0xFF, 0x80u);
}

// Adds a directory of small files to the form. The form stays open and key below the dialog, which
// lets a test check that the keys return to it after the modal run.
class OpenPanelTest : public ControlsTest {
 protected:
  // The process id keeps test processes that run at the same time out of each other's files.
  fs::path dir = fs::temp_directory_path() / ("open-panel-" + std::to_string(::getpid()));
  void SetUp() override {
    ControlsTest::SetUp();
    fs::create_directories(dir);
    // Each file holds just an "x", so its type can come from the name alone. The upper-case JPG
    // checks that case does not matter, and the txt file is there to be refused.
    for (const char* name : {"a.png", "b.JPG", "c.webp", "d.txt", "e.png"})
      std::ofstream(dir / name) << "x";
  }
  void TearDown() override {
    fs::remove_all(dir);
    ControlsTest::TearDown();
  }
  std::string path(const char* name) const { return (dir / name).string(); }
  // Configures a panel without running it: several existing files of three image types, no
  // directories. The prompt becomes the title of the button that accepts, by which the
  // accessibility test finds it.
  std::shared_ptr<OpenPanel> photos() {
    auto p = OpenPanel::openPanel();
    p->setAllowsMultipleSelection(true);
    p->setCanChooseFiles(true);
    p->setCanChooseDirectories(false);
    p->setAllowedContentTypes({UTType::jpeg(), UTType::png(), UTType::webP()});
    p->setPrompt("Add photos");
    return p;
  }
};

TEST_F(OpenPanelTest, AnswerKeepsTheAllowedPathsInOrder) {
  auto p = photos();
  // Queued before runModal, which does not return until the panel is answered; the block runs
  // inside the modal loop. Capturing locals by reference works because runModal ends within their
  // scope.
  main_queue::async([&] {
    auto running = OpenPanel::runningPanel();
    ASSERT_EQ(running, p);
    // Each path fails for its own reason: a type not allowed, a path that is not absolute, a file
    // that does not exist.
    EXPECT_FALSE(running->choose({path("d.txt"), "relative.png", path("missing.png")}))
        << "nothing allowed: still open";
    // The text file and the directory drop out, and the rest keep the order given, e, b, c, not
    // the alphabetical one.
    EXPECT_TRUE(running->choose(
        {path("d.txt"), path("e.png"), dir.string(), path("b.JPG"), path("c.webp")}));
  });
  EXPECT_EQ(p->runModal(), ModalResponse::kOK);
  EXPECT_EQ(p->URLs(), (std::vector<std::string>{path("e.png"), path("b.JPG"), path("c.webp")}));
  EXPECT_EQ(OpenPanel::runningPanel(), nullptr);
  EXPECT_EQ(Window::keyWindow(), panel.get()) << "the form is key again";
}

TEST_F(OpenPanelTest, SingleSelectionKeepsTheFirstAndCancelKeepsNothing) {
  auto p = photos();
  p->setAllowsMultipleSelection(false);
  main_queue::async([&] { OpenPanel::runningPanel()->choose({path("a.png"), path("e.png")}); });
  EXPECT_EQ(p->runModal(), ModalResponse::kOK);
  EXPECT_EQ(p->URLs(), std::vector<std::string>{path("a.png")});
  // The same panel runs a second time while still holding a.png from the first, so the empty list
  // below shows that cancelling discards an earlier answer.
  main_queue::async([&] { OpenPanel::runningPanel()->cancel(); });
  EXPECT_EQ(p->runModal(), ModalResponse::kCancel);
  EXPECT_TRUE(p->URLs().empty());
}

TEST_F(OpenPanelTest, DialogIsAnsweredThroughAccessibility) {
  auto p = photos();
  main_queue::async([&] {
    ax::Value windows;
    ax::copyAttributeValue(ax::createApplication(kSelf), "AXWindows", windows);
    std::optional<ax::Element> dialog;
    // The form is a window of this application too; the subrole tells the dialog from it.
    for (const auto& w : *windows.asArray()) {
      ax::Value sub;
      if (ax::copyAttributeValue(*w.asElement(), "AXSubrole", sub) == ax::kAXErrorSuccess &&
          sub.plainText() == "AXDialog")
        dialog = *w.asElement();
    }
    ASSERT_TRUE(dialog);
    ax::Value kids;
    ax::copyAttributeValue(*dialog, "AXChildren", kids);
    for (const auto& k : *kids.asArray()) {
      ax::Value role, title;
      ax::copyAttributeValue(*k.asElement(), "AXRole", role);
      ax::copyAttributeValue(*k.asElement(), "AXTitle", title);
      if (role.plainText() == "AXTextField") {
        // Several paths go into the one text field, separated by a newline.
        EXPECT_EQ(ax::setAttributeValue(*k.asElement(), "AXValue",
                                        ax::Value::string(path("a.png") + "\n" + path("c.webp"))),
                  ax::kAXErrorSuccess);
      }
    }
    // A second pass, so that the paths are in place before the button is pressed, whatever the
    // order of the children.
    for (const auto& k : *kids.asArray()) {
      ax::Value title;
      ax::copyAttributeValue(*k.asElement(), "AXTitle", title);
      if (title.plainText() == "Add photos") {
        EXPECT_EQ(ax::performAction(*k.asElement(), "AXPress"), ax::kAXErrorSuccess);
      }
    }
  });
  EXPECT_EQ(p->runModal(), ModalResponse::kOK);
  EXPECT_EQ(p->URLs(), (std::vector<std::string>{path("a.png"), path("c.webp")}));
}

TEST_F(OpenPanelTest, ClosingTheDialogCancels) {
  auto p = photos();
  main_queue::async([&] {
    for (const auto& w : Window::windows()) {
      // The form has a title of its own, so "Open" picks out the dialog.
      if (w->isVisible() && w->title() == "Open") w->performClose();
    }
  });
  EXPECT_EQ(p->runModal(), ModalResponse::kCancel);
}

// A tool tip appears once the pointer has rested over its view for the delay, and goes when the
// pointer leaves or a button is pressed; a press keeps it away while the pointer stays.
TEST_F(ControlsTest, ToolTipAppearsAfterTheDelayAndGoesOnLeaveOrPress) {
  generate->setToolTip("Make a new pet");
  // Moves the fixture's clock forward, then gives the run loop one turn so that timers now due can
  // fire. No real time passes.
  auto wait = [&](double seconds) {
    clock.advance(base::Duration(static_cast<std::int64_t>(seconds * 1e9)));
    RunLoop::main().runOnce();
  };
  const base::Point overButton{300, 30}, alsoOverButton{310, 35}, overField{100, 137};
  mouse(cg::kCGEventMouseMoved, overButton);
  wait(tool_tips::kInitialDelaySeconds - 0.1);
  EXPECT_EQ(tool_tips::toolTipWindow(), nullptr) << "not before the delay";
  mouse(cg::kCGEventMouseMoved, alsoOverButton);  // moving within the view does not restart it
  // Together with the first wait this is 0.05 seconds past the delay, counted from the first move
  // over the button.
  wait(0.15);
  ASSERT_NE(tool_tips::toolTipWindow(), nullptr);
  EXPECT_EQ(tool_tips::shownToolTip(), "Make a new pet");
  // Kept so that the window itself can be checked after the tool tip code has let go of it.
  const auto tip = tool_tips::toolTipWindow();
  EXPECT_TRUE(tip->isVisible());
  EXPECT_TRUE(tip->ignoresMouseEvents());
  // Below the pointer where it rested, in screen coordinates (y up).
  const base::Point pointer{panel->frame().x() + alsoOverButton.x,
                            panel->frame().y() + alsoOverButton.y};
  EXPECT_NEAR(tip->frame().x(), pointer.x, 0.5);
  EXPECT_LT(tip->frame().maxY(), pointer.y);
  EXPECT_TRUE(world->read([&](const sim::WorldState& s) {
    return std::any_of(s.windows.begin(), s.windows.end(),
                       [&](const auto& w) { return w.number == tip->windowNumber(); });
  })) << "the tip is a window of the desktop";

  mouse(cg::kCGEventMouseMoved, overField);
  EXPECT_EQ(tool_tips::toolTipWindow(), nullptr) << "leaving the view";
  EXPECT_FALSE(tip->isVisible());
  wait(2);
  EXPECT_EQ(tool_tips::toolTipWindow(), nullptr) << "the field has no tip";

  mouse(cg::kCGEventMouseMoved, overButton);
  wait(tool_tips::kInitialDelaySeconds + 0.1);
  ASSERT_NE(tool_tips::toolTipWindow(), nullptr);
  mouse(cg::kCGEventLeftMouseDown, overButton);
  EXPECT_EQ(tool_tips::toolTipWindow(), nullptr) << "a press";
  mouse(cg::kCGEventLeftMouseUp, overButton);
  mouse(cg::kCGEventMouseMoved, alsoOverButton);
  wait(2);
  EXPECT_EQ(tool_tips::toolTipWindow(), nullptr) << "not again over the pressed view";

  // A press before the delay is over cancels the pending tip too.
  mouse(cg::kCGEventMouseMoved, overField);
  // Leaving the button and coming back starts a new wait. Without that, the earlier press would
  // still hold the tip back and the check below would prove nothing.
  mouse(cg::kCGEventMouseMoved, overButton);
  wait(0.5);
  mouse(cg::kCGEventLeftMouseDown, overButton);
  mouse(cg::kCGEventLeftMouseUp, overButton);
  wait(2);
  EXPECT_EQ(tool_tips::toolTipWindow(), nullptr);
}

// Tab and shift-Tab walk the form's fields and buttons in reading order, wrapping; Space presses
// the button that has the keys, Return the default button, Escape the window's cancel.
TEST_F(ControlsTest, TabWalksFieldsAndButtonsInReadingOrder) {
  // By height, then from left to right, the order is prompt, name field, Photos, Off, Generate.
  // The controls were added in another order, so the walk has to go by position; the disabled Off
  // button is passed over.
  auto prompt = TextField::make({20, 164, 340, 36});
  prompt->setStringValue("a cat");
  int photos = 0;
  auto photosButton = Button::make("Photos…", [&](Control&) { ++photos; }, {20, 16, 90, 34});
  content->addSubview(prompt);
  content->addSubview(photosButton);
  auto disabled = Button::make("Off", {}, {130, 16, 90, 34});
  disabled->setEnabled(false);
  content->addSubview(disabled);
  constexpr std::uint16_t kTab = 48, kSpace = 49, kReturn = 36, kEscape = 53;
  const std::uint64_t shift = kEventModifierShift;

  struct Step {
    std::uint16_t key;
    std::uint64_t flags;
    View* focused;
  };
  // Starts from the name field. The third Tab wraps from Generate to the prompt at the top, and
  // the last shift-Tab wraps back the other way.
  const Step steps[] = {
      {kTab, 0, photosButton.get()}, {kTab, 0, generate.get()},   {kTab, 0, prompt.get()},
      {kTab, 0, field.get()},        {kTab, shift, prompt.get()}, {kTab, shift, generate.get()},
  };
  for (const Step& step : steps) {
    key(step.key, step.key == kTab ? "\t" : "", step.flags);
    EXPECT_EQ(panel->firstResponder(), step.focused) << "after a tab towards " << step.focused;
  }
  key(kSpace, " ");
  EXPECT_EQ(generated, 1) << "Space presses the button with the keys";
  // Backwards from Generate: Photos, the name field, the prompt.
  for (int i = 0; i < 3; ++i) key(kTab, "\t", shift);
  EXPECT_EQ(panel->firstResponder(), prompt.get());
  EXPECT_EQ(prompt->selectedRange(), (std::pair<std::size_t, std::size_t>{0, 5}))
      << "a field reached with Tab has its text selected";
  type("dog");
  EXPECT_EQ(prompt->stringValue(), "dog");
  EXPECT_EQ(field->stringValue(), "");
  key(kTab, "\t", shift);
  key(kTab, "\t", shift);
  EXPECT_EQ(panel->firstResponder(), photosButton.get());
  // Photos has the keys here, yet Return goes to Generate; Space is the key that presses a focused
  // button.
  key(kReturn, "\r");
  EXPECT_EQ(generated, 2) << "Return presses the default button";
  EXPECT_EQ(photos, 0);

  // Escape: the window's delegate cancels when there is no cancel button; a cancel button wins.
  struct Delegate : WindowDelegate {
    int cancels = 0;
    bool cancelOperation(Window&) override {
      ++cancels;
      return true;
    }
  };
  auto delegate = std::make_shared<Delegate>();
  panel->setDelegate(delegate);
  key(kEscape, "\x1b");
  EXPECT_EQ(delegate->cancels, 1);
  int cancelled = 0;
  auto cancel = Button::make("Cancel", [&](Control&) { ++cancelled; }, {130, 60, 90, 34});
  cancel->setKeyEquivalent("\x1b");
  content->addSubview(cancel);
  // The delegate is still set, so its unchanged count shows that the button is asked first and
  // ends the matter.
  key(kEscape, "\x1b");
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(delegate->cancels, 1);
}

// Selecting with the mouse (drag, shift-click, double-click a word, triple-click) and cut, copy
// and paste through the general pasteboard.
TEST_F(ControlsTest, MouseSelectionAndCutCopyPaste) {
  constexpr std::uint16_t kC = 8, kX = 7, kV = 9;
  const std::uint64_t command = kEventModifierCommand;
  type("Mochi the cat");
  // The field's text starts 4 points in, at x 72: each character's place from the layout.
  auto xAfter = [&](std::size_t characters) {
    TextStyle style = field->style();
    return 72 + 4 + measureText(field->stringValue().substr(0, characters), style).width;
  };
  const double y = 137;
  mouse(cg::kCGEventLeftMouseDown, {xAfter(0) + 1, y});
  input::InputEvent drag;
  drag.type = cg::kCGEventLeftMouseDragged;
  drag.location =
      cocoaToGlobal(base::Point{panel->frame().x() + xAfter(5), panel->frame().y() + y});
  drag.window = panel->windowNumber();
  send(drag);
  mouse(cg::kCGEventLeftMouseUp, {xAfter(5), y});
  EXPECT_EQ(field->selectedText(), "Mochi") << "press and drag";
  key(kC, "c", command);
  EXPECT_EQ(Pasteboard::general().stringForType(), "Mochi");

  input::InputEvent shiftClick;
  shiftClick.type = cg::kCGEventLeftMouseDown;
  // The mouse helper sets neither modifier flags nor a click count, so this event and the
  // double-click are built by hand.
  shiftClick.flags = kEventModifierShift;
  shiftClick.location =
      cocoaToGlobal(base::Point{panel->frame().x() + xAfter(9), panel->frame().y() + y});
  shiftClick.window = panel->windowNumber();
  send(shiftClick);
  mouse(cg::kCGEventLeftMouseUp, {xAfter(9), y});
  // The anchor is still at 0 from the first press, so extending to 9 takes in "Mochi the".
  EXPECT_EQ(field->selectedText(), "Mochi the") << "shift-click extends from the anchor";

  input::InputEvent twice;
  twice.type = cg::kCGEventLeftMouseDown;
  // The click count travels in the event itself, so one press marked 2 is enough; no earlier
  // single click is needed. Seven characters in is inside "the", which spans 6 to 9.
  twice.clickState = 2;
  twice.location =
      cocoaToGlobal(base::Point{panel->frame().x() + xAfter(7), panel->frame().y() + y});
  twice.window = panel->windowNumber();
  send(twice);
  mouse(cg::kCGEventLeftMouseUp, {xAfter(7), y});
  EXPECT_EQ(field->selectedText(), "the") << "a double-click selects the word";
  key(kX, "x", command);
  EXPECT_EQ(Pasteboard::general().stringForType(), "the");
  // Cutting removes the word alone, so the spaces on either side of it both remain.
  EXPECT_EQ(field->stringValue(), "Mochi  cat");
  // The caret stands where the word was, between the two spaces.
  Pasteboard::general().setString("big\nblack");
  key(kV, "v", command);
  // The newline on the pasteboard becomes a space as the text enters the field.
  EXPECT_EQ(field->stringValue(), "Mochi big black cat") << "one line in a one-line field";

  // A label that can be selected but not edited copies, and neither cuts nor pastes.
  auto label = TextField::labelWithString("read only", {20, 90, 200, 22});
  label->setSelectable(true);
  content->addSubview(label);
  panel->makeFirstResponder(label.get());
  label->selectAll();
  // The pasteboard still holds the earlier text, so a cut that wrongly copied would show there
  // even if the label kept its words.
  key(kX, "x", command);
  EXPECT_EQ(label->stringValue(), "read only");
  EXPECT_EQ(Pasteboard::general().stringForType(), "big\nblack") << "a label is not cut";
  key(kC, "c", command);
  EXPECT_EQ(Pasteboard::general().stringForType(), "read only");
  Pasteboard::general().setString("pasted");
  key(kV, "v", command);
  EXPECT_EQ(label->stringValue(), "read only");
}

}  // namespace
}  // namespace platform::appkit
