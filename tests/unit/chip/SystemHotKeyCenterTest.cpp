// The chip's keys on the desktop's session-wide hot keys: a key typed by the user goes to the chip
// while it holds it and to the front application otherwise, with exactly the chip's modifiers,
// ids and signature; keys another program holds are refused; a handler the desktop will not
// install is reported.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "ChipTestSupport.h"
#include "base/clock.h"
#include "chip/ChipConstants.h"
#include "chip/HotKeyController.h"
#include "platform/Desktop.h"
#include "platform/appkit/Application.h"
#include "platform/cg.h"
#include "platform/sim/HotKeys.h"
#include "platform/sim/World.h"
#include "support/Desktops.h"

namespace chip {
namespace {

namespace sim = platform::sim;

// These tests join HotKeyController to SystemHotKeyCenter on an in-memory desktop whose front
// application is an editor with a focused text area. type() plays the user and answers which
// process got the key, while the desktop's own list shows what is registered and by whom.
// Callbacks are recorded in calls, and type() drains the queue before it returns, so calls is up
// to date after each key. Refusals and install failures are set on the desktop before the
// controller meets them.
constexpr sim::Pid kEditor = 500;
constexpr std::uint16_t kKeypad1 = 83;
constexpr std::uint64_t kShiftFlag = platform::cg::kCGEventFlagMaskShift;

class SystemHotKeyCenterTest : public support::MemoryDesktopTest,
                               protected testing::RecordingControllers {
 protected:
  SystemHotKeyCenterTest()
      : MemoryDesktopTest([] {
          // The base class needs the finished world, so a lambda called on the spot builds it in
          // the initializer list.
          sim::WorldState s;
          s.addScreen({0, 0, 800, 600}, 1);
          auto& editor = s.addApp(kEditor, "Editor");
          auto& field = editor.add(0, "AXTextArea", "body");
          field.value("").makeSettable("AXValue");
          editor.focused = field.id;
          s.frontmost = kEditor;
          return sim::World::inMemory(s);
        }()) {}
  // The user types a key; answers who got its key-down: this program or the editor.
  sim::Pid type(std::uint16_t keyCode, std::uint64_t flags = 0) {
    // The order matters: the desktop routes the key, the application handles what was delivered to
    // this process, and the drain runs the callback which that queued.
    world->pressKey(keyCode, flags);
    platform::appkit::Application::shared().processInput();
    queue.drain();
    const auto events = world->events();
    // Searches from the newest event back, because a test types the same key several times and an
    // older press may have gone elsewhere.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->type == platform::cg::kCGEventKeyDown && it->keyCode == keyCode)
        return it->deliveredPid;
    }
    // No key-down was found. 0 is neither this process nor the editor, so the comparison fails.
    return 0;
  }
};

TEST_F(SystemHotKeyCenterTest, TheChipsKeysAreItsOwnOnlyWhileHeldAndOnlyWithoutModifiers) {
  // Declared before the controller and therefore destroyed after it, so the controller can still
  // release its keys through the center.
  SystemHotKeyCenter center;
  auto keys = make(center);
  EXPECT_TRUE(keys->hasHandler());
  EXPECT_EQ(type(kVK_Tab), kEditor) << "no chip: Tab reaches the editor";

  keys->registerKeys();
  keys->registerChoice(2);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> held;
  for (const auto& k : sim::hotkeys::registrations(*world)) {
    EXPECT_EQ(k.pid, ::getpid());
    EXPECT_EQ(k.signature, kHotKeySignature);
    EXPECT_EQ(k.modifiers, 0u);
    held.emplace_back(k.keyCode, k.id);
  }
  // Compared as a list, so the order counts too: Tab and Esc from registerKeys(), then the option
  // keys with ids from 10 up.
  EXPECT_EQ(held, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                      {48, 1}, {53, 2}, {18, 10}, {19, 11}}));

  const sim::Pid self = static_cast<sim::Pid>(::getpid());
  EXPECT_EQ(type(kVK_Tab), self);
  EXPECT_EQ(type(kVK_ANSI_2), self);
  EXPECT_EQ(type(kVK_Escape), self);
  EXPECT_EQ(calls, (std::vector<std::string>{"accept", "choice 1", "dismiss"}));
  EXPECT_EQ(type(kVK_Tab, kShiftFlag), kEditor) << "Shift+Tab is not the chip's";
  EXPECT_EQ(type(kVK_ANSI_1, kShiftFlag), kEditor);
  EXPECT_EQ(type(kKeypad1), kEditor) << "the keypad's 1 is another key";
  EXPECT_EQ(type(kVK_ANSI_3), kEditor) << "two options leave 3 to the editor";
  // Still the three from before: the four keys that went to the editor called nothing.
  EXPECT_EQ(calls.size(), 3u);

  keys->unregister();
  EXPECT_TRUE(sim::hotkeys::registrations(*world).empty());
  EXPECT_EQ(type(kVK_Tab), kEditor) << "released keys reach the editor again";
  // unregister() gives back the option keys as well as Tab and Esc.
  EXPECT_EQ(type(kVK_ANSI_1), kEditor);
  EXPECT_EQ(calls.size(), 3u);
}

TEST_F(SystemHotKeyCenterTest, KeysAnotherProgramHoldsAreRefused) {
  // Another live program (this test's parent) holds Tab and Esc.
  for (std::uint32_t code : {kVK_Tab, kVK_Escape}) {
    sim::HotKey other;
    other.pid = static_cast<sim::Pid>(::getppid());
    other.keyCode = code;
    other.signature = fourCharCode("othr");
    other.id = code;
    other.ref = 900 + code;
    // Must succeed, or the keys would be free and the refusals below would not happen.
    ASSERT_EQ(sim::hotkeys::registerHotKey(*world, other), sim::hotkeys::kNoErr);
  }
  SystemHotKeyCenter center;
  auto keys = make(center);
  keys->registerKeys();
  keys->registerKeys();
  EXPECT_FALSE(keys->isRegistered());
  EXPECT_EQ(diagnostics,
            (std::vector<std::string>{"chip: hotkey register failed (tab=false esc=false)",
                                      "chip: hotkey register failed (tab=false esc=false)"}));
  // Asks for an option key although Tab and Esc were refused. The two registrations left after
  // unregister() are the other program's, so this key must not remain.
  keys->registerChoice(1);
  keys->unregister();
  EXPECT_EQ(sim::hotkeys::registrations(*world).size(), 2u) << "the other program keeps its keys";
}

TEST_F(SystemHotKeyCenterTest, AHandlerTheDesktopWillNotInstallIsReportedWithItsStatus) {
  // Set before make(), which installs the handler. The status then has to pass from the desktop
  // through the center into the controller's message.
  world->modify([](sim::WorldState& s) { s.failures.eventHandlerInstallError = -9868; });
  SystemHotKeyCenter center;
  auto keys = make(center);
  EXPECT_FALSE(keys->hasHandler());
  EXPECT_EQ(diagnostics,
            std::vector<std::string>{"chip: hotkey handler install failed status=-9868"});
}

}  // namespace
}  // namespace chip
