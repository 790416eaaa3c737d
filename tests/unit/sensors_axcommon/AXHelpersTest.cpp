/*
 * Checks the helpers that read typed attributes, titles, application identity and text from
 * accessibility elements, and a waker that writes two attributes to a process. Each test fills a
 * WorldState, installs it through InstalledWorld and then calls the helpers with elements made
 * from a process id and a node id. The helpers take no world argument, so the state is prepared
 * before the install, and a later change goes through the wrapper.
 */
#include <gtest/gtest.h>

#include "sensors/axcommon/AXHelpers.h"
#include "sensors_support/SensorTestSupport.h"

namespace sensors::ax {
namespace {

using platform::ax::Value;
using platform::sim::Node;
using platform::sim::NodeId;
using platform::sim::WorldState;
using testing::InstalledWorld;
using testing::VirtualTime;

constexpr Pid kChat = 40;
constexpr Pid kFront = 41;
constexpr Pid kBare = 42;

// Three processes for the lookups: Chat in the background with a window, Front as the frontmost
// one with a focused window, and a bare one with neither name nor identifier. The node ids are
// kept so that tests can build elements from them after the install.
struct Desk {
  WorldState state;
  NodeId window = 0, field = 0, row = 0, bareField = 0;
  Desk() {
    auto& chat = state.addApp(kChat, "Chat", "com.example.chat");
    window = chat.add(0, "AXWindow", "win").title("Chat window").id;
    field = chat.add(window, "AXTextField", "field").frame({10, 20, 30, 40}).id;
    chat.node(field)->set("AXTitle", Value::attributedString("styled"));
    chat.node(field)->set("AXSelectedTextRange", Value::range({2, 3}));
    chat.node(field)->set("AXEnabled", Value::boolean(true));
    chat.node(field)->set("AXSize", Value::size({30, 40}));
    chat.node(field)->set("AXPosition", Value::point({10, 20}));
    chat.node(field)->set("AXPlaceholderValue", Value::size({1, 2}));
    row = chat.add(window, "AXRow", "row").id;

    auto& front = state.addApp(kFront, "Front", "com.example.front");
    NodeId frontWin = front.add(0, "AXWindow", "fwin").title("Front window").id;
    // The title of this window is what windowTitle falls back to when an element has no window of
    // its own.
    front.focusedWindow = frontWin;
    state.frontmost = kFront;

    // A running process without a bundle identifier or a name.
    auto& bare = state.addApp(kBare, "", "");
    // Added directly under the application, so no window encloses it.
    bareField = bare.add(0, "AXTextField", "x").id;
  }
};

// A read of the wrong kind gives nullopt, the same as a missing attribute; no value is converted
// to the type asked for.
TEST(AXHelpers, TypedReadsRejectOtherKinds) {
  VirtualTime time;
  Desk d;
  InstalledWorld w(d.state);
  const Element field = Element::node(kChat, d.field);
  EXPECT_EQ(axString(field, "AXTitle"), std::nullopt) << "an attributed string is not a string";
  EXPECT_EQ(axString(field, "AXRole"), "AXTextField");
  EXPECT_EQ(axPoint(field, "AXSize"), std::nullopt) << "a size value is no point";
  EXPECT_EQ(axSize(field, "AXPosition"), std::nullopt);
  EXPECT_EQ(axPoint(field, "AXPosition"), (base::Point{10, 20}));
  EXPECT_EQ(axRange(field, "AXSelectedTextRange"), (Range{2, 3}));
  EXPECT_EQ(axRange(field, "AXPosition"), std::nullopt);
  EXPECT_EQ(axBool(field, "AXEnabled"), true);
  EXPECT_EQ(axFrame(field), base::Rect(10, 20, 30, 40));
  EXPECT_EQ(axElement(field, "AXRole"), std::nullopt);
  // Desk sets no AXWindow on the field; the answer is the window node it was added under.
  EXPECT_EQ(axElement(field, "AXWindow"), Element::node(kChat, d.window));
  EXPECT_TRUE(axChildren(field).empty());
  EXPECT_EQ(axString(field, "AXNoSuchAttribute"), std::nullopt);
}

TEST(AXHelpers, FrameNeedsBothPositionAndSize) {
  VirtualTime time;
  Desk d;
  // The position stays in place, so a missing size alone is enough to leave the field without a
  // frame.
  d.state.app(kChat)->node(d.field)->erase("AXSize");
  InstalledWorld w(d.state);
  EXPECT_EQ(axFrame(Element::node(kChat, d.field)), std::nullopt);
}

// One non-element entry discards the whole list; the valid field beside it is not returned on its
// own.
TEST(AXHelpers, ChildrenOfMixedKindsReadAsEmpty) {
  VirtualTime time;
  Desk d;
  d.state.app(kChat)->node(d.row)->set(
      "AXChildren",
      Value::array({Value::element(Element::node(kChat, d.field)), Value::string("x")}));
  InstalledWorld w(d.state);
  EXPECT_TRUE(axChildren(Element::node(kChat, d.row)).empty());
  // The window's children, the field and the row, come from the tree without an explicit
  // AXChildren.
  EXPECT_EQ(axChildren(Element::node(kChat, d.window)).size(), 2u);
}

// The row and its first cell have empty titles, so the search goes down into that cell, passes the
// untitled text and stops at "Deep title". The second cell is nearer the row but comes later, so
// "Later title" loses.
TEST(AXHelpers, RowTitleTakesTheFirstChildsGrandchildBeforeLaterChildren) {
  VirtualTime time;
  WorldState s;
  auto& app = s.addApp(7, "Chat", "com.example.chat");
  NodeId row = app.add(0, "AXRow", "row").title("").id;
  NodeId first = app.add(row, "AXCell", "first").title("").id;
  app.add(first, "AXStaticText", "untitled");
  app.add(first, "AXStaticText", "grandchild").title("Deep title");
  app.add(row, "AXCell", "second").title("Later title");
  // With no title anywhere below it, a row yields an empty string.
  NodeId empty = app.add(0, "AXRow", "empty").id;
  app.add(empty, "AXCell", "c").title("");
  // A row's own non-empty title wins before any child is looked at.
  NodeId own = app.add(0, "AXRow", "own").title("Own title").id;
  app.add(own, "AXCell", "c2").title("Child title");
  InstalledWorld w(s);
  EXPECT_EQ(chatRowFullTitle(Element::node(7, row)), "Deep title");
  EXPECT_EQ(chatRowFullTitle(Element::node(7, empty)), "");
  EXPECT_EQ(chatRowFullTitle(Element::node(7, own)), "Own title");
}

TEST(AXHelpers, ApplicationLookupsFallBackAsEachRuleSays) {
  VirtualTime time;
  Desk d;
  InstalledWorld w(d.state);
  const Element field = Element::node(kChat, d.field);
  // Chat is not frontmost, so these answers can only come from the element's own process.
  EXPECT_EQ(appName(field), "Chat");
  EXPECT_EQ(appBundleId(field), "com.example.chat");
  EXPECT_EQ(appPid(field), kChat);
  EXPECT_EQ(windowTitle(field), "Chat window");

  // The rules differ for a running process: a missing identifier is reported as empty, while a
  // missing name or window title is taken from the frontmost application.
  const Element bare = Element::node(kBare, d.bareField);
  EXPECT_EQ(appBundleId(bare), "") << "a running process without identifier has none";
  EXPECT_EQ(appName(bare), "Front") << "a process without a name falls back to the front one";
  EXPECT_EQ(windowTitle(bare), "Front window");

  // No process has pid 99, so here the identifier and the pid fall back to the frontmost
  // application too.
  const Element gone = Element::node(99, 3);
  EXPECT_EQ(appName(gone), "Front");
  EXPECT_EQ(appBundleId(gone), "com.example.front");
  EXPECT_EQ(appPid(gone), kFront);
}

TEST(AXHelpers, LookupsWithoutFrontmostApplicationAreEmpty) {
  VirtualTime time;
  Desk d;
  // Cleared before the install. With neither a live process nor a frontmost one, strings come back
  // empty and the pid is 0.
  d.state.frontmost = 0;
  InstalledWorld w(d.state);
  const Element gone = Element::node(99, 3);
  EXPECT_EQ(appName(gone), "");
  EXPECT_EQ(appBundleId(gone), "");
  EXPECT_EQ(appPid(gone), 0);
  EXPECT_EQ(windowTitle(gone), "");
}

// A field counts as secure by its subrole or by its role, and each way is covered by one node.
// Their text reads as nullopt although a value is present, while the plain field shows that
// ordinary text still comes through.
TEST(AXHelpers, PasswordFieldsAreNeverRead) {
  VirtualTime time;
  WorldState s;
  auto& app = s.addApp(7, "App", "com.example.app");
  NodeId bySubrole = app.add(0, "AXTextField", "pw").value("hunter2").id;
  app.node(bySubrole)->set("AXSubrole", Value::string("AXSecureTextField"));
  NodeId byRole = app.add(0, "AXSecureTextField", "pw2").value("hunter3").id;
  NodeId plain = app.add(0, "AXTextField", "plain").value("hello").id;
  InstalledWorld w(s);
  EXPECT_TRUE(isSecureTextField(Element::node(7, bySubrole)));
  EXPECT_TRUE(isSecureTextField(Element::node(7, byRole)));
  EXPECT_FALSE(isSecureTextField(Element::node(7, plain)));
  EXPECT_EQ(axTextValue(Element::node(7, bySubrole)), std::nullopt);
  EXPECT_EQ(axTextValue(Element::node(7, byRole), "AXSecureTextField"), std::nullopt);
  EXPECT_EQ(axTextValue(Element::node(7, plain)), "hello");
}

TEST(AXHelpers, WakerWritesTheTwoAttributesOncePerProcess) {
  VirtualTime time;
  WorldState s;
  auto& app = s.addApp(7, "Electron App", "com.example.electron");
  // nodes[0] is the application's root node, where the waker's writes land; both attributes are
  // declared settable on it.
  app.nodes[0].settable = {"AXManualAccessibility", "AXEnhancedUserInterface"};
  InstalledWorld w(s);
  // An absent attribute and a false one both read as false, so only a successful write of true is
  // visible.
  auto flags = [&] {
    return w.world().read([](const WorldState& st) {
      const Node& root = st.app(7)->nodes[0];
      const Value* manual = root.find("AXManualAccessibility");
      const Value* enhanced = root.find("AXEnhancedUserInterface");
      return std::make_pair(manual ? manual->asBoolean().value_or(false) : false,
                            enhanced ? enhanced->asBoolean().value_or(false) : false);
    });
  };
  ApplicationWaker waker;
  waker.wake(7);
  EXPECT_EQ(flags(), std::make_pair(true, true));
  EXPECT_TRUE(waker.wasWoken(7));
  // Both flags are reset without the waker's knowledge. If it wrote again on the next call, they
  // would turn true and give it away.
  w.change([](WorldState& st) {
    st.app(7)->nodes[0].set("AXManualAccessibility", Value::boolean(false));
    st.app(7)->nodes[0].set("AXEnhancedUserInterface", Value::boolean(false));
  });
  waker.wake(7);
  EXPECT_EQ(flags(), std::make_pair(false, false)) << "a woken process is not woken again";
  waker.wake(8);  // no such application: the failed writes are ignored, the pid counts
  EXPECT_TRUE(waker.wasWoken(8));
}

}  // namespace
}  // namespace sensors::ax
