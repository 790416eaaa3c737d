// The simulated desktop seen through the platform calls.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/json.h"
#include "platform/Desktop.h"
#include "platform/OperationQueue.h"
#include "platform/RunLoop.h"
#include "platform/ax.h"
#include "platform/cg.h"
#include "platform/dl.h"
#include "platform/screens.h"
#include "platform/sim/World.h"
#include "platform/sim/WorldImpl.h"
#include "platform/ws.h"
#include "support/Desktops.h"
#include "support/TempDir.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using sim::Effect;
using sim::NodeId;

// Builds a small scene, installs it as the current desktop and drives it through the same ax, cg,
// dl, ws and screens calls that client code makes. A typical test adjusts desk.state, calls
// install(), acts, and then compares attributes, the event log or the stored state. Once a desktop
// is installed, changes go through world().modify() or runEffect(), and a second install() starts
// again from desk.state. Time-outs and delayed effects follow a virtual clock, so elapsed time is
// compared exactly. The shared-desktop tests at the end skip the fixture and open worlds over a
// directory, with forked processes.
constexpr ax::Pid kEditor = 501;
constexpr ax::Pid kOther = 502;

// A small desktop: an editor with a window holding a text field, a button and a secure field,
// and a second application with a window behind it.
struct Desk {
  // Tests keep node ids, not node pointers. An id combined with kEditor makes a handle through
  // Element::node() for whichever desktop is installed at that moment.
  NodeId window = 0, field = 0, button = 0, secret = 0, label = 0;
  sim::WorldState state;

  // Each id is copied out before the next add(), and ed is finished with before the second
  // addApp(), so nothing here depends on references staying valid while the scene grows.
  Desk() {
    state.addScreen({0, 0, 1440, 900});
    // The pointer starts away from the editor's window, so a test can tell a click that moved it
    // from one that left it alone.
    state.mouse = {5, 5};
    auto& ed = state.addApp(kEditor, "Editor", "com.example.editor");
    sim::Node& win = ed.add(0, "AXWindow", "win");
    win.title("Doc").frame({100, 100, 400, 300});
    window = win.id;
    sim::Node& f = ed.add(window, "AXTextField", "field");
    // Only AXValue is made writable. A test that writes the selection must first make
    // AXSelectedText and AXSelectedTextRange settable itself.
    f.value("").frame({110, 110, 200, 20}).makeSettable("AXValue");
    f.set("AXSelectedTextRange", ax::Value::range({0, 0}));
    field = f.id;
    sim::Node& b = ed.add(window, "AXButton", "ok");
    b.title("OK").frame({110, 200, 80, 30});
    // The effect targets the window, not the button, so a delivered press shows as the window
    // title going from "Doc" to "Pressed". Many tests use this to see whether a click arrived.
    b.action("AXPress", {Effect::set("AXTitle", ax::Value::string("Pressed"), window)});
    button = b.id;
    sim::Node& s = ed.add(window, "AXTextField", "secret");
    s.value("hunter2").frame({110, 250, 200, 20});
    // The text stays in the scene, but reading AXValue through accessibility must not reveal it.
    s.secure = true;
    secret = s.id;
    sim::Node& l = ed.add(window, "AXStaticText", "label");
    l.set("AXDescription", ax::Value());  // supported, but no value
    label = l.id;
    ed.focused = field;
    ed.focusedWindow = window;
    // Windows are listed front to back, so 101 is hit before the full-screen window 102 added
    // below. Tests that need something on top insert at the beginning of the list.
    state.addWindow(101, kEditor, {100, 100, 400, 300}, window);
    auto& other = state.addApp(kOther, "Other", "com.example.other");
    sim::Node& ow = other.add(0, "AXWindow", "owin");
    ow.frame({0, 0, 1440, 900});
    state.addWindow(102, kOther, {0, 0, 1440, 900}, ow.id);
    state.frontmost = kEditor;
  }
};

class WorldTest : public ::testing::Test {
 protected:
  // The scene that install() starts from. Edit it before install(); what happens in an installed
  // desktop does not flow back into it.
  Desk desk;
  support::TestDesktop desktop;
  // This is the desktop's own clock. A timed-out call moves it by the time-out, and advancing it
  // fires the effects that have come due.
  base::VirtualClock& clock = desktop.clock;

  // A fresh desktop of the scene, in place of the one installed before.
  void install() { desktop.install(desk.state); }
  sim::World& world() { return desktop.world(); }
};

TEST_F(WorldTest, ElementIdentityIsStableAcrossReads) {
  install();
  ax::Element app = ax::createApplication(kEditor);
  ax::Value a, b;
  ASSERT_EQ(ax::copyAttributeValue(app, "AXFocusedUIElement", a), ax::kAXErrorSuccess);
  ASSERT_EQ(ax::copyAttributeValue(app, "AXFocusedUIElement", b), ax::kAXErrorSuccess);
  ASSERT_TRUE(a.isElement());
  // The two values come from separate reads, so equality must rest on which node is named. The
  // hashes must agree too, or elements could not serve as keys in a hashed container.
  EXPECT_EQ(*a.asElement(), *b.asElement());
  EXPECT_EQ(a.asElement()->hash(), b.asElement()->hash());
  // The same element reached another way (window children) is equal too; its parent is the
  // window, whose parent is the application element itself.
  ax::Value children, parent, grand;
  ax::Value win;
  ASSERT_EQ(ax::copyAttributeValue(app, "AXFocusedWindow", win), ax::kAXErrorSuccess);
  ASSERT_EQ(ax::copyAttributeValue(*win.asElement(), "AXChildren", children), ax::kAXErrorSuccess);
  // The field was the first child added to the window, so it comes first in AXChildren.
  EXPECT_EQ(children.asElementArray()->front(), *a.asElement());
  ASSERT_EQ(ax::copyAttributeValue(*a.asElement(), "AXParent", parent), ax::kAXErrorSuccess);
  EXPECT_EQ(*parent.asElement(), *win.asElement());
  ASSERT_EQ(ax::copyAttributeValue(*parent.asElement(), "AXParent", grand), ax::kAXErrorSuccess);
  // The window was added under parent 0, which is reported as the application element and must
  // equal the one from createApplication().
  EXPECT_EQ(*grand.asElement(), app);
  EXPECT_NE(ax::Element::node(kEditor, desk.button), *a.asElement());
}

TEST_F(WorldTest, ErrorCodesForDestroyedUnsupportedAndNoValue) {
  install();
  ax::Element button = ax::Element::node(kEditor, desk.button);
  ax::Value v;
  EXPECT_EQ(ax::copyAttributeValue(button, "AXNoSuchThing", v), ax::kAXErrorAttributeUnsupported);
  // The label holds AXDescription with an empty value, so the attribute is known but has nothing
  // to give. The button has no such key as AXNoSuchThing, which gives the "unsupported" code
  // instead.
  EXPECT_EQ(ax::copyAttributeValue(ax::Element::node(kEditor, desk.label), "AXDescription", v),
            ax::kAXErrorNoValue);
  EXPECT_EQ(ax::performAction(button, "AXShowMenu"), ax::kAXErrorActionUnsupported);
  // The handle outlives its node. Afterwards even AXRole and AXPress, which the button did
  // support, must report an invalid element, so existence is settled before support.
  world().runEffect(kEditor, desk.button, Effect::of(Effect::Kind::kDestroy));
  EXPECT_EQ(ax::copyAttributeValue(button, "AXRole", v), ax::kAXErrorInvalidUIElement);
  EXPECT_EQ(ax::performAction(button, "AXPress"), ax::kAXErrorInvalidUIElement);
  // A default-constructed element names no node at all. That is a bad argument, not an element
  // that has gone away.
  EXPECT_EQ(ax::copyAttributeValue(ax::Element(), "AXRole", v), ax::kAXErrorIllegalArgument);
}

TEST_F(WorldTest, SecureTextFieldWithholdsItsValue) {
  install();
  ax::Element secret = ax::Element::node(kEditor, desk.secret);
  ax::Value v;
  // The caller gets the same code as for an empty attribute and v stays empty. AXRole below still
  // succeeds, so only the value is withheld and not the whole element.
  EXPECT_EQ(ax::copyAttributeValue(secret, "AXValue", v), ax::kAXErrorNoValue);
  EXPECT_TRUE(v.isNone());
  ax::Value role;
  EXPECT_EQ(ax::copyAttributeValue(secret, "AXRole", role), ax::kAXErrorSuccess);
}

TEST_F(WorldTest, HungApplicationTimesOutAfterTheMessagingTimeout) {
  desk.state.app(kEditor)->hung = true;
  install();
  ax::Element app = ax::createApplication(kEditor);
  ASSERT_EQ(ax::setMessagingTimeout(app, 0.25f), ax::kAXErrorSuccess);
  auto before = clock.now();
  ax::Value v;
  EXPECT_EQ(ax::copyAttributeValue(app, "AXRole", v), ax::kAXErrorCannotComplete);
  // The wait must equal the time-out exactly, not just roughly. The expected value goes from float
  // to double to clock ticks, and 0.25 is exact in binary, so no rounding creeps in.
  EXPECT_EQ(clock.now() - before,
            std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(0.25f)));
  // A slow application within the time-out answers after its delay.
  world().modify([](sim::WorldState& s) {
    s.app(kEditor)->hung = false;
    // The delay of 0.1 s is under the 0.25 s time-out set above, so the call succeeds and costs
    // 100 ms. With the time-out lowered to 0.05 s below, the same delay makes the call fail
    // although the application is not hung.
    s.app(kEditor)->responseDelaySeconds = 0.1;
  });
  before = clock.now();
  EXPECT_EQ(ax::copyAttributeValue(app, "AXRole", v), ax::kAXErrorSuccess);
  EXPECT_EQ(clock.now() - before, 100ms);
  ASSERT_EQ(ax::setMessagingTimeout(app, 0.05f), ax::kAXErrorSuccess);
  EXPECT_EQ(ax::copyAttributeValue(app, "AXRole", v), ax::kAXErrorCannotComplete);
}

// What this process did to one desktop (time-outs set, libraries opened, a mouse button held)
// belongs to that desktop: a desktop installed afterwards starts clean without any reset.
TEST_F(WorldTest, ProcessSettingsBelongToTheDesktopTheyWereMadeIn) {
  desk.state.app(kEditor)->hung = true;
  install();
  ax::Element app = ax::createApplication(kEditor);
  ASSERT_EQ(ax::setMessagingTimeout(app, 0.25f), ax::kAXErrorSuccess);
  ASSERT_NE(dl::open(dl::kSkyLightPath, dl::kLazy | dl::kGlobal), nullptr);
  // Proves that the symbol did resolve in the first desktop. Without this check, the null result
  // at the end could simply mean that it never resolves.
  ASSERT_NE(dl::symbol(dl::kDefault, "SLEventPostToPid"), nullptr);

  install();  // a fresh desktop of the same scene
  // The element made before the second install() is used again here. It names a process, not a
  // desktop, so it now addresses the hung editor of the new one.
  auto before = clock.now();
  ax::Value v;
  EXPECT_EQ(ax::copyAttributeValue(app, "AXRole", v), ax::kAXErrorCannotComplete);
  EXPECT_EQ(clock.now() - before, std::chrono::seconds(6)) << "the default time-out again";
  EXPECT_EQ(dl::symbol(dl::kDefault, "SLEventPostToPid"), nullptr) << "not opened in this desktop";
}

TEST_F(WorldTest, MouseUpInAnotherDesktopDoesNotFinishAPress) {
  // Posts globally at (150, 215), the middle of the OK button, whose frame runs from x 110 to 190
  // and y 200 to 230. The window is found from the position, with no process named.
  auto post = [](std::uint32_t type) {
    cg::ScopedEvent event(cg::createMouseEvent(nullptr, type, {150, 215}, cg::kCGMouseButtonLeft));
    cg::post(cg::EventTapLocation::kHIDEventTap, event.get());
  };
  install();
  post(cg::kCGEventLeftMouseDown);
  install();  // the press happened in the earlier desktop
  // A press needs a button-down remembered by the same desktop. This one never saw it, so the lone
  // button-up must leave the title at "Doc".
  post(cg::kCGEventLeftMouseUp);
  ax::Value title;
  ASSERT_EQ(ax::copyAttributeValue(ax::Element::node(kEditor, desk.window), "AXTitle", title),
            ax::kAXErrorSuccess);
  EXPECT_EQ(*title.asString(), "Doc");
  // Both halves in one desktop press the button.
  post(cg::kCGEventLeftMouseDown);
  post(cg::kCGEventLeftMouseUp);
  ASSERT_EQ(ax::copyAttributeValue(ax::Element::node(kEditor, desk.window), "AXTitle", title),
            ax::kAXErrorSuccess);
  EXPECT_EQ(*title.asString(), "Pressed");
}

// Observers registered once hear every desktop installed after them at once, even one that got
// the address of a desktop freed before it.
TEST_F(WorldTest, ActivationsOfEachNewDesktopReachObserversAtOnce) {
  std::atomic<int> seen{0};
  // With no queue given, the handler runs on the thread that causes the activation, so the count
  // can be checked right after activate(). The handler captures a local by reference, so it must
  // be removed before the test returns.
  auto token = ws::addObserver(ws::kDidActivateApplicationNotification, nullptr,
                               [&](const ws::Notification&) { seen = seen + 1; });
  std::set<std::uint64_t> ids;
  for (int round = 1; round <= 20; ++round) {
    // Each install() makes the editor frontmost again from desk.state, so activating the other
    // application is a real change in every round.
    install();
    // Ids must stay distinct even when a new world lands at a freed address; the set ends with 20
    // entries only if none repeats.
    ids.insert(world().id());
    ASSERT_TRUE(world().activate(kOther));
    EXPECT_EQ(seen.load(), round) << "delivered on the activating thread, at once";
  }
  EXPECT_EQ(ids.size(), 20u);
  ws::removeObserver(token);
}

TEST_F(WorldTest, AttributeTimeoutAndVanishingElementSwitches) {
  // One attribute of one node times out while the application itself still answers. This is
  // narrower than the hung switch, which affects reads of the whole application.
  desk.state.app(kEditor)->node(desk.button)->timeoutAttributes.insert("AXTitle");
  // The field survives one read and is gone for the next, so the same AXRole request first
  // succeeds and then reports an invalid element.
  desk.state.app(kEditor)->node(desk.field)->vanishAfterReads = 1;
  install();
  ax::Value v;
  EXPECT_EQ(ax::copyAttributeValue(ax::Element::node(kEditor, desk.button), "AXTitle", v),
            ax::kAXErrorCannotComplete);
  ax::Element field = ax::Element::node(kEditor, desk.field);
  EXPECT_EQ(ax::copyAttributeValue(field, "AXRole", v), ax::kAXErrorSuccess);
  EXPECT_EQ(ax::copyAttributeValue(field, "AXRole", v), ax::kAXErrorInvalidUIElement);
}

TEST_F(WorldTest, BoundsForRangeCountsUtf16Units) {
  install();
  ax::Element field = ax::Element::node(kEditor, desk.field);
  // The text is "a", an emoji outside the basic plane, and "b". The literal is split because "b"
  // is a hex digit and would otherwise be taken into the \x80 escape.
  ASSERT_EQ(ax::setAttributeValue(field, "AXValue",
                                  ax::Value::string("a\xF0\x9F\x98\x80"
                                                    "b")),
            ax::kAXErrorSuccess);
  ax::Value r;
  ASSERT_EQ(
      ax::copyParameterizedAttributeValue(field, "AXBoundsForRange", ax::Value::range({3, 1}), r),
      ax::kAXErrorSuccess);
  // In UTF-16 the "a" is unit 0, the emoji takes units 1 and 2, and "b" is unit 3. At 8 points a
  // unit, x is 110 + 24 = 134. Counting characters would put "b" at index 2 and x at 126.
  EXPECT_EQ(*r.asRect(), base::Rect(110 + 3 * 8, 110, 8, 20));
  // The text has 4 units and this range would end at 5, so it is refused and not clipped.
  EXPECT_EQ(
      ax::copyParameterizedAttributeValue(field, "AXBoundsForRange", ax::Value::range({3, 2}), r),
      ax::kAXErrorIllegalArgument);
}

TEST_F(WorldTest, WritingSelectedTextReplacesTheSelection) {
  // The scene leaves both selection attributes read-only. They have to be made settable before
  // install(), because the writes below go through the accessibility call.
  desk.state.app(kEditor)
      ->node(desk.field)
      ->makeSettable("AXSelectedText")
      .makeSettable("AXSelectedTextRange");
  install();
  ax::Element field = ax::Element::node(kEditor, desk.field);
  ASSERT_EQ(ax::setAttributeValue(field, "AXValue", ax::Value::string("hello world")),
            ax::kAXErrorSuccess);
  // Units 6 to 10 are "world", so the next write replaces that word and leaves "hello " in place.
  ASSERT_EQ(ax::setAttributeValue(field, "AXSelectedTextRange", ax::Value::range({6, 5})),
            ax::kAXErrorSuccess);
  ASSERT_EQ(ax::setAttributeValue(field, "AXSelectedText", ax::Value::string("th\xC3\xA9re")),
            ax::kAXErrorSuccess);
  ax::Value v;
  ASSERT_EQ(ax::copyAttributeValue(field, "AXValue", v), ax::kAXErrorSuccess);
  EXPECT_EQ(*v.asString(), "hello th\xC3\xA9re");
  ASSERT_EQ(ax::copyAttributeValue(field, "AXSelectedTextRange", v), ax::kAXErrorSuccess);
  // The inserted word is 6 bytes in UTF-8 but 5 UTF-16 units, so the caret lands at 6 + 5 = 11. A
  // byte count would give 12.
  EXPECT_EQ(*v.asRange(), (ax::Range{11, 0}));  // the caret stands after the inserted text
}

// Posts one background click the way the private path does: fields, window location, then
// the private post and the public post of the same event.
void backgroundClick(dl::SLEventPostToPidFn slPost, dl::CGEventSetWindowLocationFn setLoc,
                     base::Point p, base::Point local) {
  cg::ScopedEventSource src(cg::createEventSource(cg::EventSourceStateID::kHIDSystem));
  for (auto type : {cg::kCGEventLeftMouseDown, cg::kCGEventLeftMouseUp}) {
    cg::ScopedEvent ev(cg::createMouseEvent(src.get(), type, p, cg::kCGMouseButtonLeft));
    // A failed ASSERT returns from this helper only, and the calling test goes on. Such assertions
    // also need a function returning void.
    ASSERT_TRUE(ev);
    cg::setIntegerValueField(ev.get(), cg::kCGMouseEventClickState, 1);
    cg::setIntegerValueField(ev.get(), cg::kCGMouseEventWindowUnderMousePointer, 101);
    // local is the same point measured from the window's corner. The window starts at (100, 100),
    // so (150, 215) on the screen becomes (50, 115).
    setLoc(ev.get(), {local.x, local.y});
    // Both posts must carry the same event object. That is the case under test: the second arrival
    // has to be recognised as a repeat of the first.
    slPost(kEditor, ev.get());
    cg::postToPid(kEditor, ev.get());
  }
}

TEST_F(WorldTest, BackgroundClickThroughBothPathsCountsOnce) {
  // The button toggles a counter-like title change; an "increment" would show double delivery.
  desk.state.app(kEditor)->node(desk.button)->onClick = {Effect::insertText("x", desk.field)};
  install();
  // The private symbols are looked up in the default scope, where they appear only after the
  // library has been opened. Opening it must therefore come before the lookups.
  ASSERT_NE(dl::open(dl::kSkyLightPath, dl::kLazy | dl::kGlobal), nullptr);
  auto slPost =
      reinterpret_cast<dl::SLEventPostToPidFn>(dl::symbol(dl::kDefault, "SLEventPostToPid"));
  auto setLoc = reinterpret_cast<dl::CGEventSetWindowLocationFn>(
      dl::symbol(dl::kDefault, "CGEventSetWindowLocation"));
  ASSERT_TRUE(slPost && setLoc);
  backgroundClick(slPost, setLoc, {150, 215}, {50, 115});
  ax::Value v;
  ASSERT_EQ(ax::copyAttributeValue(ax::Element::node(kEditor, desk.field), "AXValue", v),
            ax::kAXErrorSuccess);
  EXPECT_EQ(*v.asString(), "x");
  auto events = world().events();
  // Two events over two routes give four records: down by skylight, down by pid, up by skylight,
  // up by pid. The repeats are logged and marked, but they have no effect, so the field holds "x"
  // and not "xx".
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].route, "skylight");
  EXPECT_FALSE(events[0].duplicate);
  EXPECT_EQ(events[1].route, "pid");
  EXPECT_TRUE(events[1].duplicate);
  EXPECT_EQ(events[2].deliveredNode, desk.button);
  // Posting to a process does not touch the shared pointer, which still stands where the scene put
  // it.
  EXPECT_EQ(world().read([](const sim::WorldState& s) { return s.mouse; }), (base::Point{5, 5}));
}

TEST_F(WorldTest, MissingPrivateSymbolsAreAbsent) {
  desk.state.symbols.missing.insert("SLEventPostToPid");
  install();
  EXPECT_EQ(dl::symbol(dl::kDefault, "SLEventSetIntegerValueField"), nullptr)
      << "not loaded before dlopen";
  ASSERT_NE(dl::open(dl::kSkyLightPath, dl::kLazy | dl::kGlobal), nullptr);
  EXPECT_NE(dl::symbol(dl::kDefault, "SLEventSetIntegerValueField"), nullptr);
  // One symbol can be missing while others from the same opened library resolve, so callers have
  // to check each pointer and not just the result of open().
  EXPECT_EQ(dl::symbol(dl::kDefault, "SLEventPostToPid"), nullptr);
  EXPECT_NE(dl::symbol(dl::kDefault, "_AXUIElementGetWindow"), nullptr);
  // Turning the library off in the running desktop must also hide a symbol that resolved a moment
  // ago, as well as the Objective-C class.
  world().modify([](sim::WorldState& s) { s.symbols.skyLight = false; });
  EXPECT_EQ(dl::open(dl::kSkyLightPath, dl::kLazy), nullptr);
  EXPECT_EQ(dl::symbol(dl::kDefault, "SLEventSetIntegerValueField"), nullptr);
  EXPECT_EQ(objc::getClass("SLSEventAuthenticationMessage"), nullptr);
}

TEST_F(WorldTest, AxGetWindowGivesTheWindowNumber) {
  install();
  // No library is opened first: unlike the SLEvent symbols, this one resolves in a fresh desktop.
  auto getWindow = reinterpret_cast<dl::AXUIElementGetWindowFn>(
      dl::symbol(dl::kDefault, "_AXUIElementGetWindow"));
  ASSERT_NE(getWindow, nullptr);
  std::uint32_t number = 0;
  EXPECT_EQ(getWindow(ax::Element::node(kEditor, desk.window), &number), ax::kAXErrorSuccess);
  EXPECT_EQ(number, 101u);
  // The button lies inside window 101, but the call answers for the window element itself and not
  // for what it contains.
  EXPECT_NE(getWindow(ax::Element::node(kEditor, desk.button), &number), ax::kAXErrorSuccess);
}

TEST_F(WorldTest, GlobalPostMovesThePointerAndReachesTheWindowUnderIt) {
  install();
  for (auto type : {cg::kCGEventLeftMouseDown, cg::kCGEventLeftMouseUp}) {
    cg::ScopedEvent ev(cg::createMouseEvent(nullptr, type, {150, 215}, cg::kCGMouseButtonLeft));
    cg::post(cg::EventTapLocation::kHIDEventTap, ev.get());
  }
  EXPECT_EQ(screens::mouseLocation(), (base::Point{150, 215}));
  auto events = world().events();
  ASSERT_EQ(events.size(), 2u);
  // Index 1 is the button-up. The hit test names both the window under the point and the node
  // inside it.
  EXPECT_EQ(events[1].deliveredWindow, 101u);
  EXPECT_EQ(events[1].deliveredNode, desk.button);
  ax::Value title;
  // The press effect ran, so a global click does more than get recorded: the down and up together
  // count as a press.
  ax::copyAttributeValue(ax::Element::node(kEditor, desk.window), "AXTitle", title);
  EXPECT_EQ(*title.asString(), "Pressed");
  // Per-process: the pointer stays where it is.
  cg::ScopedEvent move(
      cg::createMouseEvent(nullptr, cg::kCGEventMouseMoved, {300, 300}, cg::kCGMouseButtonLeft));
  cg::postToPid(kEditor, move.get());
  EXPECT_EQ(screens::mouseLocation(), (base::Point{150, 215}));
}

TEST_F(WorldTest, EventCreationFailureSwitches) {
  desk.state.failures.eventSourceCreation = true;
  desk.state.failures.eventCreation = true;
  install();
  EXPECT_EQ(cg::createEventSource(cg::EventSourceStateID::kHIDSystem), nullptr);
  // Other tests pass a null source and still get an event, so the null result here comes from the
  // failure switch. Callers must be ready for it.
  EXPECT_EQ(cg::createKeyboardEvent(nullptr, 0, true), nullptr);
}

// Sends one full keystroke to a process, with the flags on both the down and the up event. Only
// the process is named; which element receives the text depends on the focus inside it.
void typeKey(std::uint16_t code, cg::CGEventFlags flags, ax::Pid pid) {
  for (bool down : {true, false}) {
    cg::ScopedEvent ev(cg::createKeyboardEvent(nullptr, code, down));
    cg::setFlags(ev.get(), flags);
    cg::postToPid(pid, ev.get());
  }
}

TEST_F(WorldTest, KeyEventsTypeIntoTheFocusedEditableElement) {
  install();
  typeKey(4, 0, kEditor);                           // h
  typeKey(34, cg::kCGEventFlagMaskShift, kEditor);  // I
  // The attached string decides what is typed, not key code 0. The down event alone is enough to
  // insert it.
  cg::ScopedEvent uni(cg::createKeyboardEvent(nullptr, 0, true));
  cg::keyboardSetUnicodeString(uni.get(), u"\u00e9");
  cg::postToPid(kEditor, uni.get());
  typeKey(51, 0, kEditor);  // backspace
  typeKey(31, 0, kEditor);  // o
  ax::Value v;
  ASSERT_EQ(ax::copyAttributeValue(ax::Element::node(kEditor, desk.field), "AXValue", v),
            ax::kAXErrorSuccess);
  // The field goes "h", "hI", "hIé", "hI", "hIo". Had the accented letter not been typed,
  // backspace would have taken the "I" and left "ho". Backspace also has to remove the whole
  // letter, not one of its two bytes.
  EXPECT_EQ(*v.asString(), "hIo");
}

TEST_F(WorldTest, CommandShortcutRunsOnlyWhileTheApplicationIsFront) {
  desk.state.app(kEditor)->menuShortcuts.push_back(
      {.keyCode = 1,
       .modifiers = cg::kCGEventFlagMaskCommand,
       .title = "Save",
       .effects = {Effect::set("AXTitle", ax::Value::string("Saved"), desk.window)}});
  desk.state.frontmost = kOther;
  install();
  auto title = [&] {
    ax::Value t;
    ax::copyAttributeValue(ax::Element::node(kEditor, desk.window), "AXTitle", t);
    return *t.asString();
  };
  // The editor is behind the other application here. The key event is addressed to it directly,
  // yet the menu shortcut must not run.
  typeKey(1, cg::kCGEventFlagMaskCommand, kEditor);
  EXPECT_EQ(title(), "Doc");
  ASSERT_NE(dl::open(dl::kSkyLightPath, dl::kLazy | dl::kGlobal), nullptr);
  auto setFront = reinterpret_cast<dl::SLPSSetFrontProcessWithOptionsFn>(
      dl::symbol(dl::kDefault, "SLPSSetFrontProcessWithOptions"));
  auto getPSN =
      reinterpret_cast<dl::GetProcessForPIDFn>(dl::symbol(dl::kDefault, "GetProcessForPID"));
  ASSERT_TRUE(setFront && getPSN);
  unsigned char psn[8] = {};
  // The process serial number is an 8-byte buffer that the lookup fills. It returns 0 on success,
  // and the next call needs the filled buffer to name the editor.
  ASSERT_EQ(getPSN(kEditor, psn), 0);
  setFront(psn, 101, 0x400);
  // This is the same keystroke as before. Only the front application has changed, so the new title
  // can be put down to that.
  typeKey(1, cg::kCGEventFlagMaskCommand, kEditor);
  EXPECT_EQ(title(), "Saved");
  EXPECT_EQ(ws::frontmostApplication()->processIdentifier, kEditor);
}

TEST_F(WorldTest, ActivationNotificationArrivesOnTheQueueWhileMainThreadSleeps) {
  install();
  OperationQueue queue;
  std::atomic<int> seen{0};
  std::atomic<bool> onQueueThread{false};
  auto mainThread = std::this_thread::get_id();
  auto token = ws::addObserver(
      ws::kDidActivateApplicationNotification, &queue, [&](const ws::Notification& n) {
        if (n.application() && n.application()->processIdentifier == kOther) seen = seen + 1;
        // The handler runs on the queue's thread while the test's thread sleeps, which is why both
        // results are atomics.
        onQueueThread = std::this_thread::get_id() != mainThread;
      });
  world().runEffect(kOther, 0, Effect::activate(0, 0.3));
  // The activation is due after 300 ms, so this sleep passes it. The wait on the queue must
  // follow, or the handler might still be running when the results are read.
  base::clock().sleepFor(500ms);
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(seen.load(), 1);
  EXPECT_TRUE(onQueueThread.load());
  // The observer refers to the queue and to locals of this test, so it is removed before they are
  // destroyed.
  ws::removeObserver(token);
}

TEST_F(WorldTest, ScheduledChangeFiresUnderTheVirtualClock) {
  install();
  world().runEffect(kEditor, desk.window,
                    Effect::set("AXTitle", ax::Value::string("Later"), std::nullopt, 0.6));
  auto title = [&] {
    ax::Value t;
    ax::copyAttributeValue(ax::Element::node(kEditor, desk.window), "AXTitle", t);
    return *t.asString();
  };
  // The change is due at 600 ms. Stopping at 599 ms and then adding 1 ms checks that it is neither
  // early nor late.
  clock.advance(599ms);
  EXPECT_EQ(title(), "Doc");
  auto realStart = std::chrono::steady_clock::now();
  clock.advance(1ms);
  EXPECT_EQ(title(), "Later");
  // 600 ms of virtual time must pass in well under that in real time, which shows that advancing
  // the clock does not sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, 200ms);
}

// refcon is the pointer given at registration and must be a vector of exactly this type. It has to
// outlive the registration, as the cast cannot check either condition.
void observerCallback(ax::Observer*, const ax::Element& e, const std::string& name, void* refcon) {
  static_cast<std::vector<std::pair<ax::Element, std::string>>*>(refcon)->push_back({e, name});
}

TEST_F(WorldTest, ObserverDeliversThroughTheRunLoop) {
  install();
  ax::ObserverRef observer;
  ASSERT_EQ(ax::observerCreate(kEditor, &observerCallback, observer), ax::kAXErrorSuccess);
  std::vector<std::pair<ax::Element, std::string>> got;
  ASSERT_EQ(
      ax::observerAddNotification(observer, ax::createApplication(kEditor), "AXValueChanged", &got),
      ax::kAXErrorSuccess);
  // Registering the same element and name again is refused. The single entry in got further down
  // shows that the refused attempt added no second delivery.
  EXPECT_EQ(
      ax::observerAddNotification(observer, ax::createApplication(kEditor), "AXValueChanged", &got),
      ax::kAXErrorNotificationAlreadyRegistered);
  RunLoop loop;
  // Notifications reach the callback through this source, so it has to be on a loop and that loop
  // has to run before got is inspected.
  loop.addSource(ax::observerGetRunLoopSource(observer));
  ASSERT_EQ(ax::setAttributeValue(ax::Element::node(kEditor, desk.field), "AXValue",
                                  ax::Value::string("hi")),
            ax::kAXErrorSuccess);
  loop.runFor(10ms);
  ASSERT_EQ(got.size(), 1u);
  // The registration was made on the application, but the callback receives the element that
  // changed.
  EXPECT_EQ(got[0].first, ax::Element::node(kEditor, desk.field));
  EXPECT_EQ(got[0].second, "AXValueChanged");
  world().modify(
      [](sim::WorldState& s) { s.failures.observerCreateError = ax::kAXErrorCannotComplete; });
  EXPECT_EQ(ax::observerCreate(kEditor, &observerCallback, observer), ax::kAXErrorCannotComplete);
}

TEST_F(WorldTest, ObserverCallsOnceWhenElementAndApplicationAreBothRegistered) {
  install();
  ax::ObserverRef observer;
  ASSERT_EQ(ax::observerCreate(kEditor, &observerCallback, observer), ax::kAXErrorSuccess);
  // Separate vectors reveal which registration was served, since each one passes its own refcon.
  std::vector<std::pair<ax::Element, std::string>> viaApp, viaElement;
  ax::Element field = ax::Element::node(kEditor, desk.field);
  ASSERT_EQ(ax::observerAddNotification(observer, ax::createApplication(kEditor), "AXValueChanged",
                                        &viaApp),
            ax::kAXErrorSuccess);
  ASSERT_EQ(ax::observerAddNotification(observer, field, "AXValueChanged", &viaElement),
            ax::kAXErrorSuccess);
  RunLoop loop;
  loop.addSource(ax::observerGetRunLoopSource(observer));
  ASSERT_EQ(ax::setAttributeValue(field, "AXValue", ax::Value::string("hi")), ax::kAXErrorSuccess);
  loop.runFor(10ms);
  // When both match, the registration on the element itself wins and the one on the application
  // stays silent.
  EXPECT_EQ(viaElement.size(), 1u);
  EXPECT_TRUE(viaApp.empty());
}

TEST_F(WorldTest, RunLoopTimersAndQueueUseTheClock) {
  RunLoop loop;
  std::vector<int> order;
  // Queued first but due at 200 ms, so it must run after the two immediate blocks that are added
  // later.
  loop.asyncAfter(200ms, [&] { order.push_back(3); });
  auto cancelled = loop.asyncAfter(100ms, [&] { order.push_back(99); });
  loop.async([&] { order.push_back(1); });
  loop.async([&] { order.push_back(2); });
  int ticks = 0;
  loop.addTimer(50ms, 50ms, [&] { ++ticks; });
  EXPECT_TRUE(loop.cancel(cancelled));
  auto start = clock.now();
  loop.runFor(250ms);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // The ticks fall at 50, 100, 150, 200 and 250 ms. The last is due exactly when the run ends and
  // still counts.
  EXPECT_EQ(ticks, 5);
  EXPECT_EQ(clock.now() - start, 250ms);
}

TEST_F(WorldTest, WindowListEntriesAndOverrides) {
  // Puts text where a number is normal, so readers of the list can be tried with an entry of the
  // wrong type. Index 0 is the editor's window 101.
  desk.state.windows[0].entryOverrides["kCGWindowOwnerPID"] = cf::Value::string("501");
  // The hidden window still counts in the full list, which has 2 entries, and drops out of the
  // on-screen list, which has 1.
  desk.state.windows[1].onScreen = false;
  install();
  cf::Value all = cg::copyWindowInfo(cg::kCGWindowListOptionAll, cg::kCGNullWindowID);
  ASSERT_TRUE(all.asArray());
  ASSERT_EQ(all.asArray()->size(), 2u);
  const cf::Value& first = (*all.asArray())[0];
  EXPECT_TRUE(first.find("kCGWindowOwnerPID")->asString());
  EXPECT_EQ(first.find("kCGWindowNumber")->asInteger(), 101);
  EXPECT_EQ(first.find("kCGWindowBounds")->find("Width")->asDouble(), 400.0);
  cf::Value onScreen = cg::copyWindowInfo(cg::kCGWindowListOptionOnScreenOnly, cg::kCGNullWindowID);
  EXPECT_EQ(onScreen.asArray()->size(), 1u);
  world().modify([](sim::WorldState& s) { s.failures.windowListUnavailable = true; });
  // An unavailable list comes back as null and not as an empty array, so callers must test for it
  // before using asArray().
  EXPECT_TRUE(cg::copyWindowInfo(0, 0).isNull());
}

TEST_F(WorldTest, WindowMovesBetweenTwoReads) {
  // After one read of the list, window 101 takes the new bounds. This imitates a window that moves
  // between a caller's measuring and acting.
  desk.state.failures.windowMoves.push_back({101, 1, {300, 300, 400, 300}});
  install();
  // Each call makes a fresh read of the list, so the calls themselves are what trigger the move:
  // 100 on the first and 300 on the second.
  auto x = [] {
    cf::Value v = cg::copyWindowInfo(0, 0);
    return *(*v.asArray())[0].find("kCGWindowBounds")->find("X")->asDouble();
  };
  EXPECT_EQ(x(), 100);
  EXPECT_EQ(x(), 300);
}

TEST_F(WorldTest, SceneRoundTripKeepsElementsAndBehaviour) {
  std::string json = sim::sceneToJson(desk.state);
  std::string error;
  auto again = sim::parseScene(json, &error);
  ASSERT_TRUE(again) << error;
  // Comparing the two texts covers all that the writer puts out without comparing states field by
  // field. It relies on the writer giving the same output for the same scene.
  EXPECT_EQ(sim::sceneToJson(*again), json);
  // The pid is text where a number belongs. The error must name the path to the bad entry, so that
  // whoever writes a scene can find it.
  EXPECT_FALSE(sim::parseScene("{\"apps\": [{\"pid\": \"x\"}]}", &error));
  EXPECT_NE(error.find("apps[0].pid"), std::string::npos) << error;
}

TEST_F(WorldTest, BuiltInSceneParses) {
  std::string error;
  EXPECT_TRUE(sim::parseScene(builtInDemoScene(), &error)) << error;
}

// --- Click-through windows, program-window input, exited programs ---------------------------

TEST_F(WorldTest, ClickThroughWindowLetsGlobalClicksReachTheWindowBelow) {
  for (bool ignores : {false, true}) {
    SCOPED_TRACE(ignores ? "ignores mouse events" : "takes mouse events");
    // A transparent-looking overlay of the other application in front of the editor's button.
    sim::Window overlay;
    overlay.number = 300;
    overlay.ownerPid = kOther;
    overlay.layer = 25;
    overlay.bounds = {0, 0, 1440, 900};
    overlay.ignoresMouseEvents = ignores;
    // The front of the list is the top of the stack, so this overlay covers the button unless it
    // lets the mouse through.
    desk.state.windows.insert(desk.state.windows.begin(), overlay);
    install();
    world().click({150, 215});
    ax::Value title;
    ax::copyAttributeValue(ax::Element::node(kEditor, desk.window), "AXTitle", title);
    auto events = world().events();
    // A click is one button-down and one button-up, so index 1 below is the button-up.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].deliveredWindow, ignores ? 101u : 300u);
    EXPECT_EQ(*title.asString(), ignores ? "Pressed" : "Doc");
    // A wheel event over it goes the same way.
    cg::ScopedEvent wheel(
        cg::createScrollWheelEvent(nullptr, cg::ScrollEventUnit::kPixel, 1, -3, 0));
    // The wheel event is created without a position, so it must be given one before posting for
    // the hit test to find the overlay.
    cg::setLocation(wheel.get(), {150, 215});
    cg::post(cg::EventTapLocation::kHIDEventTap, wheel.get());
    EXPECT_EQ(world().events().back().deliveredWindow, ignores ? 101u : 300u);
    // Resets the scene, or the second round would still hold the first round's overlay, which
    // takes mouse events.
    desk = Desk();
  }
}

// Activating an application or raising one of its windows used to put its normal windows in
// front of overlay-level windows.
TEST_F(WorldTest, ActivationAndRaiseKeepHigherLevelsInFront) {
  sim::Window overlay;
  overlay.number = 300;
  overlay.ownerPid = 7001;
  overlay.layer = 25;
  overlay.bounds = {0, 0, 100, 100};
  desk.state.windows.insert(desk.state.windows.begin(), overlay);
  sim::Window desktop;
  desktop.number = 1;
  desktop.layer = -2147483624;
  desk.state.windows.push_back(desktop);
  install();
  auto order = [&] {
    return world().read([](const sim::WorldState& s) {
      std::vector<sim::WindowNumber> out;
      for (const auto& w : s.windows) out.push_back(w.number);
      return out;
    });
  };
  ASSERT_TRUE(world().activate(kOther));
  // The other application's window passes the editor's, but only within their own level: 300 at
  // layer 25 stays in front and window 1, with its negative layer, stays last.
  EXPECT_EQ(order(), (std::vector<sim::WindowNumber>{300, 102, 101, 1}));
  // The scene's window does not offer AXRaise, and performing an action that an element lacks is
  // an error. It is added to the running desktop first.
  world().modify([&](sim::WorldState& s) { s.app(kEditor)->node(desk.window)->action("AXRaise"); });
  ASSERT_EQ(ax::performAction(ax::Element::node(kEditor, desk.window), "AXRaise"),
            ax::kAXErrorSuccess);
  EXPECT_EQ(order(), (std::vector<sim::WindowNumber>{300, 101, 102, 1}));
}

TEST_F(WorldTest, ProgramWindowInputIsQueuedInAnInMemoryWorld) {
  constexpr sim::Pid kProgram = 7001;  // a real program: no accessibility application
  sim::Window w;
  w.number = 400;
  w.ownerPid = kProgram;
  w.layer = 20;
  w.bounds = {600, 500, 100, 50};
  w.surface = "surfaces/400.png";
  desk.state.windows.insert(desk.state.windows.begin(), w);
  install();
  world().click({610, 520});
  // The caller owns the reading position. readInput() moves it past what it returned, so the same
  // variable must be passed each time to get only new lines.
  std::uint64_t offset = 0;
  auto lines = world().readInput(kProgram, offset);
  ASSERT_EQ(lines.size(), 2u);
  auto down = base::json::parse(lines[0]);
  ASSERT_TRUE(down && down->is_object()) << lines[0];
  EXPECT_EQ((*down)["type"], "mouse");
  EXPECT_EQ((*down)["event"], cg::kCGEventLeftMouseDown);
  EXPECT_EQ((*down)["window"], 400);
  // Positions are given in screen coordinates. The window starts at (600, 500), so window
  // coordinates would have been 10 and 20.
  EXPECT_EQ((*down)["x"], 610.0);
  EXPECT_EQ((*down)["y"], 520.0);
  EXPECT_EQ((*down)["clickState"], 1);
  EXPECT_EQ((*base::json::parse(lines[1]))["event"], cg::kCGEventLeftMouseUp);
  EXPECT_TRUE(world().readInput(kProgram, offset).empty()) << "the offset moved past what was read";
}

TEST_F(WorldTest, SceneKeepsClickThroughAndValueCopies) {
  // The button's effect names "log" before that node appears in the tree, so the parser has to
  // cope with forward references.
  const char* scene = R"({"apps": [{"pid": 501, "tree": [
      {"id": "composer", "role": "AXTextField", "value": "hi"},
      {"id": "send", "role": "AXButton", "actions": ["AXPress"], "on": {"AXPress": [
        {"do": "set", "target": "log", "attribute": "AXValue", "valueFrom": "composer"}]}},
      {"id": "log", "role": "AXStaticText", "value": ""}]}],
    "windows": [{"number": 5, "pid": 900, "bounds": [0, 0, 10, 10], "surface": "s.png", "ignoresMouseEvents": true},
                {"number": 6, "pid": 900, "bounds": [0, 0, 10, 10]}]})";
  std::string error;
  auto state = sim::parseScene(scene, &error);
  ASSERT_TRUE(state) << error;
  EXPECT_TRUE(state->window(5)->ignoresMouseEvents);
  // A window that leaves the key out takes mouse events, as the default is false.
  EXPECT_FALSE(state->window(6)->ignoresMouseEvents);
  const auto& send = *state->app(501)->node(state->app(501)->find("send"));
  ASSERT_EQ(send.onAction.at("AXPress").size(), 1u);
  // The scene names the source by its text id, and parsing turns that into the node's numeric id.
  EXPECT_EQ(send.onAction.at("AXPress")[0].valueFrom, state->app(501)->find("composer"));
  std::string json = sim::sceneToJson(*state);
  auto again = sim::parseScene(json, &error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(sim::sceneToJson(*again), json);
  EXPECT_TRUE(again->window(5)->ignoresMouseEvents);

  EXPECT_FALSE(
      sim::parseScene(R"({"windows": [{"number": 5, "ignoresMouseEvents": "yes"}]})", &error));
  EXPECT_NE(error.find("windows[0].ignoresMouseEvents"), std::string::npos) << error;
  // A source name that matches no node is refused while parsing, not left to fail when the effect
  // runs.
  EXPECT_FALSE(sim::parseScene(R"({"apps": [{"pid": 1, "tree": [{"id": "b", "on": {"AXPress": [
      {"do": "set", "attribute": "AXValue", "valueFrom": "nobody"}]}}]}]})",
                               &error));
  EXPECT_NE(error.find("valueFrom"), std::string::npos) << error;
}

// --- Default behaviour of checkboxes and radio buttons -------------------------------------------

struct ToggleCase {
  // Used as the last part of the test's name, so it must be unique in the list and contain only
  // letters, digits and underscores.
  const char* name;
  const char* role;
  // An empty value means that the control starts with no AXValue at all.
  ax::Value before;
  bool press;  // AXPress through accessibility; otherwise a click
  bool disabled;
  ax::Value after;
};

// GoogleTest finds this function through the argument's namespace, so it must stay beside
// ToggleCase. A failing case then prints its name and not its raw bytes.
void PrintTo(const ToggleCase& c, std::ostream* os) {
  *os << c.name;
}

class ToggleTest : public WorldTest, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(ToggleTest, PressOrClickWithoutBehaviour) {
  const ToggleCase& c = GetParam();
  sim::Node& box = desk.state.app(kEditor)->add(desk.window, c.role, "box");
  // AXPress is offered with no effects attached, so whatever changes is the default behaviour of
  // the role.
  box.frame({300, 120, 20, 20}).action("AXPress");
  if (!c.before.isNone()) box.set("AXValue", c.before);
  if (c.disabled) box.set("AXEnabled", ax::Value::boolean(false));
  const NodeId id = box.id;
  install();
  if (c.press) {
    EXPECT_EQ(ax::performAction(ax::Element::node(kEditor, id), "AXPress"), ax::kAXErrorSuccess);
  } else {
    // (310, 130) is the centre of the box. The box overlaps the lower right corner of the text
    // field, so moving either frame can change what the click hits.
    world().click({310, 130});
  }
  ax::Value v;
  ax::copyAttributeValue(ax::Element::node(kEditor, id), "AXValue", v);
  // The kind is compared as well as the content, so a checkbox that held a boolean must not end up
  // holding the integer 1.
  EXPECT_EQ(v.kind(), c.after.kind());
  EXPECT_EQ(v.asDouble(), c.after.asDouble());
  EXPECT_EQ(v.asBoolean(), c.after.asBoolean());
}

INSTANTIATE_TEST_SUITE_P(
    Roles, ToggleTest,
    ::testing::Values(ToggleCase{"CheckBoxClickTurnsOn", "AXCheckBox", ax::Value::integer(0), false,
                                 false, ax::Value::integer(1)},
                      ToggleCase{"CheckBoxPressTurnsOff", "AXCheckBox", ax::Value::integer(1), true,
                                 false, ax::Value::integer(0)},
                      ToggleCase{"CheckBoxKeepsBooleanKind", "AXCheckBox",
                                 ax::Value::boolean(false), true, false, ax::Value::boolean(true)},
                      ToggleCase{"CheckBoxMixedTurnsOn", "AXCheckBox", ax::Value::integer(2), false,
                                 false, ax::Value::integer(1)},
                      ToggleCase{"CheckBoxWithoutValueTurnsOn", "AXCheckBox", ax::Value(), true,
                                 false, ax::Value::integer(1)},
                      ToggleCase{"DisabledCheckBoxStays", "AXCheckBox", ax::Value::integer(0),
                                 false, true, ax::Value::integer(0)},
                      ToggleCase{"RadioButtonTurnsOn", "AXRadioButton", ax::Value::integer(0),
                                 false, false, ax::Value::integer(1)},
                      ToggleCase{"RadioButtonStaysOn", "AXRadioButton", ax::Value::integer(1), true,
                                 false, ax::Value::integer(1)},
                      ToggleCase{"OtherRolesStay", "AXButton", ax::Value::integer(0), false, false,
                                 ax::Value::integer(0)}),
    [](const ::testing::TestParamInfo<ToggleCase>& info) { return std::string(info.param.name); });

TEST_F(WorldTest, CheckBoxFlipsOnEveryClickAndRaisesValueChanged) {
  sim::Node& box = desk.state.app(kEditor)->add(desk.window, "AXCheckBox", "bold");
  // No AXPress action is declared here, so a click toggles a checkbox even when the scene gives it
  // no actions.
  box.frame({300, 120, 20, 20}).set("AXValue", ax::Value::integer(0));
  const NodeId id = box.id;
  install();
  auto value = [&] {
    return world().read([&](const sim::WorldState& s) {
      return *s.app(kEditor)->node(id)->find("AXValue")->asInteger();
    });
  };
  world().click({310, 130});
  EXPECT_EQ(value(), 1);
  world().click({310, 130});
  EXPECT_EQ(value(), 0);
  // Counts only this box's notices, as the log also holds those of other nodes. Two clicks must
  // give exactly two, one for each flip.
  auto changes = world().read([&](const sim::WorldState& s) {
    return std::count_if(s.notices.begin(), s.notices.end(), [&](const sim::Notice& n) {
      return n.node == id && n.name == "AXValueChanged";
    });
  });
  EXPECT_EQ(changes, 2);
}

TEST_F(WorldTest, OwnBehaviourReplacesTheToggle) {
  sim::Node& box = desk.state.app(kEditor)->add(desk.window, "AXCheckBox", "box");
  box.frame({300, 120, 20, 20}).set("AXValue", ax::Value::integer(0));
  // An effect attached to the press takes the place of the default toggle: the value stays 0. With
  // no target given, the title is set on the box itself.
  box.action("AXPress", {Effect::set("AXTitle", ax::Value::string("pressed"))});
  const NodeId id = box.id;
  install();
  world().click({310, 130});
  ax::Value v, title;
  ax::copyAttributeValue(ax::Element::node(kEditor, id), "AXValue", v);
  ax::copyAttributeValue(ax::Element::node(kEditor, id), "AXTitle", title);
  EXPECT_EQ(v.asInteger(), 0);
  EXPECT_EQ(*title.asString(), "pressed");
}

TEST_F(WorldTest, ChoosingARadioButtonClearsItsSiblings) {
  auto& ed = *desk.state.app(kEditor);
  NodeId group = ed.add(desk.window, "AXRadioGroup", "group").id;
  NodeId a = ed.add(group, "AXRadioButton", "a")
                 .frame({300, 120, 20, 20})
                 .set("AXValue", ax::Value::integer(1))
                 .id;
  NodeId b = ed.add(group, "AXRadioButton", "b")
                 .frame({300, 150, 20, 20})
                 .set("AXValue", ax::Value::integer(0))
                 .id;
  // This button is turned on too, but its parent is the window and not the group. It must stay on,
  // which shows that the clearing stops at the shared parent.
  NodeId outside = ed.add(desk.window, "AXRadioButton", "c")
                       .frame({300, 180, 20, 20})
                       .set("AXValue", ax::Value::integer(1))
                       .id;
  install();
  // The centre of b, whose frame runs from y 150 to 170.
  world().click({310, 160});
  auto value = [&](NodeId id) {
    return world().read([&](const sim::WorldState& s) {
      return *s.app(kEditor)->node(id)->find("AXValue")->asInteger();
    });
  };
  EXPECT_EQ(value(b), 1);
  EXPECT_EQ(value(a), 0);
  EXPECT_EQ(value(outside), 1) << "another group is left alone";
}

TEST_F(WorldTest, ValueCopyTakesTheSourceValueWhenItRuns) {
  auto& ed = *desk.state.app(kEditor);
  NodeId log = ed.add(desk.window, "AXStaticText", "log").value("").id;
  // The empty value is a placeholder. With valueFrom set, the text is taken from the field when
  // the effect runs.
  Effect copy = Effect::set("AXValue", ax::Value(), log);
  copy.valueFrom = desk.field;
  Effect later = copy;
  later.delaySeconds = 1;
  // The order matters: the log is filled first, then the field is cleared. The other way round,
  // the log would receive an empty string. The third effect repeats the copy one second later.
  ed.node(desk.button)->onAction["AXPress"] = {
      copy, Effect::set("AXValue", ax::Value::string(""), desk.field), later};
  install();
  world().typeText(kEditor, "hello");
  ASSERT_EQ(ax::performAction(ax::Element::node(kEditor, desk.button), "AXPress"),
            ax::kAXErrorSuccess);
  auto text = [&](NodeId id) {
    return world().read([&](const sim::WorldState& s) {
      return *s.app(kEditor)->node(id)->find("AXValue")->asString();
    });
  };
  EXPECT_EQ(text(log), "hello");
  EXPECT_EQ(text(desk.field), "");
  // The delayed copy sees the field as it is when it fires.
  world().typeText(kEditor, "again");
  clock.advance(std::chrono::seconds(1));
  // A copy that captured its text at the time of the press would have written "hello" again here.
  EXPECT_EQ(text(log), "again");
  // A source that no longer exists changes nothing.
  world().runEffect(kEditor, desk.field, Effect::of(Effect::Kind::kDestroy));
  world().runEffect(kEditor, log, copy);
  EXPECT_EQ(text(log), "again");
}

// A program killed by a signal leaves its windows behind; readers of a shared desktop drop them,
// also while the ended program's parent has not collected it yet.
TEST(SharedDesktopTest, WindowsOfExitedProgramsLeaveTheList) {
  support::TempDir tmp("nerolet-sim-exit");
  const std::string dir = tmp.file("desktop");
  pid_t child = ::fork();
  // The child leaves with _exit() so that it does not run the parent's exit handlers or flush its
  // copied output buffers.
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);  // reaped: the pid names no process now
  pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  siginfo_t info{};
  // Ended but not collected: it still answers the null signal.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
  Desk desk;
  // Each window goes to the front of the list, so the order before pruning is 203, 202, 201, 101,
  // 102.
  auto program = [&](sim::WindowNumber number, sim::Pid pid) {
    sim::Window w;
    w.number = number;
    w.ownerPid = pid;
    w.layer = 20;
    w.bounds = {0, 0, 100, 100};
    w.surface = "surfaces/" + std::to_string(number) + ".png";
    desk.state.windows.insert(desk.state.windows.begin(), w);
  };
  program(201, child);
  // This test's own process is certainly alive, so its window is the one that pruning must keep.
  program(202, static_cast<sim::Pid>(::getpid()));
  program(203, zombie);
  std::string error;
  ASSERT_TRUE(sim::World::initDirectory(dir, sim::sceneToJson(desk.state), &error)) << error;
  auto w = sim::World::openDirectory(dir, "{}", &error);
  ASSERT_TRUE(w) << error;
  auto numbers = w->read([](const sim::WorldState& s) {
    std::vector<sim::WindowNumber> out;
    for (const auto& x : s.windows) out.push_back(x.number);
    return out;
  });
  // The reaped program's 201 and the uncollected one's 203 are gone. 101 and 102 belong to the
  // scene's simulated applications and stay, and the order of the rest is unchanged.
  EXPECT_EQ(numbers, (std::vector<sim::WindowNumber>{202, 101, 102}));
  // Written back, so every process sees the same list (read here without pruning again:
  // the snapshot is taken as the files hold it).
  auto again = sim::World::openDirectory(dir, "{}", &error);
  ASSERT_TRUE(again) << error;
  const sim::WorldState& stored = again->impl().stored;
  EXPECT_EQ(stored.window(201), nullptr);
  EXPECT_NE(stored.window(202), nullptr);
  EXPECT_EQ(stored.window(203), nullptr);
  ::waitpid(zombie, nullptr, 0);
}

// Two worlds over one directory, and a child process, see each other's changes.
TEST(SharedDesktopTest, ProcessesShareOneDirectory) {
  support::TempDir tmp("nerolet-sim-test");
  const std::string dir = tmp.file("desktop");
  Desk desk;
  std::string error;
  ASSERT_TRUE(sim::World::initDirectory(dir, sim::sceneToJson(desk.state), &error)) << error;
  // Both worlds open the directory written just above and keep separate objects, so whatever one
  // learns of the other has to pass through the files.
  auto a = sim::World::openDirectory(dir, "{}", &error);
  auto b = sim::World::openDirectory(dir, "{}", &error);
  ASSERT_TRUE(a && b) << error;
  a->setAttribute(kEditor, desk.field, "AXValue", ax::Value::string("from a"));
  auto valueIn = [&](sim::World& w) {
    return w.read([&](const sim::WorldState& s) {
      return *s.app(kEditor)->node(desk.field)->find("AXValue")->asString();
    });
  };
  // b was opened before the write, so reading must pick up changes made since then.
  EXPECT_EQ(valueIn(*b), "from a");
  pid_t child = ::fork();
  if (child == 0) {
    // The child opens its own world after the fork and does not use the parent's objects. It
    // reports through its exit status, because a test assertion failing in the child would not
    // reach the parent.
    auto c = sim::World::openDirectory(dir, "{}", nullptr);
    bool ok = c && c->activate(kOther);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(a->read([](const sim::WorldState& s) { return s.frontmost; }), kOther);
  {
    // Makes b the current desktop for this block only, so that the ax and cg calls inside it act
    // on b.
    ScopedDesktop installed(b);
    ax::Value v;
    ASSERT_EQ(ax::copyAttributeValue(ax::Element::node(kEditor, desk.field), "AXValue", v),
              ax::kAXErrorSuccess);
    EXPECT_EQ(*v.asString(), "from a");
    for (auto type : {cg::kCGEventLeftMouseDown, cg::kCGEventLeftMouseUp}) {
      cg::ScopedEvent ev(cg::createMouseEvent(nullptr, type, {5, 5}, 0));
      cg::post(cg::EventTapLocation::kHIDEventTap, ev.get());
    }
  }
  // The events were posted through b and are read through a, so the event log is shared along with
  // the scene.
  EXPECT_EQ(a->events().size(), 2u);
}

}  // namespace
}  // namespace platform
