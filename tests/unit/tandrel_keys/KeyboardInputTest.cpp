/*
 * Follows a key press from its written form to the events an application receives. The first tests
 * parse specifications such as cmd+shift+a into a key code and an ordered modifier list, and check
 * the key table. The fixtures then post presses on a simulated desk where the editor starts in the
 * background, and read back the events, the frontmost process and the editor's content. Command
 * shortcuts take a separate path that brings the application to the front for the press and then
 * restores the previous one. Failures are provoked by removing system functions or making event
 * creation fail.
 */
#include <gtest/gtest.h>

#include <functional>

#include "KeysDesk.h"
#include "tandrel/actions/KeyboardInput.h"
#include "tandrel/support/ActionError.h"
#include "tandrel/support/CLIError.h"

namespace tandrel {
namespace {

using namespace keys_testing;

constexpr cg::CGEventFlags kCmd = cg::kCGEventFlagMaskCommand;
constexpr cg::CGEventFlags kShift = cg::kCGEventFlagMaskShift;
constexpr cg::CGEventFlags kCtrl = cg::kCGEventFlagMaskControl;

std::string parseError(std::string_view specification) {
  try {
    parseKeyPress(specification);
  } catch (const CLIError& error) {
    return error.what();
  }
  return "(parsed)";
}

TEST(ParseKeyPress, CombinationsAndKeyNames) {
  struct Case {
    const char* spec;
    std::uint16_t keyCode;
    std::vector<ParsedKeyPress::Modifier> modifiers;
  };
  // Letter case, spaces and underscores inside a name do not matter, so Page_Up and page up are
  // both 116, and the empty part after a+ is ignored. Modifiers stay in written order, and repeats
  // and aliases are not merged: super+meta+command gives three entries of 55. The names del and
  // delete are different keys, 117 and 51.
  const Case cases[] = {
      {"cmd+shift+a", 0, {{kCmd, 55}, {kShift, 56}}},
      {"Cmd + Space", 49, {{kCmd, 55}}},
      {"page up", 116, {}},
      {"Page_Up", 116, {}},
      {"a+", 0, {}},
      {"shift+shift+a", 0, {{kShift, 56}, {kShift, 56}}},
      {"super+meta+command+z", 6, {{kCmd, 55}, {kCmd, 55}, {kCmd, 55}}},
      {"alt+option+ctrl+control+f12",
       111,
       {{0x80000, 58}, {0x80000, 58}, {kCtrl, 59}, {kCtrl, 59}}},
      {"kp_delete", 65, {}},
      {"kp_decimal", 65, {}},
      {"kp_8", 91, {}},
      {"del", 117, {}},
      {"delete", 51, {}},
      {"  RETURN\n", 36, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    const ParsedKeyPress parsed = parseKeyPress(c.spec);
    EXPECT_EQ(parsed.keyCode, c.keyCode);
    EXPECT_EQ(parsed.modifiers, c.modifiers);
  }
}

TEST(ParseKeyPress, Failures) {
  // Plus signs and blanks alone leave no part to read, which counts as empty.
  EXPECT_EQ(parseError(""), "Key specification is empty");
  EXPECT_EQ(parseError("+"), "Key specification is empty");
  EXPECT_EQ(parseError(" + + "), "Key specification is empty");
  EXPECT_EQ(parseError("hyper+a"), "Unsupported modifier: hyper");
  // A modifier is reported in its normalized form, lower case and without blanks, while an
  // unsupported key is reported with the whole specification.
  EXPECT_EQ(parseError("Hyper Key+a"), "Unsupported modifier: hyperkey");
  EXPECT_EQ(parseError("cmd+foo"), "Unsupported key: cmd+foo");
  // The key is checked before any modifier.
  EXPECT_EQ(parseError("hyper+foo"), "Unsupported key: hyper+foo");
  // A plus sign can never be the key itself.
  EXPECT_EQ(parseError("shift++"), "Unsupported key: shift++");
  EXPECT_EQ(parseError("a+shift"), "Unsupported key: a+shift");
}

// A scene names its menu shortcuts' keys as tandrel names them, so a shortcut written in a
// scene is the combination tandrel presses.
TEST(KeyVocabulary, SceneShortcutsAreTandrelsCombinations) {
  const std::string scene = R"({
    "apps": [{"pid": 5, "name": "Pager",
              "menuShortcuts": [
                {"key": "Page Up", "modifiers": ["super"], "title": "Top", "effects": []},
                {"key": "f5", "modifiers": ["ctrl", "alt"], "title": "Reload", "effects": []},
                {"key": "home", "title": "Start", "effects": []}]}]})";
  std::string error;
  const auto world = sim::World::fromScene(scene, &error);
  ASSERT_TRUE(world) << error;
  const std::vector<sim::MenuShortcut> shortcuts =
      world->read([](const sim::WorldState& s) { return s.app(5)->menuShortcuts; });
  ASSERT_EQ(shortcuts.size(), 3u);
  // Each pair gives a shortcut's position in the scene and the same combination in other words:
  // super becomes cmd, and ctrl with alt becomes control with option. The scene's home lists no
  // modifiers and must equal the flags of a bare key.
  for (const auto& [index, spec] : std::vector<std::pair<int, const char*>>{
           {0, "cmd+pageup"}, {1, "control+option+F5"}, {2, "Home"}}) {
    const ParsedKeyPress pressed = parseKeyPress(spec);
    EXPECT_EQ(shortcuts[index].keyCode, pressed.keyCode) << spec;
    EXPECT_EQ(shortcuts[index].modifiers, pressed.flags()) << spec;
  }
  EXPECT_FALSE(sim::World::fromScene(R"({"apps": [{"pid": 5, "name": "P", "menuShortcuts": [
      {"key": "cmd+a", "title": "All", "effects": []}]}]})",
                                     &error))
      << "a scene's key is one key; its modifiers are listed apart";
}

TEST(KeyCodeMap, HoldsTheWholeTable) {
  const auto& map = platform::keys::keyCodes();
  // Pins the number of names, so adding or dropping one fails here even if it is not looked up
  // below.
  EXPECT_EQ(map.size(), 91u);
  EXPECT_EQ(map.at("f1"), 122);
  EXPECT_EQ(map.at("f5"), 96);
  EXPECT_EQ(map.at("kp_0"), 82);
  // The keypad codes are not consecutive: kp_7 is 89 but kp_8 is 91 and kp_9 is 92, so they cannot
  // be computed from the digit with a fixed offset.
  EXPECT_EQ(map.at("kp_7"), 89);
  EXPECT_EQ(map.at("kp_9"), 92);
  EXPECT_EQ(map.at("kp_enter"), 76);
  EXPECT_EQ(map.at("kp_divide"), 75);
  EXPECT_EQ(map.at("caps_lock"), 57);
  EXPECT_EQ(map.at("next"), 121);
  EXPECT_EQ(map.at("insert"), 114);
}

struct KeySeen {
  std::uint32_t type;
  std::uint16_t keyCode;
  cg::CGEventFlags flags;
  friend bool operator==(const KeySeen&, const KeySeen&) = default;
};

class KeyPressTest : public KeysTest {
 protected:
  void SetUp() override {
    KeysDeskState desk;
    body_ = desk.body;
    install(desk.state);
  }

  std::vector<KeySeen> seen() {
    std::vector<KeySeen> out;
    for (const sim::PostedEvent& e : keyEvents()) out.push_back({e.type, e.keyCode, e.flags});
    return out;
  }

  sim::NodeId body_ = 0;
};

constexpr std::uint32_t kDown = cg::kCGEventKeyDown;
constexpr std::uint32_t kUp = cg::kCGEventKeyUp;

TEST_F(KeyPressTest, CombinationOrderAndFlagsInTheBackground) {
  postKeyPress(services(), parseKeyPress("shift+ctrl+x"), kEditor, kEditorWindow);
  // Modifiers go down in written order, adding their flags one by one, and come up in reverse. A
  // modifier's release still carries its own flag: ctrl goes up with shift and ctrl set, and shift
  // goes up with shift set.
  const std::vector<KeySeen> expected = {
      {kDown, 56, kShift},      {kDown, 59, kShift | kCtrl}, {kDown, 7, kShift | kCtrl},
      {kUp, 7, kShift | kCtrl}, {kUp, 59, kShift | kCtrl},   {kUp, 56, kShift},
  };
  EXPECT_EQ(seen(), expected);
  for (const sim::PostedEvent& e : keyEvents()) {
    EXPECT_EQ(e.route, "skylight");
    EXPECT_EQ(e.targetPid, kEditor);
    EXPECT_TRUE(e.authenticated);
  }
  // The editor stays in the background: nothing was brought forward.
  EXPECT_EQ(frontmost(), kFront);
}

TEST_F(KeyPressTest, ModifierWrittenTwiceIsHeldTwice) {
  // Nothing merges the repeated modifier, so there are two presses and two releases around the
  // key, six events in all. The flags of the two releases are left unchecked.
  postKeyPress(services(), parseKeyPress("shift+shift+a"), kEditor, 0);
  const std::vector<KeySeen> events = seen();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0], (KeySeen{kDown, 56, kShift}));
  EXPECT_EQ(events[1], (KeySeen{kDown, 56, kShift}));
  EXPECT_EQ(events[2], (KeySeen{kDown, 0, kShift}));
  EXPECT_EQ(events[3], (KeySeen{kUp, 0, kShift}));
  EXPECT_EQ(events[4].keyCode, 56);
  EXPECT_EQ(events[5].keyCode, 56);
  EXPECT_EQ(events[4].type, kUp);
  EXPECT_EQ(events[5].type, kUp);
  EXPECT_EQ(valueOf(kEditor, body_), "A");
}

TEST_F(KeyPressTest, WithoutAProcessTheEventsGoSystemWide) {
  const auto start = clock_.now();
  // With no process to aim at, the events go out on the hid route instead of to a pid. The press
  // is also paced: at least 100 ms must pass on the clock.
  postKeyPress(services(), parseKeyPress("tab"), std::nullopt, 0);
  const std::vector<sim::PostedEvent> events = keyEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].route, "hid");
  EXPECT_EQ(events[0].flags, 0u);
  EXPECT_GE(clock_.now() - start, std::chrono::milliseconds(100));
}

TEST_F(KeyPressTest, BackgroundDeliveryFallsBackToThePublicPost) {
  // Losing this function costs the authentication but not the key: the pid route still types b
  // into the editor.
  world().modify([](sim::WorldState& s) { s.symbols.missing.insert("SLEventPostToPid"); });
  postKeyPress(services(), parseKeyPress("b"), kEditor, 0);
  for (const sim::PostedEvent& e : keyEvents()) {
    EXPECT_EQ(e.route, "pid");
    EXPECT_FALSE(e.authenticated);
  }
  EXPECT_EQ(valueOf(kEditor, body_), "b");
}

TEST_F(KeyPressTest, MissingAuthenticationPiecesPostUnauthenticated) {
  for (const char* missing :
       {"SLEventSetAuthenticationMessage", "objc_msgSend", "SLSEventAuthenticationMessage"}) {
    SCOPED_TRACE(missing);
    world().clearEvents();
    // Assignment replaces the set, so exactly one piece is missing on each pass, and one is enough
    // to drop the authentication. The skylight route itself stays in use.
    world().modify([&](sim::WorldState& s) { s.symbols.missing = {missing}; });
    renewServices();
    postKeyPress(services(), parseKeyPress("c"), kEditor, 0);
    ASSERT_EQ(keyEvents().size(), 2u);
    for (const sim::PostedEvent& e : keyEvents()) {
      EXPECT_EQ(e.route, "skylight");
      EXPECT_FALSE(e.authenticated);
    }
  }
  world().clearEvents();
  renewServices();
  world().modify([](sim::WorldState& s) {
    s.symbols.missing.clear();
    // Here the event's own record is the missing piece, with the same result.
    s.failures.eventRecordMissing = true;
  });
  postKeyPress(services(), parseKeyPress("c"), kEditor, 0);
  for (const sim::PostedEvent& e : keyEvents()) EXPECT_FALSE(e.authenticated);
}

TEST_F(KeyPressTest, EventThatCannotBeCreatedFails) {
  world().modify([](sim::WorldState& s) { s.failures.eventCreation = true; });
  try {
    // The modifier's event is made first, so its message appears with shift+a, and the bare a
    // below reaches the key's own message. Neither attempt may leave an event behind.
    postKeyPress(services(), parseKeyPress("shift+a"), kEditor, 0);
    FAIL() << "expected an error";
  } catch (const CLIError& error) {
    EXPECT_STREQ(error.what(), "Failed to create modifier key down event");
  }
  try {
    postKeyPress(services(), parseKeyPress("a"), kEditor, 0);
    FAIL() << "expected an error";
  } catch (const CLIError& error) {
    EXPECT_STREQ(error.what(), "Failed to create key event");
  }
  EXPECT_TRUE(keyEvents().empty());
}

// Gives the editor a Copy item on cmd+c that changes its window title from Doc to Copied, so the
// title tells whether the menus saw the shortcut.
class MenuShortcutTest : public KeysTest {
 protected:
  void SetUp() override {
    KeysDeskState desk;
    sim::Application& editor = *desk.state.app(kEditor);
    sim::MenuShortcut copy;
    copy.keyCode = 8;  // c
    copy.modifiers = cg::kCGEventFlagMaskCommand;
    copy.title = "Copy";
    copy.effects = {sim::Effect::set("AXTitle", ax::Value::string("Copied"), desk.window)};
    editor.menuShortcuts.push_back(copy);
    window_ = desk.window;
    install(desk.state);
  }

  std::optional<std::string> windowTitle() {
    return world().read([&](const sim::WorldState& s) {
      return s.app(kEditor)->node(window_)->find("AXTitle")->plainText();
    });
  }

  sim::NodeId window_ = 0;
};

TEST_F(MenuShortcutTest, CommandShortcutSwitchesFrontForThePressAndBack) {
  // The menus answer only if the editor is front when the keys arrive, so a Copied title with the
  // old application front afterwards proves both switches. The two events carry the command flag
  // themselves, since no modifier key is pressed.
  postKeyPress(services(), parseKeyPress("cmd+c"), kEditor, kEditorWindow);
  EXPECT_EQ(windowTitle(), "Copied");
  EXPECT_EQ(frontmost(), kFront);
  const std::vector<sim::PostedEvent> events = keyEvents();
  ASSERT_EQ(events.size(), 2u);  // no modifier key events on this path
  EXPECT_EQ(events[0].type, cg::kCGEventKeyDown);
  EXPECT_EQ(events[1].type, cg::kCGEventKeyUp);
  for (const sim::PostedEvent& e : events) {
    EXPECT_EQ(e.keyCode, 8);
    EXPECT_EQ(e.flags, kCmd);
    EXPECT_EQ(e.targetPid, kEditor);
    EXPECT_FALSE(e.authenticated);
  }
}

TEST_F(MenuShortcutTest, WithoutTheFrontSwitchTheKeysStillGoToTheProcess) {
  world().modify(
      [](sim::WorldState& s) { s.symbols.missing.insert("SLPSSetFrontProcessWithOptions"); });
  // A false result means the application was not brought to the front, although the keys are
  // posted all the same. pressKey reports the same condition as an error.
  EXPECT_FALSE(postMenuShortcut(services(), kEditor, kEditorWindow, 8, kCmd));
  const std::vector<sim::PostedEvent> events = keyEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].targetPid, kEditor);
  EXPECT_EQ(events[0].flags, kCmd);
  // The menus never saw it: the editor was not front.
  EXPECT_EQ(windowTitle(), "Doc");
}

// Regression: a command shortcut answered as done when no event could be made, or when its
// application was in the background and could not be brought to the front.
TEST_F(MenuShortcutTest, UndeliveredShortcutIsAnError) {
  struct Case {
    const char* name;
    std::function<void(sim::WorldState&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"no events", [](sim::WorldState& s) { s.failures.eventCreation = true; },
       "Failed to create key event"},
      {"no event source", [](sim::WorldState& s) { s.failures.eventSourceCreation = true; },
       "Failed to create key event"},
      {"no front switch",
       [](sim::WorldState& s) { s.symbols.missing.insert("SLPSSetFrontProcessWithOptions"); },
       "Failed to deliver the command shortcut: its application could not be brought to the "
       "front, and its menus only answer shortcuts there"},
      {"no process serial number",
       [](sim::WorldState& s) {
         s.symbols.missing = {"SLSGetWindowOwner", "GetProcessForPID"};
       },
       "Failed to deliver the command shortcut: its application could not be brought to the "
       "front, and its menus only answer shortcuts there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Installs the desk again, because a world changed for one case would carry its failures into
    // the next.
    SetUp();
    world().modify(c.change);
    renewServices();
    try {
      pressKey(services(), PressKeyRequest{"cmd+c", "Editor"});
      FAIL() << "expected an error";
    } catch (const CLIError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_EQ(windowTitle(), "Doc");
    EXPECT_EQ(frontmost(), kFront);
  }
}

// Without the switch a shortcut still reaches an application that is front already.
TEST_F(MenuShortcutTest, WithoutTheFrontSwitchAFrontApplicationStillGetsIt) {
  world().modify([](sim::WorldState& s) {
    s.symbols.missing.insert("SLPSSetFrontProcessWithOptions");
    // The editor is already front, so the absent switch is not needed and the press succeeds.
    s.frontmost = kEditor;
  });
  renewServices();
  pressKey(services(), PressKeyRequest{"cmd+c", "Editor"});
  EXPECT_EQ(windowTitle(), "Copied");
}

TEST_F(MenuShortcutTest, WithoutTheFrontProcessQueryNothingIsSwitchedBack) {
  world().modify([](sim::WorldState& s) { s.symbols.missing.insert("_SLPSGetFrontProcess"); });
  // The press succeeds, but without knowing which process was front there is none to restore, so
  // the editor stays front.
  EXPECT_TRUE(postMenuShortcut(services(), kEditor, kEditorWindow, 8, kCmd));
  EXPECT_EQ(windowTitle(), "Copied");
  EXPECT_EQ(frontmost(), kEditor);
}

TEST_F(MenuShortcutTest, ProcessSerialNumberFromTheWindowOwnerElseFromThePid) {
  // The second word of the serial number holds the pid on this desk, so psn[1] shows which process
  // was chosen. The window's owner wins over the pid passed in; window 0 and the unknown window
  // 999 fall back to the pid.
  std::uint32_t psn[2] = {0, 0};
  // Window 21 belongs to the front application, whatever pid is passed.
  ASSERT_TRUE(menuResolvePSN(services(), kFrontWindow, kEditor, psn));
  EXPECT_EQ(psn[1], static_cast<std::uint32_t>(kFront));
  ASSERT_TRUE(menuResolvePSN(services(), 0, kEditor, psn));
  EXPECT_EQ(psn[1], static_cast<std::uint32_t>(kEditor));
  ASSERT_TRUE(menuResolvePSN(services(), 999, kEditor, psn));  // no such window
  EXPECT_EQ(psn[1], static_cast<std::uint32_t>(kEditor));
  world().modify([](sim::WorldState& s) {
    s.symbols.missing = {"SLSGetWindowOwner", "GetProcessForPID"};
  });
  renewServices();
  EXPECT_FALSE(menuResolvePSN(services(), kEditorWindow, kEditor, psn));
}

TEST_F(MenuShortcutTest, PressKeyDeliversShortcutsToTheNamedApplication) {
  pressKey(services(), PressKeyRequest{"cmd+c", "Editor"});
  EXPECT_EQ(windowTitle(), "Copied");
  EXPECT_EQ(frontmost(), kFront);
}

TEST_F(KeyPressTest, PressKeyWithoutAnApplicationUsesTheFrontmostOne) {
  // A frontmost pid of 0 stands for no front application, which is an error and not a press sent
  // to nobody.
  world().modify([](sim::WorldState& s) { s.frontmost = 0; });
  try {
    pressKey(services(), PressKeyRequest{"a", std::nullopt});
    FAIL() << "expected an error";
  } catch (const CLIError& error) {
    EXPECT_STREQ(error.what(), "No frontmost app available");
  }
  world().modify([](sim::WorldState& s) { s.frontmost = kEditor; });
  pressKey(services(), PressKeyRequest{"x", std::nullopt});
  EXPECT_EQ(valueOf(kEditor, body_), "x");
}

TEST_F(KeyPressTest, ParseErrorsComeBeforeAnyEvent) {
  EXPECT_THROW(pressKey(services(), PressKeyRequest{"cmd+nothing", "Editor"}), CLIError);
  EXPECT_TRUE(world().events().empty());
}

TEST_F(KeyPressTest, WindowHookDecidesTheReceivingProcess) {
  // The hook reports a window owned by the front application, and that owner replaces the pid
  // found for Editor, so the keys go to kFront.
  services().hooks.window = [](const AXElement&) -> std::optional<WindowServerWindowGeometry> {
    WindowServerWindowGeometry window;
    window.id = kFrontWindow;
    window.owningPid = kFront;
    return window;
  };
  pressKey(services(), PressKeyRequest{"tab", "Editor"});
  const std::vector<sim::PostedEvent> events = keyEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].targetPid, kFront);
}

TEST_F(KeyPressTest, WindowHookErrorStopsTheKeyPress) {
  // The hook's error type passes through unchanged, and the window is asked for before any key
  // goes out.
  services().hooks.window = [](const AXElement&) -> std::optional<WindowServerWindowGeometry> {
    throw ActionError(ActionErrorReason::kCapturedWindowStale, "stale");
  };
  EXPECT_THROW(pressKey(services(), PressKeyRequest{"tab", "Editor"}), ActionError);
  EXPECT_TRUE(keyEvents().empty());
}

}  // namespace
}  // namespace tandrel
