// Session-wide hot keys: registration, exact modifiers, conflicts with other processes,
// consumption of keys of the system route, keys posted to one process, release.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/Desktop.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/HotKeys.h"
#include "platform/appkit/Input.h"
#include "platform/cg.h"
#include "platform/sim/HotKeys.h"
#include "platform/sim/World.h"
#include "support/Desktops.h"

namespace platform::carbon {
namespace {

constexpr std::uint32_t kSignature = fourCharCode("nrlc");
// Key codes 18 and 83 both type "1" but belong to different physical keys, which the exact-match
// test relies on.
constexpr std::uint16_t kKey1 = 18, kKeypad1 = 83, kTab = 48;

// Filled by the handler through its userData pointer in the order of arrival, so a test can
// compare the sequence as well as the count.
struct Received {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> presses;  // kind, id
};

// The id is read from the event's direct object and its signature is compared before anything is
// recorded. Events without an id, or with another signature, return eventNotHandledErr, which
// leaves them to other handlers and keeps them out of the record.
OSStatus recordingHandler(EventHandlerCallRef, EventRef event, void* userData) {
  EventHotKeyID id;
  if (getEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, nullptr, sizeof id,
                        nullptr, &id) != noErr) {
    return eventNotHandledErr;
  }
  if (id.signature != kSignature) return eventNotHandledErr;
  static_cast<Received*>(userData)->presses.push_back({getEventKind(event), id.id});
  return noErr;
}

// Each test can see both places a key may end up. A key that reaches the front application changes
// the text of the Editor's focused field, while a key taken by a hot key arrives in `received`
// once deliver() has run. SetUp installs the handler before any key is registered, and hold()
// keeps the references that TearDown releases.
class HotKeyTest : public support::MemoryDesktopTest {
 protected:
  HotKeyTest()
      : MemoryDesktopTest([] {
          sim::WorldState s;
          s.addScreen({0, 0, 800, 600}, 1);
          auto& editor = s.addApp(500, "Editor");
          auto& field = editor.add(0, "AXTextField", "field");
          // The field starts empty, can be set and has the focus, so whatever text it holds later
          // was typed by the keys of the test.
          field.value("").makeSettable("AXValue");
          editor.focused = field.id;
          s.frontmost = 500;
          return sim::World::inMemory(s);
        }()) {}
  Received received;
  EventHandlerRef handler = nullptr;
  std::vector<EventHotKeyRef> refs;

  void SetUp() override {
    // Releases are not asked for, so a full press and release leaves one entry of kind 5 in
    // `received`.
    const EventTypeSpec types[] = {{kEventClassKeyboard, kEventHotKeyPressed}};
    ASSERT_EQ(installEventHandler(getEventDispatcherTarget(), recordingHandler, 1, types, &received,
                                  &handler),
              noErr);
  }
  // Keys still listed in `refs` are released before the handler that serves them. Tests that give
  // their keys up in another way clear `refs` first, so nothing is released twice.
  void TearDown() override {
    for (auto r : refs) unregisterEventHotKey(r);
    removeEventHandler(handler);
  }
  OSStatus hold(std::uint32_t keyCode, std::uint32_t modifiers, std::uint32_t id) {
    EventHotKeyRef ref = nullptr;
    const OSStatus status = registerEventHotKey(keyCode, modifiers, {kSignature, id},
                                                getEventDispatcherTarget(), 0, &ref);
    // A refused registration leaves the reference null and adds nothing to release. The status
    // still goes back to the test.
    if (ref) refs.push_back(ref);
    return status;
  }
  // A missing value reads as "?", which keeps it apart from a field that is merely empty.
  std::string fieldText() const {
    return world->read([](const sim::WorldState& s) {
      return s.app(500)
          ->node(s.app(500)->find("field"))
          ->find("AXValue")
          ->plainText()
          .value_or("?");
    });
  }
  // A press routed to this process waits in its input until it is processed, so `received` is
  // meaningful after this call. The field text needs no such step.
  void deliver() { appkit::Application::shared().processInput(); }
  // Posts the press and then the release straight to process 500. The session's hot keys are not
  // consulted on this way in.
  void postToEditor(std::uint16_t keyCode, std::uint64_t flags) {
    for (bool down : {true, false}) {
      cg::ScopedEvent e(cg::createKeyboardEvent(nullptr, keyCode, down));
      cg::setFlags(e.get(), flags);
      cg::postToPid(500, e.get());
    }
  }
  // Enters at the HID tap, so the key takes the same system route as world->pressKey and meets the
  // hot keys.
  void postToHID(std::uint16_t keyCode) {
    for (bool down : {true, false}) {
      cg::ScopedEvent e(cg::createKeyboardEvent(nullptr, keyCode, down));
      cg::post(cg::EventTapLocation::kHIDEventTap, e.get());
    }
  }
};

TEST_F(HotKeyTest, KeyOfTheSystemRouteIsConsumedAndReachesTheHolderOnly) {
  ASSERT_EQ(hold(kKey1, 0, 10), noErr);
  world->pressKey(kKey1, 0);
  // The second press comes in by the other entrance to the system route. Two equal entries are
  // therefore expected below, one for each entrance.
  postToHID(kKey1);
  EXPECT_EQ(fieldText(), "") << "the front application never saw the keys";
  deliver();
  EXPECT_EQ(received.presses,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{5, 10}, {5, 10}}))
      << "one press each; releases go to handlers that asked for them";
  // The world's own record must name this process as the receiver, which confirms the routing
  // apart from what the handler saw.
  const auto events = world->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().deliveredPid, ::getpid());
}

TEST_F(HotKeyTest, KeyPostedToOneProcessBypassesHotKeys) {
  ASSERT_EQ(hold(kKey1, 0, 10), noErr);
  postToEditor(kKey1, 0);
  deliver();
  EXPECT_EQ(fieldText(), "1");
  EXPECT_TRUE(received.presses.empty());
}

TEST_F(HotKeyTest, ModifiersMustMatchExactlyAndKeypadKeysAreOtherKeys) {
  ASSERT_EQ(hold(kKey1, 0, 10), noErr);
  // Registration takes the Carbon modifier bits, while the presses below carry Core Graphics flag
  // masks. The match therefore depends on translating one set into the other.
  ASSERT_EQ(hold(kTab, cmdKey | shiftKey, 11), noErr);
  world->pressKey(kKey1, cg::kCGEventFlagMaskShift, "!");
  world->pressKey(kKeypad1, 0, "1");
  // Command alone does not match command+shift, so this press must not produce id 11.
  world->pressKey(kTab, cg::kCGEventFlagMaskCommand);
  // Command and shift match exactly once caps lock is left out of the comparison, which gives the
  // single entry {5, 11}.
  world->pressKey(kTab, cg::kCGEventFlagMaskCommand | cg::kCGEventFlagMaskShift |
                            cg::kCGEventFlagMaskAlphaShift);
  deliver();
  EXPECT_EQ(fieldText(), "!1") << "shift+1 and keypad 1 reach the front application";
  EXPECT_EQ(received.presses, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{5, 11}}))
      << "caps lock is no modifier of a hot key";
}

TEST_F(HotKeyTest, KeyHeldByAnotherLiveProcessIsRefusedAndADeadHoldersKeyIsTaken) {
  // The parent process (ctest) is alive; pid 0x7ffffff0 is not.
  const sim::Pid other = ::getppid();
  const sim::Pid dead = 0x7ffffff0;
  // The entries are written straight into the shared state, the way registrations of other
  // processes would stand there. One owner is alive and one is not, so the outcome depends on the
  // owner alone.
  world->modify([&](sim::WorldState& s) {
    s.hotKeys.push_back({other, kTab, 0, kSignature, 1, 1});
    s.hotKeys.push_back({dead, 53, 0, kSignature, 2, 1});
  });
  EXPECT_EQ(hold(kTab, 0, 1), eventHotKeyExistsErr);
  EXPECT_EQ(hold(kTab, shiftKey, 3), noErr) << "shift+Tab is another key";
  EXPECT_EQ(hold(53, 0, 2), noErr) << "Esc of a dead process is free again";
  const auto live = sim::hotkeys::registrations(*world);
  // The three are the parent's Tab and this process's shift+Tab and Esc. The dead owner's Esc
  // entry is no longer among them.
  ASSERT_EQ(live.size(), 3u);
  EXPECT_EQ(live[0].pid, other);
  // A second registration of a key this process already holds is refused too.
  EXPECT_EQ(hold(53, 0, 4), eventHotKeyExistsErr);
}

TEST_F(HotKeyTest, UnregisteredKeyReachesTheFrontApplicationAgain) {
  ASSERT_EQ(hold(kKey1, 0, 10), noErr);
  // The reference moves out of `refs` because the test releases it itself and TearDown must not do
  // so again.
  EventHotKeyRef ref = refs.back();
  refs.clear();
  // Routed while the registration still stands, so it is already lost to the field. It is then
  // waiting for a holder that lets go before deliver().
  world->pressKey(kKey1, 0);
  EXPECT_EQ(unregisterEventHotKey(ref), noErr);
  EXPECT_EQ(unregisterEventHotKey(ref), eventHotKeyInvalidErr);
  deliver();
  EXPECT_TRUE(received.presses.empty()) << "a press routed before the release is dropped";
  world->pressKey(kKey1, 0);
  // Just the press made after the release was typed. Had the earlier one come back to the field,
  // the text would be "11".
  EXPECT_EQ(fieldText(), "1");
}

TEST_F(HotKeyTest, KeysInjectedOverAProgramWindowStillGoToTheHolder) {
  ASSERT_EQ(hold(kTab, 0, 1), noErr);
  // The window covers the whole screen, stands first in the list and has the pointer over it at
  // (100, 100). Input routed by pointer position would go to process 4242.
  world->modify([](sim::WorldState& s) {
    sim::Window w;
    w.number = 40;
    w.ownerPid = 4242;
    w.bounds = {0, 0, 800, 600};
    w.surface = "appkit/4242-40.argb";
    s.windows.insert(s.windows.begin(), w);
    s.mouse = {100, 100};
  });
  appkit::input::InputEvent key;
  key.type = cg::kCGEventKeyDown;
  key.keyCode = kTab;
  appkit::input::inject(*world, key);
  // Reading from offset 0 covers everything ever written to that process's input.
  std::uint64_t offset = 0;
  EXPECT_TRUE(world->readInput(4242, offset).empty()) << "the window under the pointer got nothing";
  deliver();
  EXPECT_EQ(received.presses.size(), 1u);
}

TEST_F(HotKeyTest, EndingTheProgramReleasesItsKeys) {
  ASSERT_EQ(hold(kKey1, 0, 10), noErr);
  // terminate() is expected to release the key, so TearDown must have nothing left to release.
  refs.clear();
  int status = -1;
  auto& app = appkit::Application::shared();
  // Replaces the real exit, so the test process survives terminate() and can look at the world
  // afterwards. Starting `status` at -1 shows that the function was called with 0.
  app.setExitFunctionForTesting([&](int s) { status = s; });
  app.terminate();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(sim::hotkeys::registrations(*world).empty());
  world->pressKey(kKey1, 0);
  EXPECT_EQ(fieldText(), "1");
}

TEST_F(HotKeyTest, HandlerInstallationCanBeSwitchedToFail) {
  // SetUp has already installed its handler, so the switch affects the installation below and not
  // the fixture. The number set here must come back unchanged as the status.
  world->modify([](sim::WorldState& s) { s.failures.eventHandlerInstallError = -9860; });
  const EventTypeSpec types[] = {{kEventClassKeyboard, kEventHotKeyPressed}};
  EventHandlerRef other = nullptr;
  EXPECT_EQ(
      installEventHandler(getEventDispatcherTarget(), recordingHandler, 1, types, nullptr, &other),
      -9860);
}

TEST_F(HotKeyTest, RegistrationsSurviveTheDesktopsSceneDocument) {
  ASSERT_EQ(hold(kTab, cmdKey, 7), noErr);
  // The copy is a separate world built from the document alone, so what it lists must have been
  // written out and read back. The owner is this live process, so the entry still counts as held.
  auto copy = sim::World::fromScene(world->toSceneJson());
  ASSERT_TRUE(copy);
  const auto keys = sim::hotkeys::registrations(*copy);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].keyCode, kTab);
  EXPECT_EQ(keys[0].modifiers, cmdKey);
  EXPECT_EQ(keys[0].id, 7u);
  EXPECT_EQ(keys[0].pid, ::getpid());
}

}  // namespace
}  // namespace platform::carbon
